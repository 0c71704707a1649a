#include "offscreen_screens.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>

// The platform's options are split at colons, a drive letter's too: on
// Windows the layout is named relative to the working folder, in it, since
// the temporary folder may be on another drive.
OffscreenScreens::OffscreenScreens(const char *screens)
#ifdef Q_OS_WIN
    : file(QStringLiteral("reeldeck-screens-XXXXXX.json"))
#else
    : file(QDir::tempPath() + QStringLiteral("/reeldeck-screens-XXXXXX.json"))
#endif
{
    if (!file.open() || file.write(screens) < 0 || !file.flush()) {
        std::fprintf(stderr, "cannot write the screen layout: %s\n", qPrintable(file.errorString()));
        std::exit(2);
    }
#ifdef Q_OS_WIN
    const QString name = QDir::current().relativeFilePath(file.fileName());
#else
    const QString name = file.fileName();
#endif
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(name));
}
