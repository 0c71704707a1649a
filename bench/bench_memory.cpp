// Memory held per remembered thumbnail in the provider, at the default and the largest thumbnail size.
#include "bench_report.h"
#include "bench_start.h"
#include "cache_folder.h"
#include "fixture_clips.h"
#include "globals.h"
#include "machine_info.h"
#include "process_memory.h"
#include "sandbox.h"
#include "startup.h"
#include "thumb_memory.h"
#include "thumb_task.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>

#include <cstdio>
#include <limits>

namespace {

constexpr char RESULT_TAG[] = "RESULT ";

// In a fresh process: count thumbnails of the given size handed to the
// provider as generation results, each with its own pixels as a task's are.
int run_child(int argc, char *argv[])
{
    if (!BenchStart::process_state())
        return 2;
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("child"), QString()},
                       {QStringLiteral("width"), QString(), QStringLiteral("w")},
                       {QStringLiteral("height"), QString(), QStringLiteral("h")},
                       {QStringLiteral("count"), QString(), QStringLiteral("n")},
                       {QStringLiteral("clip"), QString(), QStringLiteral("path")}});
    parser.process(app);
    const QSize size(parser.value(QStringLiteral("width")).toInt(), parser.value(QStringLiteral("height")).toInt());
    const int count = parser.value(QStringLiteral("count")).toInt();
    THUMB_SIZE.store(size);

    // One real thumbnail, made the way the running writer makes it.
    const QString clip = parser.value(QStringLiteral("clip"));
    ThumbTask task(clip, nullptr, 3.0, frame_writers());
    const ThumbTask::Result made = task.make_thumbnail(clip, 3.0);
    if (made.outcome != ThumbTask::Outcome::Image || made.image.isNull())
        return 3;
    const QImage thumbnail = made.image;

    // The provider's memory part alone, with no budget, as it holds results.
    ThumbMemory memory(std::numeric_limits<qint64>::max());
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << QStringLiteral("/videos/some folder/clip_%1.mp4").arg(i, 5, 10, QLatin1Char('0'));
    const qint64 heap_before = ProcessMemory::heap_in_use_bytes();
    const qint64 rss_before = ProcessMemory::rss_bytes();
    for (const QString &path : paths) {
        // A copy per video, as every task's image has its own pixels, made a
        // pixmap as the provider makes it.
        memory.remember(path, QPixmap::fromImage(thumbnail.copy()));
    }
    const qint64 heap_after = ProcessMemory::heap_in_use_bytes();
    const qint64 rss_after = ProcessMemory::rss_bytes();
    QPixmap sample;
    memory.find(paths.first(), &sample);

    const QJsonObject result{{QStringLiteral("count"), count},
                             {QStringLiteral("image_format"), int(thumbnail.format())},
                             {QStringLiteral("pixmap_depth"), sample.depth()},
                             {QStringLiteral("pixmap_width"), sample.width()},
                             {QStringLiteral("pixmap_height"), sample.height()},
                             {QStringLiteral("heap_per_thumb"), double(heap_after - heap_before) / count},
                             {QStringLiteral("rss_per_thumb"), double(rss_after - rss_before) / count}};
    std::printf("%s%s\n", RESULT_TAG, QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return 0;
}

QJsonObject run_size(QSize size, int count, const QString &clip)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"),
                       Sandbox::make_folder(QStringLiteral("home-%1x%2").arg(size.width()).arg(size.height())));
    child.setProcessEnvironment(environment);
    child.setStandardInputFile(QProcess::nullDevice());
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), QStringLiteral("--width"), QString::number(size.width()),
                 QStringLiteral("--height"), QString::number(size.height()), QStringLiteral("--count"),
                 QString::number(count), QStringLiteral("--clip"), clip});
    if (!child.waitForStarted(-1) || !child.waitForFinished(-1))
        return {};
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith(RESULT_TAG))
            return QJsonDocument::fromJson(line.mid(int(sizeof RESULT_TAG) - 1)).object();
    }
    return {};
}

QString format_name(int format)
{
    switch (QImage::Format(format)) {
    case QImage::Format_RGB888:
        return QStringLiteral("RGB888");
    case QImage::Format_RGB32:
        return QStringLiteral("RGB32");
    case QImage::Format_ARGB32_Premultiplied:
        return QStringLiteral("ARGB32_Premultiplied");
    default:
        return QString::number(format);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--child") == 0)
            return run_child(argc, argv);
    }
    if (!BenchStart::sandboxed())
        return 2;
    QGuiApplication app(argc, argv);
    const MachineInfo machine = MachineInfo::announce();
    const QString clip = FixtureClips::generation_set().first();

    BenchReport report(QStringLiteral("memory"), QStringLiteral("Memory per remembered thumbnail"), machine);
    const int table = report.add_table(
        QStringLiteral("Thumbnails remembered by the provider (generation results, writer as built)"),
        {{QStringLiteral("size"), QStringLiteral("thumbnail size")},
         {QStringLiteral("count"), QStringLiteral("remembered")},
         {QStringLiteral("image_format"), QStringLiteral("result image format")},
         {QStringLiteral("pixmap_depth"), QStringLiteral("pixmap depth")},
         {QStringLiteral("heap_kib"), QStringLiteral("heap per thumbnail KiB"), 1},
         {QStringLiteral("rss_kib"), QStringLiteral("RSS per thumbnail KiB"), 1},
         {QStringLiteral("limit_kib"), QStringLiteral("1.1 × w × h × 4 KiB"), 1}});
    const QList<QPair<QSize, int>> sizes{{QSize(256, 144), 2000}, {QSize(1024, 576), 300}};
    for (const auto &[size, count] : sizes) {
        const QJsonObject result = run_size(size, count, clip);
        const QSize fitted(result.value(QStringLiteral("pixmap_width")).toInt(),
                           result.value(QStringLiteral("pixmap_height")).toInt());
        const double limit = 1.1 * fitted.width() * fitted.height() * 4;
        const double heap = result.value(QStringLiteral("heap_per_thumb")).toDouble();
        const double rss = result.value(QStringLiteral("rss_per_thumb")).toDouble();
        report.add_row(table, {QStringLiteral("%1×%2").arg(size.width()).arg(size.height()), count,
                               format_name(result.value(QStringLiteral("image_format")).toInt()),
                               result.value(QStringLiteral("pixmap_depth")).toInt(), heap / 1024, rss / 1024,
                               limit / 1024});
        const double held = std::max(heap, rss);
        report.add_target(QStringLiteral("memory per thumbnail at %1×%2").arg(size.width()).arg(size.height()),
                          held / 1024, QStringLiteral("KiB"),
                          QStringLiteral("≤ %1 KiB").arg(limit / 1024, 0, 'f', 1), result.isEmpty() ? false : held <= limit);
    }
    report.add_note(table, QStringLiteral("Heap: growth of the C heap in use (mallinfo2); RSS: growth of the "
                                          "resident set; the target is checked against the larger of the two."));
    return report.publish() ? 0 : 1;
}
