#include "bench_entry.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

QFunctionPointer BenchEntry::resolve(const QString &file_name, const char *name, const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        const QString path = QDir(folder).filePath(file_name);
        // Asked of the system, which answers only for a library already
        // loaded: whether a new QLibrary object counts the loader's copy as
        // loaded differs between Qt releases.
#ifdef Q_OS_WIN
        if (HMODULE module = GetModuleHandleW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16())))
            return reinterpret_cast<QFunctionPointer>(GetProcAddress(module, name));
#else
        if (void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_NOLOAD)) {
            const auto function = reinterpret_cast<QFunctionPointer>(dlsym(handle, name));
            dlclose(handle); // the loader's own reference keeps it mapped
            return function;
        }
#endif
    }
    return nullptr;
}
