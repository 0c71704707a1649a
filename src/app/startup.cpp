#include "startup.h"

#include "child_process.h"
#include "ffmpeg_admission.h"
#include "file_ops.h"
#include "globals.h"
#include "memory_budget.h"
#include "thumb_provider.h"
#include "worker_frame_grabber.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QThread>
#include <QTranslator>

#include <algorithm>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

// What the program itself may still grow by once decoding starts: the
// remembered thumbnails' pixels up to their budget, and the window with Qt's
// platform code, which are not loaded yet when the budgets are set.
constexpr qint64 PROGRAM_GROWTH_BYTES = ThumbProvider::DEFAULT_MEMORY_BUDGET + (qint64(96) << 20);

void bound_decoding_by_memory(const MemoryBudget::Available &available)
{
    const std::optional<qint64> share = MemoryBudget::decode_share(available, PROGRAM_GROWTH_BYTES);
    if (!share)
        return;
    // The workers' own budget follows the cores; memory may bind harder.
    if (const qint64 own = WorkerFrameGrabber::budget(); own >= 0)
        WorkerFrameGrabber::set_budget(own == 0 ? *share : std::min(own, *share));
    FfmpegAdmission::set_budget(*share);
}

} // namespace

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
    // Decoding runs in worker processes: this process loads no decoder
    // library at all, and without the worker program the ffmpeg command
    // serves, as it does where no module loads.
    HAS_WORKER = WorkerFrameGrabber::start(WorkerFrameGrabber::default_folders(),
                                           WorkerFrameGrabber::default_budget(std::max(QThread::idealThreadCount(), 1)));
    bound_decoding_by_memory(MemoryBudget::read_available());
    return true;
}

FrameWriters frame_writers()
{
    return FrameWriter::in_order(HAS_WORKER, HAS_FFMPEG);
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
