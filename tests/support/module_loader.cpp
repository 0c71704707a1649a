#include "module_loader.h"

#include "file_status.h"
#include "worker_frame_grabber.h"

#include <QDir>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_WIN
// Windows looks for a DLL's own DLLs in the program's folder, the current
// folder and along the search path unless told otherwise: any of those may
// hold a planted avcodec-59.dll. Mapped this way first, the module takes
// its DLLs from its own folder and the system's alone, and QLibrary's load
// of the same path afterwards only adds a reference to it.
HMODULE map_confined(const QString &path)
{
    if (!QDir::isAbsolutePath(path))
        return nullptr;
    return LoadLibraryExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), nullptr,
                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}
#endif

} // namespace

QStringList ModuleLoader::default_module_folders()
{
    return WorkerFrameGrabber::default_folders();
}

bool ModuleLoader::load(const QStringList &folders, const QString &file_name,
                        const std::function<Verdict(QLibrary &)> &check)
{
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        const QString path = QDir(folder).filePath(file_name);
        if (FileStatus::probe(path) != PathState::Present)
            continue;
#ifdef Q_OS_WIN
        const HMODULE mapped = map_confined(path);
        if (!mapped)
            continue;
#endif
        QLibrary library(path);
        const bool loaded = library.load();
#ifdef Q_OS_WIN
        FreeLibrary(mapped); // QLibrary holds its own reference now, or none
#endif
        if (!loaded)
            continue;
        switch (check(library)) {
        case Verdict::Accepted:
            return true; // the QLibrary object goes, the library stays loaded
        case Verdict::Refused:
            library.unload();
            break;
        case Verdict::InitFailed:
            break;
        }
    }
    return false;
}
