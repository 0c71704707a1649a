// Generation throughput: the 1080p clip set through ThumbTask on the global pool, against the ffmpeg command run nproc-parallel.
#include "app/globals.h"
#include "app/startup.h"
#include "bench_report.h"
#include "fixture_clips.h"
#include "machine_info.h"
#include "process_memory.h"
#include "sandbox.h"
#include "stats.h"
#include "thumbs/cv_frame_grabber.h"
#include "thumbs/thumb_result.h"
#include "thumbs/thumb_task.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThreadPool>

#include <atomic>
#include <cstdio>

#include <unistd.h>

namespace {

constexpr char RESULT_TAG[] = "RESULT ";

struct Config
{
    QString label;
    QString writer; // "opencv", "ffmpeg" or "anchor"
    int pool = 0;   // 0: the pool's default limit
    int capture_limit = -1; // -1: as built; 0: unbounded; n: at most n captures at once
};

struct Sample
{
    bool ok = false;
    double wall_s = 0;
    int made = 0;
    qint64 self_peak_rss = 0; // the process's own VmHWM (children not included)
    qint64 tree_peak_rss = 0; // sampled, process and children together
    int tree_peak_threads = 0;
    QString capture_limit;
};

// ---- child: one configuration in a fresh process, so peaks are its own ----

int run_child(int argc, char *argv[])
{
    QString error;
    if (!init_process_state(&error)) {
        std::fprintf(stderr, "start-up failed: %s\n", qPrintable(error));
        return 2;
    }
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("child"), QString()},
                       {QStringLiteral("writer"), QString(), QStringLiteral("w")},
                       {QStringLiteral("pool"), QString(), QStringLiteral("n")},
                       {QStringLiteral("capture-limit"), QString(), QStringLiteral("n")},
                       {QStringLiteral("clips"), QString(), QStringLiteral("folder")}});
    parser.process(app);

    if (parser.value(QStringLiteral("writer")) == QLatin1String("ffmpeg"))
        HAS_OPENCV = false;
    const int pool = parser.value(QStringLiteral("pool")).toInt();
    if (pool > 0)
        QThreadPool::globalInstance()->setMaxThreadCount(pool);
    const int capture_limit = parser.value(QStringLiteral("capture-limit")).toInt();
    Q_UNUSED(capture_limit);
    const QString limit_in_force = QStringLiteral("none");

    const QDir folder(parser.value(QStringLiteral("clips")));
    const QStringList names = folder.entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name);

    ThumbResult emitter;
    std::atomic<int> made{0};
    std::atomic<int> wrong{0};
    const QSize expected = QSize(1920, 1080).scaled(THUMB_SIZE.load(), Qt::KeepAspectRatio);
    QObject::connect(&emitter, &ThumbResult::finished, &emitter,
                     [&](const QString &, const QImage &image) {
                         ++(image.size() == expected ? made : wrong);
                     },
                     Qt::DirectConnection);
    QObject::connect(&emitter, &ThumbResult::failed, &emitter, [&](const QString &) { ++wrong; },
                     Qt::DirectConnection);

    QElapsedTimer clock;
    clock.start();
    for (const QString &name : names)
        QThreadPool::globalInstance()->start(new ThumbTask(folder.filePath(name), &emitter));
    QThreadPool::globalInstance()->waitForDone();
    const double wall = clock.nsecsElapsed() / 1e9;

    const QJsonObject result{{QStringLiteral("wall_s"), wall},
                             {QStringLiteral("made"), made.load()},
                             {QStringLiteral("wrong"), wrong.load()},
                             {QStringLiteral("self_peak_rss"), double(ProcessMemory::peak_rss_bytes())},
                             {QStringLiteral("capture_limit"), limit_in_force}};
    std::printf("%s%s\n", RESULT_TAG, QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return 0;
}

// ---- parent ----

// Runs a process to its end, sampling the memory and threads of its tree.
void watch(QProcess &process, Sample &sample)
{
    const qint64 pid = process.processId();
    while (!process.waitForFinished(10)) {
        const ProcessMemory::Tree tree = ProcessMemory::tree(pid);
        sample.tree_peak_rss = std::max(sample.tree_peak_rss, tree.rss_bytes);
        sample.tree_peak_threads = std::max(sample.tree_peak_threads, tree.threads);
    }
}

