#include "app/startup.h"

#include "app/globals.h"
#include "thumbs/cv_frame_grabber.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <QTranslator>

#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString home_folder()
{
#ifdef Q_OS_WIN
    const QString home = QDir::homePath();
    return home == QDir::rootPath() ? QString() : home;
#else
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return QFile::decodeName(entry->pw_dir);
    return QString();
#endif
}

QStringList ffmpeg_probe_command(Platform platform)
{
    return {platform == Platform::Windows ? QStringLiteral("where") : QStringLiteral("which"),
            QStringLiteral("ffmpeg")};
}

bool ffmpeg_available()
{
    const QStringList command = ffmpeg_probe_command(host_platform());
    QProcess probe;
    probe.setStandardOutputFile(QProcess::nullDevice());
    probe.setStandardErrorFile(QProcess::nullDevice());
    probe.start(command.first(), command.mid(1));
    if (!probe.waitForStarted(-1))
        return false;
    probe.waitForFinished(-1);
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

namespace {

// mkdir -p that reports the system's reason; a folder already there is fine.
bool make_folder(const QString &path, QString *reason)
{
#ifdef Q_OS_WIN
    if (QDir().mkpath(path))
        return true;
    *reason = QFileInfo(path).exists() ? QStringLiteral("not a folder") : QStringLiteral("cannot be created");
    return false;
#else
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    QString sofar;
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        sofar += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(sofar);
        if (::mkdir(native.constData(), 0777) == 0)
            continue;
        const int err = errno;
        // A folder already there is fine whatever mkdir said: some systems
        // report EACCES, EROFS or EISDIR before EEXIST.
        struct stat st;
        if (::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        *reason = QString::fromLocal8Bit(std::strerror(err == EEXIST ? ENOTDIR : err));
        return false;
    }
    return true;
#endif
}

} // namespace

bool init_process_state(QString *error)
{
    const QString home = home_folder();
    if (home.isEmpty()) {
        *error = QStringLiteral("cannot determine the home folder");
        return false;
    }

    DEFAULT_ROOT = QDir::toNativeSeparators(QDir(home).filePath(QStringLiteral("Videos")));
    THUMB_SIZE.store(QSize(DEFAULT_THUMB_WIDTH, DEFAULT_THUMB_HEIGHT));

    CACHE_DIR = QDir(home).filePath(QStringLiteral(".video_thumb_cache"));
    QString reason;
    if (!make_folder(CACHE_DIR, &reason)) {
        *error = QStringLiteral("cannot create the thumbnail cache folder %1: %2")
                     .arg(QDir::toNativeSeparators(CACHE_DIR), reason);
        return false;
    }

    HAS_FFMPEG = ffmpeg_available();
    HAS_OPENCV = CvFrameGrabber::load(CvFrameGrabber::default_module_folders());
    return true;
}

void install_toolkit_translations(QCoreApplication &app)
{
    auto *translator = new QTranslator(&app);
    // "qtbase" holds the texts of Core, Gui and Widgets, the modules the program uses.
    if (translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(translator);
    else
        delete translator;
}
