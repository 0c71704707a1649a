// GUI-thread costs of ThumbProvider::get: remembered, miss, the request of a disk hit of both entry kinds; and the frame-scaling cost on a pool thread.
#include "bench_report.h"
#include "bench_start.h"
#include "fixture_clips.h"
#include "globals.h"
#include "image_compare.h"
#include "machine_info.h"
#include "read_all.h"
#include "sandbox.h"
#include "stats.h"
#include "thumb_cache.h"
#include "thumb_image.h"
#include "thumb_provider.h"
#include "thumb_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>
#include <QRunnable>
#include <QSemaphore>
#include <QThreadPool>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// A video gives just one disk hit, because after its first answered get the provider holds the
// pixmap. The sample count is therefore bought with separate files: 150 videos for each of the two
// entry kinds.
constexpr int DISK_HITS = 150;  // of each entry kind, one get per video
constexpr int BATCHES = 200;    // remembered: batches of REMEMBERED_BATCH calls
// One clock reading is shared by this many calls, so the cost of reading the clock hardly shows in
// the per-call figure.
constexpr int REMEMBERED_BATCH = 10000;
constexpr int MISS_VIDEOS = 200;
constexpr int MISS_ROUNDS = 20;
constexpr int IMAGE_REPS = 40;

// Replaces the file at path with bytes and ends the process if it cannot, since timings on a
// partial entry would mean nothing. The local QFile closes on return, so callers may read the path
// straight away.
void write_all(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Without an entry path this gives an empty string, which write_all cannot open, so the set-up
// stops there instead of timing a hit that has no entry.
QString entry_of(const QString &video)
{
    return ThumbCache::entry_path_for(video).value_or(QString());
}

// One entry made by one of the program's own writers, taken out of the cache.
QByteArray entry_made_by(const QString &clip, bool opencv)
{
    // The global flag chooses the writer for this one call. It is put back before returning
    // because main tests HAS_OPENCV right after the first call, which sets it to false.
    const bool had_opencv = HAS_OPENCV;
    HAS_OPENCV = opencv;
    ThumbTask task(clip, nullptr);
    const ThumbTask::Result result = task.make_thumbnail(clip, 3.0);
    HAS_OPENCV = had_opencv;
    // The entry is read and then removed, so a second call for the same clip finds nothing left by
    // the first and returns the bytes of its own writer.
    const QString entry = entry_of(clip);
    const QByteArray bytes = read_all(entry);
    QFile::remove(entry);
    if (result.outcome != ThumbTask::Outcome::Image || bytes.isEmpty())
        qFatal("the %s writer made no entry", opencv ? "OpenCV" : "ffmpeg");
    return bytes;
}

// Median microseconds of body over reps runs.
double median_us(int reps, const std::function<void()> &body)
{
    QList<double> samples;
    QElapsedTimer clock;
    for (int i = 0; i < reps; ++i) {
        clock.start();
        body();
        samples << clock.nsecsElapsed() / 1e3;
    }
    return Stats::median(samples);
}

// Runs body on a thread of the global pool, as a generation task would, and waits for it.
void on_pool_thread(const std::function<void()> &body)
{
    QSemaphore done;
    QThreadPool::globalInstance()->start([&] {
        body();
        done.release();
    });
    done.acquire();
}

// The path every reader took before: load the whole entry, then fit it.
QImage plain_load_and_fit(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.read().scaled(THUMB_SIZE.load(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// The phases depend on their order. Disk hits come first, while the provider knows none of the
// videos; they fill it for the remembered phase. Misses follow, because they block the pool and
// switch both writers off, and the scaling runs come once the pool is free again. The exit status
// is 2 outside the sandbox, otherwise 0 or 1 by whether the report was published.
int main(int argc, char *argv[])
{
    if (!BenchStart::sandboxed())
        return 2;
    QGuiApplication app(argc, argv);
    const MachineInfo machine = MachineInfo::announce();

    const QString clip = FixtureClips::generation_set().first();
    const QByteArray ffmpeg_entry = entry_made_by(clip, false);
    QByteArray opencv_entry;
    if (HAS_OPENCV) {
        opencv_entry = entry_made_by(clip, true);
    } else {
        // What the OpenCV writer stores: the fitted frame as a JPEG of quality 85.
        const QString full = QDir(Sandbox::root()).filePath(QStringLiteral("full.jpg"));
        write_all(full, ffmpeg_entry);
        const QString small = QDir(Sandbox::root()).filePath(QStringLiteral("small.jpg"));
        ThumbImage::scaled_thumbnail(ThumbImage::load(full), THUMB_SIZE.load()).save(small, "JPEG", 85);
        opencv_entry = read_all(small);
    }
    const QString sample_dir = Sandbox::make_folder(QStringLiteral("entries"));
    const QString ffmpeg_file = QDir(sample_dir).filePath(QStringLiteral("ffmpeg.jpg"));
    const QString opencv_file = QDir(sample_dir).filePath(QStringLiteral("opencv.jpg"));
    write_all(ffmpeg_file, ffmpeg_entry);
    write_all(opencv_file, opencv_entry);
    // Read from the stored files, so that the row labels give the real dimensions of both entries.
    const QSize full_size = QImageReader(ffmpeg_file).size();
    const QSize small_size = QImageReader(opencv_file).size();

    // Videos whose content never matters: a hit reads only their status.
    const QString videos = Sandbox::make_folder(QStringLiteral("videos"));
    QStringList opencv_videos, ffmpeg_videos, miss_videos;
    for (int i = 0; i < DISK_HITS; ++i) {
        // The index is padded to three digits, so i = 7 gives cv_007.mp4.
        opencv_videos << QDir(videos).filePath(QStringLiteral("cv_%1.mp4").arg(i, 3, 10, QLatin1Char('0')));
        ffmpeg_videos << QDir(videos).filePath(QStringLiteral("ff_%1.mp4").arg(i, 3, 10, QLatin1Char('0')));
    }
    for (int i = 0; i < MISS_VIDEOS; ++i)
        miss_videos << QDir(videos).filePath(QStringLiteral("miss_%1.mp4").arg(i, 3, 10, QLatin1Char('0')));
    // The videos are written before their entries, so that each file exists when entry_of asks
    // where its entry belongs.
    for (const QString &video : opencv_videos + ffmpeg_videos + miss_videos)
        write_all(video, QByteArray("x"));
    // Placing the bytes at the very path the cache names for a video is what turns its first get
    // into a disk hit. All videos of a kind share the same bytes, so their samples differ by
    // timing and not by content.
    for (const QString &video : opencv_videos)
        write_all(entry_of(video), opencv_entry);
    for (const QString &video : ffmpeg_videos)
        write_all(entry_of(video), ffmpeg_entry);

    // One provider serves all three get phases; the remembered phase relies on what the disk hits
    // left in it. It is created after the QGuiApplication, which pixmaps need.
    ThumbProvider provider;
    QElapsedTimer clock;

    // Disk hits: the first get of each video, which loads and fits its
    // entry. Interleaved with the same loads outside the provider, each on a
    // file of its own too, so that every figure meets the same conditions.
    QStringList plain_full_files, plain_small_files, quick_full_files, quick_small_files;
    for (int i = 0; i < DISK_HITS; ++i) {
        // Writes one numbered file, such as plain_full_7.jpg, and returns its path. With four
        // kinds per round, no timed load opens a file that an earlier one has already read.
        const auto copy = [&](const char *kind, const QByteArray &bytes) {
            const QString path = QDir(sample_dir).filePath(QStringLiteral("%1_%2.jpg").arg(QLatin1String(kind)).arg(i));
            write_all(path, bytes);
            return path;
        };
        plain_full_files << copy("plain_full", ffmpeg_entry);
        plain_small_files << copy("plain_small", opencv_entry);
        quick_full_files << copy("quick_full", ffmpeg_entry);
        quick_small_files << copy("quick_small", opencv_entry);
    }
    QList<double> opencv_hits, ffmpeg_hits, plain_full_samples, plain_small_samples, quick_full_samples,
        quick_small_samples;
    QImage opencv_hit, ffmpeg_hit, plain_full, plain_small;
    // Shares the one clock with hit, so the two must not be nested: an inner start would cut the
    // outer measurement short.
    const auto timed = [&](QList<double> &samples, const std::function<void()> &body) {
        clock.start();
        body();
        samples << clock.nsecsElapsed() / 1e3;
    };
    // Timed: the request alone, which is what the GUI thread spends; the
    // entry is read on a pool thread and its thumbnail arrives later.
    const auto hit = [&](const QString &path, QList<double> &samples, QImage *image) {
        clock.start();
        ThumbProvider::Answer answer = provider.get(path);
        samples << clock.nsecsElapsed() / 1e3;
        // Nothing means that the thumbnail is still on its way. Events are processed for up to
        // about 5 ms at a time so that results can be delivered to this thread, then the provider
        // is asked again. These repeated calls stay out of the samples.
        while (answer.kind == ThumbProvider::Answer::Kind::Nothing) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            answer = provider.get(path);
        }
        if (answer.kind != ThumbProvider::Answer::Kind::Pixmap || answer.pixmap.isNull())
            qFatal("no thumbnail from a disk hit of %s", qPrintable(path));
        *image = answer.pixmap.toImage();
    };
    // Each round takes one sample of all six kinds. hit returns only once its pixmap is there, so
    // the read it caused no longer competes with the plain loads that follow. The same index in
    // ffmpeg_hits and plain_full_samples marks neighbours in time, which the paired ratios at the
    // end rely on.
    for (int i = 0; i < DISK_HITS; ++i) {
        QImage sink_image;
        hit(opencv_videos.at(i), opencv_hits, &opencv_hit);
        hit(ffmpeg_videos.at(i), ffmpeg_hits, &ffmpeg_hit);
        // plain_full is overwritten every round; the last one is compared with the last ffmpeg_hit
        // for the PSNR.
        timed(plain_full_samples, [&] { plain_full = plain_load_and_fit(plain_full_files.at(i)); });
        timed(plain_small_samples, [&] { plain_small = plain_load_and_fit(plain_small_files.at(i)); });
        timed(quick_full_samples, [&] { sink_image = ThumbImage::load_thumbnail(quick_full_files.at(i), THUMB_SIZE.load()); });
        timed(quick_small_samples, [&] { sink_image = ThumbImage::load_thumbnail(quick_small_files.at(i), THUMB_SIZE.load()); });
    }

    // Remembered: every video above, round and round, as painting asks.
    const QStringList remembered = opencv_videos + ffmpeg_videos;
    QList<double> remembered_samples;
    // Being volatile, sink must really be read and written on every call, so the compiler cannot
    // drop the result as unused.
    volatile qsizetype sink = 0;
    for (int batch = 0; batch < BATCHES; ++batch) {
        clock.start();
        for (int k = 0; k < REMEMBERED_BATCH; ++k)
            sink = sink + provider.get(remembered.at(k % remembered.size())).pixmap.width();
        // Gives the mean of one batch per call: 5 ms for 10000 calls is 5000 µs / 10000 = 0.5 µs.
        remembered_samples << clock.nsecsElapsed() / 1e3 / REMEMBERED_BATCH;
    }

    // Misses: videos without entries whose tasks are pending. The pool is
    // held busy so that no result arrives while they are timed.
    const bool had_opencv = HAS_OPENCV, had_ffmpeg = HAS_FFMPEG;
    HAS_OPENCV = HAS_FFMPEG = false; // so the tasks end at once when let go
    // started tells main that a blocking task is running, and gate holds that task there. Both are
    // captured by reference, so they must outlive the tasks; the waitForDone below sees to that.
    QSemaphore gate, started;
    const int pool_threads = QThreadPool::globalInstance()->maxThreadCount();
    for (int i = 0; i < pool_threads; ++i)
        QThreadPool::globalInstance()->start([&] {
            started.release();
            gate.acquire();
        });
    // With 8 pool threads this waits for 8 releases. Going on earlier could leave a thread free to
    // run a look-up while the misses are timed.
    started.acquire(pool_threads);
    // The first get of each video is left untimed because it also queues the task. The 20 rounds
    // then measure gets that find the task already pending, 200 × 20 = 4000 samples.
    for (const QString &path : miss_videos)
        provider.get(path); // starts (queues) the task
    QList<double> miss_samples;
    for (int round = 0; round < MISS_ROUNDS; ++round) {
        for (const QString &path : miss_videos) {
            clock.start();
            const ThumbProvider::Answer answer = provider.get(path);
            miss_samples << clock.nsecsElapsed() / 1e3;
            if (answer.kind != ThumbProvider::Answer::Kind::Nothing)
                qFatal("a miss was answered");
        }
    }
    // One permit for each blocked task, after which the queued look-ups can run. Events must be
    // processed until the provider is idle, as its results come back to this thread.
    gate.release(pool_threads);
    while (!provider.idle())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The flags are restored only once the pool is empty, so no leftover task sees a writer
    // switched back on.
    QThreadPool::globalInstance()->waitForDone();
    HAS_OPENCV = had_opencv;
    HAS_FFMPEG = had_ffmpeg;

    // Both images come from the same entry bytes, so a difference can only come from how they were
    // loaded and fitted.
    const double full_hit_psnr = ImageCompare::psnr(ffmpeg_hit, plain_full);

    // Fitting a grabbed frame, as the OpenCV writer does on a pool thread:
    // the frame arrives as RGB888.
    const QImage frame = ThumbImage::load(ffmpeg_file).convertToFormat(QImage::Format_RGB888);
    const QSize size = THUMB_SIZE.load();
    QImage direct, via_32;
    double direct_us = 0, via_32_us = 0, writer_us = 0;
    QImage writer;
    // The pool thread fills these locals through references, and main reads them only after
    // on_pool_thread has returned. Each image then holds the result of its last repetition.
    on_pool_thread([&] {
        direct_us = median_us(IMAGE_REPS, [&] { direct = frame.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation); });
        via_32_us = median_us(IMAGE_REPS, [&] {
            via_32 = frame.convertToFormat(QImage::Format_RGB32).scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        });
        writer_us = median_us(IMAGE_REPS, [&] { writer = ThumbImage::scaled_thumbnail(frame, size); });
    });
    // The direct fit of the RGB888 frame is the reference for both comparisons, so its own row
    // further down shows a plain 0.
    const qint64 differing = ImageCompare::differing_pixels(direct, via_32);
    const qint64 writer_differing = ImageCompare::differing_pixels(direct, writer);

    BenchReport report(QStringLiteral("gui_get"), QStringLiteral("GUI-thread costs of ThumbProvider::get"), machine);
    const int get_table = report.add_table(
        QStringLiteral("get() per call, at %1×%2").arg(size.width()).arg(size.height()),
        {{QStringLiteral("case"), QStringLiteral("case")},
         {QStringLiteral("calls"), QStringLiteral("calls")},
         {QStringLiteral("median_us"), QStringLiteral("median µs"), 2},
         {QStringLiteral("p90_us"), QStringLiteral("90th percentile µs"), 2}});
    // The calls column shows 200 × 10000 = 2,000,000, but the median and the percentile are taken
    // over the 200 batch means. A single slow call is therefore averaged into its batch.
    report.add_row(get_table, {QStringLiteral("remembered (per call, batches of %1)").arg(REMEMBERED_BATCH),
                               BATCHES * REMEMBERED_BATCH, Stats::median(remembered_samples),
                               Stats::quantile(remembered_samples, 0.9)});
    report.add_row(get_table, {QStringLiteral("miss: a video not yet known (its look-up waiting)"),
                               miss_samples.size(), Stats::median(miss_samples), Stats::quantile(miss_samples, 0.9)});
    report.add_row(get_table, {QStringLiteral("disk hit, OpenCV entry %1×%2: the request").arg(small_size.width()).arg(small_size.height()),
                               opencv_hits.size(), Stats::median(opencv_hits), Stats::quantile(opencv_hits, 0.9)});
    report.add_row(get_table, {QStringLiteral("disk hit, ffmpeg full-frame entry %1×%2: the request").arg(full_size.width()).arg(full_size.height()),
                               ffmpeg_hits.size(), Stats::median(ffmpeg_hits), Stats::quantile(ffmpeg_hits, 0.9)});
    const auto reference = [&](const QString &what, const QList<double> &samples) {
        report.add_row(get_table, {what, samples.size(), Stats::median(samples), Stats::quantile(samples, 0.9)});
    };
    reference(QStringLiteral("reference: plain load + smooth fit of the full-frame entry"), plain_full_samples);
    reference(QStringLiteral("reference: plain load + smooth fit of the OpenCV entry"), plain_small_samples);
    reference(QStringLiteral("reference: ThumbImage::load_thumbnail of the full-frame entry"), quick_full_samples);
    reference(QStringLiteral("reference: ThumbImage::load_thumbnail of the OpenCV entry"), quick_small_samples);
    report.add_note(get_table, QStringLiteral("Full-frame disk hit against the plain path: %1 dB PSNR (inf: identical pixels).")
                                   .arg(full_hit_psnr, 0, 'f', 1));

    const int scale_table = report.add_table(
        QStringLiteral("Fitting a %1×%2 RGB888 frame on a pool thread (median of %3)")
            .arg(frame.width()).arg(frame.height()).arg(IMAGE_REPS),
        {{QStringLiteral("case"), QStringLiteral("case")},
         {QStringLiteral("median_ms"), QStringLiteral("median ms"), 2},
         {QStringLiteral("differing_pixels"), QStringLiteral("pixels differing from the direct fit")}});
    report.add_row(scale_table, {QStringLiteral("smooth fit of the RGB888 frame"), direct_us / 1e3, qint64(0)});
    report.add_row(scale_table, {QStringLiteral("convert to RGB32, then smooth fit"), via_32_us / 1e3, differing});
    report.add_row(scale_table, {QStringLiteral("ThumbImage::scaled_thumbnail (what the writer runs)"), writer_us / 1e3,
                                 writer_differing});

    const double remembered_us = Stats::median(remembered_samples);
    const double miss_us = Stats::median(miss_samples);
    // Paired: each disk hit against the plain load timed right next to it,
    // so that a slow spell of the machine weighs on both sides alike.
    QList<double> ratios;
    // A request of 40 µs beside a load of 2000 µs gives 0.02. The median is taken over these
    // ratios, which is not the same as dividing the two medians. The loop stops at the shorter
    // list, so every ratio has both of its sides.
    for (qsizetype i = 0; i < ffmpeg_hits.size() && i < plain_full_samples.size(); ++i)
        ratios << ffmpeg_hits.at(i) / plain_full_samples.at(i);
    const double full_ratio = Stats::median(ratios);
    report.add_target(QStringLiteral("remembered get"), remembered_us, QStringLiteral("µs"), QStringLiteral("≤ 1 µs"),
                      remembered_us <= 1.0);
    report.add_target(QStringLiteral("miss get"), miss_us, QStringLiteral("µs"), QStringLiteral("≤ 20 µs"), miss_us <= 20.0);
    report.add_target(QStringLiteral("full-frame disk hit's request ÷ plain load + smooth fit (median of paired ratios)"),
                      full_ratio, QStringLiteral("×"),
                      QStringLiteral("≤ 0.5"), full_ratio <= 0.5);
    // Identical pixels give an infinite PSNR, which also meets this target.
    report.add_target(QStringLiteral("full-frame disk hit PSNR against the plain path"), full_hit_psnr,
                      QStringLiteral("dB"), QStringLiteral("≥ 35 dB"), full_hit_psnr >= 35.0);
    // Judged on the output of ThumbImage::scaled_thumbnail; the count for the explicit RGB32
    // conversion appears in the table alone.
    report.add_target(QStringLiteral("RGB32 first: pixels differing"), double(writer_differing), QString(),
                      QStringLiteral("0"), writer_differing == 0);
    return report.publish() ? 0 : 1;
}
