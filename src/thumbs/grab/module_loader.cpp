/*
 * Tries the folders in order for a module file, loads it and lets the caller's check decide
 * whether the search ends.
 */
#include "module_loader.h"

#include "file_ops.h"
#include "file_status.h"

#include <QDir>

QStringList ModuleLoader::default_module_folders()
{
    const QString own = FileOps::executable_folder();
    if (own.isEmpty())
        return {};
    return {own};
}

bool ModuleLoader::load(const QStringList &folders, const QString &file_name,
                        const std::function<Verdict(QLibrary &)> &check)
{
    for (const QString &folder : folders) {
        // QDir takes an empty path as the current directory, which must not be searched.
        if (folder.isEmpty())
            continue;
        const QString path = QDir(folder).filePath(file_name);
        if (FileStatus::probe(path) != PathState::Present)
            continue;
        QLibrary library(path);
        if (!library.load())
            continue;
        switch (check(library)) {
        case Verdict::Accepted:
            return true; // the QLibrary object goes, the library stays loaded
        case Verdict::Refused:
            library.unload();
            break;
        // Stays loaded, unlike a refused one; the break leaves only the switch, so the next folder
        // is tried.
        case Verdict::InitFailed:
            break;
        }
    }
    return false;
}