Sample run_config(const Config &config, const QString &clips_folder, int run_number)
{
    Sample sample;
    const QString home = Sandbox::make_folder(QStringLiteral("home-%1").arg(run_number));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    child.setProcessEnvironment(environment);
    child.setStandardInputFile(QProcess::nullDevice());
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), QStringLiteral("--writer"), config.writer, QStringLiteral("--pool"),
                 QString::number(config.pool), QStringLiteral("--capture-limit"),
                 QString::number(config.capture_limit), QStringLiteral("--clips"), clips_folder});
    if (!child.waitForStarted(-1))
        return sample;
    watch(child, sample);
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith(RESULT_TAG))
            continue;
        const QJsonObject result = QJsonDocument::fromJson(line.mid(int(sizeof RESULT_TAG) - 1)).object();
        sample.wall_s = result.value(QStringLiteral("wall_s")).toDouble();
        sample.made = result.value(QStringLiteral("made")).toInt();
        sample.self_peak_rss = qint64(result.value(QStringLiteral("self_peak_rss")).toDouble());
        sample.capture_limit = result.value(QStringLiteral("capture_limit")).toString();
        sample.ok = result.value(QStringLiteral("wrong")).toInt() == 0;
    }
    QDir(home).removeRecursively();
    return sample;
}

// The program's own frame-grab command for every clip, nproc at a time.
Sample run_anchor(const QStringList &clips, int parallel, int run_number)
{
    Sample sample;
    const QString out = Sandbox::make_folder(QStringLiteral("anchor-%1").arg(run_number));
    const QString list_path = QDir(Sandbox::root()).filePath(QStringLiteral("anchor-%1.args").arg(run_number));
    QByteArray list;
    for (int i = 0; i < clips.size(); ++i) {
        const QStringList command =
            ThumbTask::ffmpeg_command(clips[i], 3.0, QDir(out).filePath(QStringLiteral("tmp_%1.jpg").arg(i)));
        for (const QString &argument : command.mid(1))
            list += QFile::encodeName(argument) + '\0';
    }
    QFile file(list_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(list) != list.size())
        return sample;
    file.close();

    QProcess xargs;
    xargs.setStandardInputFile(list_path);
    xargs.setStandardOutputFile(QProcess::nullDevice());
    xargs.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    // xargs gives each ffmpeg /dev/null as input, as the program does.
    xargs.start(QStringLiteral("xargs"), {QStringLiteral("-0"), QStringLiteral("-n"), QStringLiteral("10"),
                                          QStringLiteral("-P"), QString::number(parallel), QStringLiteral("ffmpeg")});
    if (!xargs.waitForStarted(-1))
        return sample;
    watch(xargs, sample);
    sample.wall_s = clock.nsecsElapsed() / 1e9;
    sample.made = int(QDir(out).entryList({QStringLiteral("*.jpg")}, QDir::Files).size());
    sample.ok = xargs.exitStatus() == QProcess::NormalExit && xargs.exitCode() == 0 && sample.made == clips.size();
    QDir(out).removeRecursively();
    QFile::remove(list_path);
    return sample;
}

struct Summary
{
    Config config;
    QList<Sample> samples;

    bool ok() const
    {
        return !samples.isEmpty()
               && std::all_of(samples.cbegin(), samples.cend(), [](const Sample &s) { return s.ok; });
    }
    double wall() const
    {
        QList<double> values;
        for (const Sample &s : samples)
            values << s.wall_s;
        return Stats::median(values);
    }
    double tree_rss() const
    {
        QList<double> values;
        for (const Sample &s : samples)
            values << double(s.tree_peak_rss);
        return Stats::median(values);
    }
    double self_rss() const
    {
        QList<double> values;
        for (const Sample &s : samples)
            values << double(s.self_peak_rss);
        return Stats::median(values);
    }
    int threads() const
    {
        int most = 0;
        for (const Sample &s : samples)
            most = std::max(most, s.tree_peak_threads);
        return most;
    }
};

