#include "bench_entry.h"

#include <QDir>
#include <QLibrary>

QFunctionPointer BenchEntry::resolve(const QString &file_name, const char *name, const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        // The loader's path, spelt as it spells it: Qt then hands us the
        // library it holds, and isLoaded() says whether it still does.
        QLibrary library(QDir(folder).filePath(file_name));
        if (library.isLoaded())
            return library.resolve(name);
    }
    return nullptr;
}
