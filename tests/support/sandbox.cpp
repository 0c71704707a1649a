#include "sandbox.h"

#include "globals.h"
#include "offscreen_screens.h"

#include <QDir>
#include <QSettings>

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
    QDir().mkpath(bin_dir());
#ifdef Q_OS_WIN
    // Windows takes the profile from the account whatever the environment
    // says, and the settings live in the account's registry: the suites run
    // only where both are theirs to spoil, in a throw-away Wine prefix or
    // user account. There each starts as a fresh HOME does elsewhere.
    if (qEnvironmentVariable("REELDECK_TEST_PROFILE") != QLatin1String("throw-away")) {
        std::fprintf(stderr, "these tests clear this account's REELDECK settings and thumbnail cache; run them in a "
                             "throw-away profile with REELDECK_TEST_PROFILE=throw-away, as make test-windows does\n");
        std::exit(2);
    }
    QSettings(QLatin1String(APP_ORGANIZATION), QLatin1String(APP_NAME)).clear();
    const QString cache = QDir(home()).filePath(QStringLiteral(".video_thumb_cache"));
    QFile::remove(cache); // a file that a test left where the folder belongs
    QDir(cache).removeRecursively();
    qunsetenv("VLCPATH");
#else
    QDir().mkpath(home());
    qputenv("HOME", QFile::encodeName(home()));
    // Settings and caches must follow HOME, not a folder set for the real user.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "VLCPATH"})
        qunsetenv(name);
#endif
    qputenv("PATH", QFile::encodeName(bin_dir()) + QFile::encodeName(QDir::listSeparator()) + qgetenv("PATH"));
    // Qt's offscreen screen is 800x800, smaller than the window the program
    // opens; a suite sees the full-HD screen the window is made for, unless
    // it lays out screens of its own.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen")
        static const OffscreenScreens fhd(R"({"screens": [{"name": "fhd", "x": 0, "y": 0, "width": 1920, "height": 1080}]})");
}

QString Sandbox::root()
{
    return dir().path();
}

QString Sandbox::home()
{
#ifdef Q_OS_WIN
    return QDir::homePath();
#else
    return dir().filePath(QStringLiteral("home"));
#endif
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
