#include "sandbox.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>

QTemporaryDir &Sandbox::dir()
{
    static QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/reeldeck-test-XXXXXX"));
    return temp;
}

void Sandbox::enter()
{
    if (!dir().isValid()) {
        std::fprintf(stderr, "cannot create the test sandbox: %s\n", qPrintable(dir().errorString()));
        std::exit(2);
    }
    QDir().mkpath(home());
    QDir().mkpath(bin_dir());
    qputenv("HOME", QFile::encodeName(home()));
    // Settings and caches must follow HOME, not a folder set for the real user.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "VLCPATH"})
        qunsetenv(name);
    qputenv("PATH", QFile::encodeName(bin_dir()) + ':' + qgetenv("PATH"));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString Sandbox::root()
{
    return dir().path();
}

QString Sandbox::home()
{
    return dir().filePath(QStringLiteral("home"));
}

QString Sandbox::bin_dir()
{
    return dir().filePath(QStringLiteral("bin"));
}

QString Sandbox::make_folder(const QString &name)
{
    const QString path = dir().filePath(name);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}
