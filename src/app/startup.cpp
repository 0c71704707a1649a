#include "startup.h"

#include "av_frame_grabber.h"
#include "child_process.h"
#include "cv_frame_grabber.h"
#include "file_ops.h"
#include "globals.h"
#include "module_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#ifndef Q_OS_WIN
#include <pwd.h>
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
    return ChildProcess::run(ffmpeg_probe_command(host_platform())).succeeded();
}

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
    if (!FileOps::make_folder(CACHE_DIR, &reason)) {
        *error = QStringLiteral("cannot create the thumbnail cache folder %1: %2")
                     .arg(QDir::toNativeSeparators(CACHE_DIR), reason);
        return false;
    }

    HAS_FFMPEG = ffmpeg_available();
    // The libav module reads every video the OpenCV one reads (OpenCV decodes
    // with the same libraries), faster and at a fraction of its start-up
    // cost: where it loads, OpenCV is not loaded at all.
    const QStringList module_folders = ModuleLoader::default_module_folders();
    HAS_LIBAV = AvFrameGrabber::load(module_folders);
    HAS_OPENCV = !HAS_LIBAV && CvFrameGrabber::load(module_folders);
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