double mb(double bytes)
{
    return bytes / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--child") == 0)
            return run_child(argc, argv);
    }

    Sandbox::enter();
    QString error;
    if (!init_process_state(&error)) {
        std::fprintf(stderr, "start-up failed: %s\n", qPrintable(error));
        return 2;
    }
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption reps_option(QStringLiteral("reps"), QStringLiteral("runs per configuration"),
                                         QStringLiteral("n"), QStringLiteral("3"));
    parser.addOption(reps_option);
    parser.process(app);
    const int reps = std::max(1, parser.value(reps_option).toInt());

    const MachineInfo machine = MachineInfo::gather();
    std::printf("cores: %d\n", machine.cores);
    std::fflush(stdout);
    const QStringList clips = FixtureClips::generation_set();
    const QString clips_folder = QFileInfo(clips.first()).absolutePath();
    FixtureClips::warm(clips);

    QList<Config> configs;
    const int pool = machine.pool_threads;
    if (HAS_OPENCV) {
        configs << Config{QStringLiteral("OpenCV writer, pool %1 (as built)").arg(pool), QStringLiteral("opencv"), 0, -1};
        for (int smaller : {4, 8}) {
            if (smaller < pool)
                configs << Config{QStringLiteral("OpenCV writer, pool %1 (as built)").arg(smaller),
                                  QStringLiteral("opencv"), smaller, -1};
        }
    }
    configs << Config{QStringLiteral("ffmpeg writer only (OpenCV off), pool %1").arg(pool), QStringLiteral("ffmpeg"), 0, -1};
    configs << Config{QStringLiteral("anchor: ffmpeg command, xargs -P %1").arg(machine.cores), QStringLiteral("anchor"),
                      machine.cores, -1};

    QList<Summary> summaries;
    for (const Config &config : configs)
        summaries << Summary{config, {}};
    int run_number = 0;
    // Configurations take turns, so a slow phase of the machine spreads over all of them.
    for (int rep = 0; rep < reps; ++rep) {
        for (Summary &summary : summaries) {
            std::fprintf(stderr, "run %d/%d: %s\n", rep + 1, reps, qPrintable(summary.config.label));
            const Sample sample = summary.config.writer == QLatin1String("anchor")
                                      ? run_anchor(clips, summary.config.pool, ++run_number)
                                      : run_config(summary.config, clips_folder, ++run_number);
            summary.samples << sample;
        }
    }

    const Summary &anchor = summaries.last();
    const double anchor_wall = anchor.wall();
    BenchReport report(QStringLiteral("generation"),
                       QStringLiteral("Generation: %1 clips, 1920×1080 H.264, 10 s, keyframe every 300 frames")
                           .arg(clips.size()),
                       machine);
    const int table = report.add_table(
        QStringLiteral("Wall time and memory (median of %1 runs)").arg(reps),
        {{QStringLiteral("configuration"), QStringLiteral("configuration")},
         {QStringLiteral("capture_limit"), QStringLiteral("OpenCV captures at once")},
         {QStringLiteral("wall_s"), QStringLiteral("wall s"), 2},
         {QStringLiteral("videos_per_s"), QStringLiteral("videos/s"), 1},
         {QStringLiteral("ratio_to_anchor"), QStringLiteral("wall ÷ anchor"), 2},
         {QStringLiteral("self_peak_rss_mb"), QStringLiteral("peak RSS, process MB"), 0},
         {QStringLiteral("tree_peak_rss_mb"), QStringLiteral("peak RSS with children MB"), 0},
         {QStringLiteral("peak_threads"), QStringLiteral("peak threads")},
         {QStringLiteral("all_made"), QStringLiteral("all thumbnails made")}});
    for (const Summary &summary : summaries) {
        const bool is_anchor = summary.config.writer == QLatin1String("anchor");
        const QString limit = is_anchor || summary.config.writer == QLatin1String("ffmpeg")
                                  ? QStringLiteral("–")
                                  : (summary.samples.isEmpty() ? QString() : summary.samples.first().capture_limit);
        report.add_row(table, {summary.config.label, limit, summary.wall(), clips.size() / summary.wall(),
                               summary.wall() / anchor_wall, is_anchor ? QVariant() : QVariant(mb(summary.self_rss())),
                               mb(summary.tree_rss()), summary.threads(),
                               summary.ok() ? QStringLiteral("yes") : QStringLiteral("**no**")});
    }
    report.add_note(table, QStringLiteral("Peak RSS of the process is its own high-water mark (VmHWM); "
                                          "\"with children\" is sampled every 10 ms over the process and its "
                                          "child processes (the ffmpeg writer's and the anchor's ffmpeg runs)."));

    if (HAS_OPENCV) {
        const Summary &as_built = summaries.first();
        report.add_target(QStringLiteral("OpenCV generation wall ÷ anchor"), as_built.wall() / anchor_wall,
                          QStringLiteral("×"), QStringLiteral("≤ 1.0"), as_built.wall() / anchor_wall <= 1.0);
    }
    return report.publish() ? 0 : 1;
}
