/*
 * Makes video clips and folders of files for the benchmarks and reuses what an earlier run
 * completed. generation_set is the base: it encodes the missing clips with a few ffmpeg processes
 * at a time, and linked_folder gives those clips further paths. sparse_folder stands apart and
 * uses a marker file to tell a complete folder from a partial one. A fixture that cannot be made
 * ends the process through give_up, so callers have no error to handle.
 */
#include "fixture_clips.h"

#include "bench_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int GENERATION_CLIPS = 48;

QString generation_folder()
{
    return QDir(BenchPaths::fixtures()).filePath(QStringLiteral("h264-1920x1080-10s-gop300"));
}

// The index sets the hue in steps of 7.5 degrees, cut to whole ones: clip 1 gets 7 and clip 47
// gets 352.
QStringList encode_arguments(int index, const QString &target)
{
    // testsrc2 with a hue of its own per clip and light temporal noise, so
    // the bit rate is nearer a camera's than a flat test pattern's.
    const QString source = QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=10,hue=h=%1,"
                                          "noise=alls=6:allf=t+u")
                               .arg(index * 360 / GENERATION_CLIPS);
    // A GOP of 300, the same minimum and no scene-cut detection give one keyframe for the clip's
    // 10 × 30 = 300 frames. The mp4 format is named because the target ends in .part, which tells
    // ffmpeg nothing. The "file:" prefix keeps a colon in the path from being read as a protocol,
    // and -y overwrites a .part left by an interrupted run.
    return {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
            QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
            QStringLiteral("-g"), QStringLiteral("300"), QStringLiteral("-keyint_min"), QStringLiteral("300"),
            QStringLiteral("-sc_threshold"), QStringLiteral("0"), QStringLiteral("-pix_fmt"),
            QStringLiteral("yuv420p"), QStringLiteral("-f"), QStringLiteral("mp4"), QStringLiteral("file:") + target};
}

[[noreturn]] void give_up(const QString &what)
{
    std::fprintf(stderr, "bench fixtures: %s\n", qPrintable(what));
    std::exit(3);
}

} // namespace

QStringList FixtureClips::generation_set()
{
    const QString folder = generation_folder();
    QDir().mkpath(folder);
    QStringList clips;
    QList<int> missing;
    for (int i = 0; i < GENERATION_CLIPS; ++i) {
        const QString clip = QDir(folder).filePath(QStringLiteral("clip_%1.mp4").arg(i, 2, 10, QLatin1Char('0')));
        clips << clip;
        if (!QFileInfo::exists(clip))
            missing << i;
    }
    if (missing.isEmpty())
        return clips;

    std::fprintf(stderr, "bench fixtures: making %d clips of 1920x1080 H.264 in %s (once; this takes minutes)\n",
                 int(missing.size()), qPrintable(folder));
    // x264 spreads one encode over a few cores only; four at a time keep the machine busy.
    const int parallel = std::max(1, std::min(4, int(sysconf(_SC_NPROCESSORS_ONLN)) / 4));
    QList<std::shared_ptr<QProcess>> running;
    QList<int> running_index;
    auto finish_one = [&](int slot) {
        QProcess &process = *running[slot];
        // The return value is ignored because it is also false for a process that has already
        // ended; the exit status and code below decide.
        process.waitForFinished(-1);
        const int index = running_index[slot];
        const QString part = clips[index] + QStringLiteral(".part");
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            give_up(QStringLiteral("ffmpeg could not make %1: %2")
                        .arg(clips[index], QString::fromLocal8Bit(process.readAllStandardError())));
        // Renamed only when whole, so an interrupted run never leaves a clip cut short.
        if (!QFile::rename(part, clips[index]))
            give_up(QStringLiteral("cannot rename %1").arg(part));
        std::fprintf(stderr, "  %s\n", qPrintable(QFileInfo(clips[index]).fileName()));
        // Both lists drop the same slot, so running_index keeps naming the clip of each process.
        running.removeAt(slot);
        running_index.removeAt(slot);
    };
    for (int index : missing) {
        // The limit is a quarter of the cores, held between 1 and 4: 2 cores give 1, 8 give 2, 32
        // give 4. When it is reached, the oldest encode is waited for before the next one starts.
        while (running.size() >= parallel)
            finish_one(0);
        const QString part = clips[index] + QStringLiteral(".part");
        auto process = std::make_shared<QProcess>();
        process->setStandardInputFile(QProcess::nullDevice());
        process->start(QStringLiteral("ffmpeg"), encode_arguments(index, part));
        if (!process->waitForStarted(-1))
            give_up(QStringLiteral("cannot start ffmpeg"));
        running << process;
        running_index << index;
    }
    // The last encodes are still running here; their clips get their final names only in
    // finish_one.
    while (!running.isEmpty())
        finish_one(0);
    return clips;
}

QString FixtureClips::sparse_folder(int count)
{
    const QString folder = QDir(BenchPaths::fixtures()).filePath(QStringLiteral("sparse-%1").arg(count));
    const QString done = QDir(folder).filePath(QStringLiteral(".complete"));
    if (QFileInfo::exists(done))
        return folder;
    // No marker means a new count or a run that stopped midway, so the folder is rebuilt from
    // empty.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        const QByteArray name =
            QFile::encodeName(QDir(folder).filePath(QStringLiteral("v_%1.mp4").arg(i, 5, 10, QLatin1Char('0'))));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Sets the size without writing data, so the files take up hardly any disk space.
        if (fd < 0 || ::ftruncate(fd, 1 << 20) != 0)
            give_up(QStringLiteral("cannot make %1").arg(QString::fromLocal8Bit(name)));
        ::close(fd);
    }
    // Created last, and left empty: its existence alone says that all count files were made.
    QFile marker(done);
    if (!marker.open(QIODevice::WriteOnly))
        give_up(QStringLiteral("cannot write %1").arg(done));
    return folder;
}

QString FixtureClips::linked_folder(int count)
{
    const QStringList clips = generation_set();
    const QString folder = QDir(BenchPaths::fixtures()).filePath(QStringLiteral("linked-%1").arg(count));
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        const QString link = QDir(folder).filePath(QStringLiteral("clip_%1.mp4").arg(i, 3, 10, QLatin1Char('0')));
        if (QFileInfo::exists(link))
            continue;
        // Wraps round when count exceeds the set: with 48 clips, link 50 leads to clip 2.
        const QString target = clips.at(i % clips.size());
        // A hard link can fail, for instance at the file system's limit of links per file; a full
        // copy then takes its place.
        if (::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) != 0
            && !QFile::copy(target, link))
            give_up(QStringLiteral("cannot link %1").arg(link));
    }
    return folder;
}

void FixtureClips::warm(const QStringList &files)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The data is thrown away; reading it is what fills the page cache.
        while (file.read(buffer.data(), buffer.size()) > 0) {
        }
    }
}
