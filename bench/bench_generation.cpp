// Child of bench_generation.py: every clip of a folder through ThumbTask on the global pool, as start-up set the writer.
#include "bench_start.h"
#include "globals.h"
#include "startup.h"
#include "thumb_result.h"
#include "thumb_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThreadPool>

#include <atomic>
#include <cstdio>

// Start-up comes before the application object, and the clock covers only queueing the tasks and
// draining the pool.
int main(int argc, char *argv[])
{
    if (!BenchStart::process_state())
        return 2;
    QGuiApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: bench_generation CLIP_FOLDER\n");
        return 2;
    }
    const QDir folder(app.arguments().at(1));
    const QStringList names = folder.entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name);

    ThumbResult emitter;
    std::atomic<int> made{0};
    std::atomic<int> wrong{0};
    // A 16:9 frame fitted into the thumbnail box: a 320×320 box, say, gives 320×180. Any other
    // size counts as wrong.
    const QSize expected = QSize(1920, 1080).scaled(THUMB_SIZE.load(), Qt::KeepAspectRatio);
    // Direct, so the lambdas run on whichever thread emits, hence the atomic counters. The main
    // thread runs no event loop here, so queued calls from pool threads would miss the printed
    // totals.
    QObject::connect(
        &emitter, &ThumbResult::finished, &emitter,
        [&](const QString &, const QImage &image) { ++(image.size() == expected ? made : wrong); },
        Qt::DirectConnection);
    QObject::connect(&emitter, &ThumbResult::failed, &emitter, [&](const QString &) { ++wrong; }, Qt::DirectConnection);

    const FrameWriters writers = frame_writers();
    QElapsedTimer clock;
    clock.start();
    for (const QString &name : names)
        QThreadPool::globalInstance()->start(new ThumbTask(folder.filePath(name), &emitter, 3.0, writers));
    // Tasks hold a pointer to the local emitter, so the pool must drain before main returns.
    QThreadPool::globalInstance()->waitForDone();
    std::printf("{\"wall_s\": %.4f, \"made\": %d, \"wrong\": %d}\n", clock.nsecsElapsed() / 1e9, made.load(),
                wrong.load());
    return 0;
}
