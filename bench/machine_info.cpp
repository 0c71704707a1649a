/*
 * Gathers facts about the machine from the system, Qt, the decoder modules and the ffmpeg program,
 * and formats them for a report. gather fills a plain value object once; markdown and json only
 * read it, so both describe the same moment. A fact that cannot be found leaves its string empty
 * instead of stopping the benchmark.
 */
#include "machine_info.h"

#include "av_frame_grabber.h"
#include "cv_frame_grabber.h"
#include "globals.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThreadPool>

#include <cstdio>

#include <unistd.h>

namespace {

QString first_cpu_model()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (!cpuinfo.open(QIODevice::ReadOnly))
        return QString();
    // The file repeats the model for each processor, so the first match is enough. Some
    // architectures have no such line, and the result is then empty.
    for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
        if (line.startsWith("model name")) {
            const int colon = line.indexOf(':');
            return QString::fromLatin1(line.mid(colon + 1)).trimmed();
        }
    }
    return QString();
}

QString ffmpeg_banner_version()
{
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-version")});
    // Also false when ffmpeg cannot be started, so a missing program and one that hangs for 30
    // seconds both give an empty version.
    if (!ffmpeg.waitForFinished(30000))
        return QString();
    const QString first = QString::fromLocal8Bit(ffmpeg.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^ffmpeg version (\\S+)")).match(first);
    return match.hasMatch() ? match.captured(1) : first.trimmed();
}

} // namespace

MachineInfo MachineInfo::gather()
{
    MachineInfo info;
    info.cores = int(sysconf(_SC_NPROCESSORS_ONLN));
    // Reads the limit in force now, so it is the default only if gather runs before a benchmark
    // changes the pool.
    info.pool_threads = QThreadPool::globalInstance()->maxThreadCount();
    info.cpu_model = first_cpu_model();
    // Fixed when this file was compiled, while qVersion() asks the library in use; the two can
    // differ with a shared Qt.
    info.qt_built = QStringLiteral(QT_VERSION_STR);
    info.qt_running = QString::fromLatin1(qVersion());
    if (HAS_OPENCV)
        info.opencv = CvFrameGrabber::opencv_version();
    info.libav = AvFrameGrabber::library_versions();
    info.ffmpeg = ffmpeg_banner_version();
    return info;
}

QString MachineInfo::markdown() const
{
    QString text;
    text += QStringLiteral("- cores: %1 (global pool default: %2 threads)\n").arg(cores).arg(pool_threads);
    if (!cpu_model.isEmpty())
        text += QStringLiteral("- CPU: %1\n").arg(cpu_model);
    text += QStringLiteral("- Qt: %1 (built against %2)\n").arg(qt_running, qt_built);
    text += QStringLiteral("- OpenCV: %1\n").arg(opencv.isEmpty() ? QStringLiteral("module not loaded") : opencv);
    text += QStringLiteral("- libav: %1\n").arg(libav.isEmpty() ? QStringLiteral("module not loaded") : libav);
    text += QStringLiteral("- ffmpeg: %1\n").arg(ffmpeg.isEmpty() ? QStringLiteral("not found") : ffmpeg);
    return text;
}

QJsonObject MachineInfo::json() const
{
    // Unknown values stay empty strings here; wording such as "not found" belongs to the Markdown
    // alone.
    return QJsonObject{
        {QStringLiteral("cores"), cores},
        {QStringLiteral("pool_threads"), pool_threads},
        {QStringLiteral("cpu_model"), cpu_model},
        {QStringLiteral("qt_built"), qt_built},
        {QStringLiteral("qt_running"), qt_running},
        {QStringLiteral("opencv"), opencv},
        {QStringLiteral("libav"), libav},
        {QStringLiteral("ffmpeg"), ffmpeg},
    };
}

MachineInfo MachineInfo::announce()
{
    const MachineInfo info = gather();
    std::printf("cores: %d\n", info.cores);
    std::fflush(stdout);
    return info;
}
