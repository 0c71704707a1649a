// Child of bench_memory.py: the memory the provider's memory part holds per remembered thumbnail, in a fresh process.
#include "bench_start.h"
#include "globals.h"
#include "process_memory.h"
#include "startup.h"
#include "thumb_memory.h"
#include "thumb_task.h"

#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>
#include <limits>

// Arguments: WIDTH HEIGHT COUNT CLIP. Prints one JSON line.
int main(int argc, char *argv[])
{
    if (!BenchStart::process_state())
        return 2;
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: bench_memory WIDTH HEIGHT COUNT CLIP\n");
        return 2;
    }
    THUMB_SIZE.store(QSize(arguments.at(1).toInt(), arguments.at(2).toInt()));
    const int count = arguments.at(3).toInt();

    // One real thumbnail, made the way the running writer makes it.
    const QString clip = arguments.at(4);
    ThumbTask task(clip, nullptr, 3.0, frame_writers());
    const ThumbTask::Result made = task.make_thumbnail(clip, 3.0);
    if (made.outcome != ThumbTask::Outcome::Image || made.image.isNull())
        return 3;

    // The provider's memory part alone, with no budget, as it holds results.
    ThumbMemory memory(std::numeric_limits<qint64>::max());
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << QStringLiteral("/videos/some folder/clip_%1.mp4").arg(i, 5, 10, QLatin1Char('0'));
    const qint64 heap_before = ProcessMemory::heap_in_use_bytes();
    const qint64 rss_before = ProcessMemory::rss_bytes();
    // A copy per video, as every task's image has its own pixels, made a
    // pixmap as the provider makes it.
    for (const QString &path : paths)
        memory.remember(path, QPixmap::fromImage(made.image.copy()));
    const qint64 heap_after = ProcessMemory::heap_in_use_bytes();
    const qint64 rss_after = ProcessMemory::rss_bytes();
    QPixmap sample;
    memory.find(paths.first(), &sample);

    std::printf("{\"image_format\": %d, \"pixmap_depth\": %d, \"pixmap_width\": %d, \"pixmap_height\": %d, "
                "\"heap_per_thumb\": %.1f, \"rss_per_thumb\": %.1f}\n",
                int(made.image.format()), sample.depth(), sample.width(), sample.height(),
                double(heap_after - heap_before) / count, double(rss_after - rss_before) / count);
    return 0;
}
