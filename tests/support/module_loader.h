// Finds and loads a frame-grabbing module into a test's own process, as the worker does in its own. Main thread, before any pool thread.
#pragma once

#include <QLibrary>
#include <QString>
#include <QStringList>

#include <functional>

// Each module keeps its own table of functions; this finds its file, loads
// it and hands the library to the module's own check, so the search and the
// rules for a module that fails are the same for every module.
class ModuleLoader
{
public:
    // What a module's check made of a loaded library.
    enum class Verdict {
        Accepted,   // complete, of our version, initialised: it stays loaded
        Refused,    // not what we need (missing functions, another version): unloaded
        InitFailed, // its init ran and failed: it stays mapped, since its libraries may
                    // have started threads that still run their code, but is not used
    };

    // Folders searched for modules: the executable's own folder, where both
    // the build tree and an installation put them. Needs no application object.
    static QStringList default_module_folders();

    // Tries file_name in each folder in turn until check accepts one; true
    // when one was accepted. Every failure is silent. On Windows a module's
    // own DLLs come from its folder and the system's only.
    static bool load(const QStringList &folders, const QString &file_name,
                     const std::function<Verdict(QLibrary &)> &check);

    // Resolves one function of a loaded library into target (nullptr when missing).
    template <typename Function>
    static void resolve(QLibrary &library, const char *name, Function *target)
    {
        *target = reinterpret_cast<Function>(library.resolve(name));
    }
};
