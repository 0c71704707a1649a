// Finds a module's bench entry points in the copy the program loaded, for tests and benchmarks. Main thread.
#pragma once

#include "module_loader.h"

#include <QString>
#include <QStringList>

// The program's loaders resolve only what the program calls; the settings
// that only measurements and tests change are exported by the modules all
// the same, and found here. Nothing is loaded: a module that the program's
// loader did not load from these folders has no entry points to give.
class BenchEntry
{
public:
    // The function name of file_name as loaded from the first of folders
    // that holds it loaded; null when none does or it lacks name.
    template <typename Function>
    static Function find(const QString &file_name, const char *name,
                         const QStringList &folders = ModuleLoader::default_module_folders())
    {
        return reinterpret_cast<Function>(resolve(file_name, name, folders));
    }

private:
    static QFunctionPointer resolve(const QString &file_name, const char *name, const QStringList &folders);
};
