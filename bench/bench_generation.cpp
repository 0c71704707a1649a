// Generation throughput: the 1080p clip set through ThumbTask on the global pool, against the ffmpeg command run nproc-parallel.
#include "bench_report.h"
#include "av_frame_grabber.h"
#include "bench_start.h"
#include "cv_frame_grabber.h"
#include "ffmpeg_writer.h"
#include "fixture_clips.h"
#include "globals.h"
#include "machine_info.h"
#include "machine_load.h"
#include "process_memory.h"
#include "sandbox.h"
#include "startup.h"
#include "stats.h"
#include "thumb_result.h"
#include "thumb_task.h"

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
    QString writer; // "libav", "opencv", "ffmpeg" or "anchor"
    int pool = 0;   // 0: the pool's default limit
    int capture_limit = -1; // -1: as built; 0: unbounded; n: at most n captures at once
    int give_back = -1;     // memory handed back after each capture: -1 as built, 0 off, 1 on
};

struct Sample
{
    bool ok = false;
    double wall_s = 0;
    double others_cores = 0; // CPU that other processes used meanwhile, in cores
    double cpu_s = 0;        // CPU of the run, children and this process's sampling included
    double others_before_cores = 0; // what the machine used just before the run, in cores
    double steal_cores = 0;  // CPU the hypervisor gave to other guests during the run, in cores
    int made = 0;
    qint64 self_peak_rss = 0; // the process's own VmHWM (children not included)
    qint64 tree_peak_rss = 0; // sampled, process and children together
    int tree_peak_threads = 0;
    QString capture_limit;
};

// ---- child: one configuration in a fresh process, so peaks are its own ----

int run_child(int argc, char *argv[])
{
    if (!BenchStart::process_state())
        return 2;
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("child"), QString()},
                       {QStringLiteral("writer"), QString(), QStringLiteral("w")},
                       {QStringLiteral("pool"), QString(), QStringLiteral("n")},
                       {QStringLiteral("capture-limit"), QString(), QStringLiteral("n")},
                       {QStringLiteral("give-back"), QString(), QStringLiteral("n")},
                       {QStringLiteral("decoder-threads"), QString(), QStringLiteral("n")},
                       {QStringLiteral("capture-budget-mb"), QString(), QStringLiteral("n")},
                       {QStringLiteral("clips"), QString(), QStringLiteral("folder")}});
    parser.process(app);

    const QString writer = parser.value(QStringLiteral("writer"));
    if (writer == QLatin1String("ffmpeg"))
        HAS_OPENCV = false;
    if (writer == QLatin1String("libav")) {
        HAS_LIBAV = AvFrameGrabber::loaded();
        HAS_OPENCV = false;
    }
    const int pool = parser.value(QStringLiteral("pool")).toInt();
    if (pool > 0)
        QThreadPool::globalInstance()->setMaxThreadCount(pool);
    const int capture_limit = parser.value(QStringLiteral("capture-limit")).toInt();
    if (capture_limit >= 0)
        CvFrameGrabber::set_capture_limit(capture_limit);
    const int give_back = parser.value(QStringLiteral("give-back")).toInt();
    if (give_back >= 0)
        CvFrameGrabber::set_give_back_memory(give_back == 1);
    // Both left as built unless given: -1 OpenCV's default, n threads; n MB (0: no budget).
    if (parser.isSet(QStringLiteral("decoder-threads")))
        CvFrameGrabber::set_decoder_threads(parser.value(QStringLiteral("decoder-threads")).toInt());
    if (parser.isSet(QStringLiteral("capture-budget-mb")))
        CvFrameGrabber::set_capture_budget(parser.value(QStringLiteral("capture-budget-mb")).toLongLong() << 20);
    const int in_force = HAS_OPENCV ? CvFrameGrabber::capture_limit() : -1;
    const QString limit_in_force = in_force < 0    ? QStringLiteral("no bound in this build")
                                   : in_force == 0 ? QStringLiteral("unbounded")
                                                   : QString::number(in_force);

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
        QThreadPool::globalInstance()->start(new ThumbTask(folder.filePath(name), &emitter, 3.0, frame_writers()));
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

// Runs a started process to its end, sampling the memory and threads of its
// tree, and what the rest of the machine used meanwhile.
void watch(QProcess &process, Sample &sample, const MachineLoad::Counters &machine_before, double ours_before)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 pid = process.processId();
    while (!process.waitForFinished(20)) {
        const ProcessMemory::Tree tree = ProcessMemory::tree(pid);
        sample.tree_peak_rss = std::max(sample.tree_peak_rss, tree.rss_bytes);
        sample.tree_peak_threads = std::max(sample.tree_peak_threads, tree.threads);
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    const MachineLoad::Counters machine_after = MachineLoad::now();
    const double machine_busy = machine_after.busy_s - machine_before.busy_s;
    sample.steal_cores = seconds > 0 ? (machine_after.steal_s - machine_before.steal_s) / seconds : 0;
    const double ours = MachineLoad::own_and_children_cpu_s() - ours_before;
    sample.others_cores = seconds > 0 ? std::max(0.0, machine_busy - ours) / seconds : 0;
    sample.cpu_s = ours;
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
    const MachineLoad::Counters machine_before = MachineLoad::now();
    const double ours_before = MachineLoad::own_and_children_cpu_s();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), QStringLiteral("--writer"), config.writer, QStringLiteral("--pool"),
                 QString::number(config.pool), QStringLiteral("--capture-limit"),
                 QString::number(config.capture_limit), QStringLiteral("--give-back"),
                 QString::number(config.give_back), QStringLiteral("--clips"), clips_folder});
    if (!child.waitForStarted(-1))
        return sample;
    watch(child, sample, machine_before, ours_before);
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
            FfmpegWriter::command(clips[i], 3.0, QDir(out).filePath(QStringLiteral("tmp_%1.jpg").arg(i)));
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
    const MachineLoad::Counters machine_before = MachineLoad::now();
    const double ours_before = MachineLoad::own_and_children_cpu_s();
    QElapsedTimer clock;
    clock.start();
    // xargs gives each ffmpeg /dev/null as input, as the program does.
    xargs.start(QStringLiteral("xargs"), {QStringLiteral("-0"), QStringLiteral("-n"), QStringLiteral("10"),
                                          QStringLiteral("-P"), QString::number(parallel), QStringLiteral("ffmpeg")});
    if (!xargs.waitForStarted(-1))
        return sample;
    watch(xargs, sample, machine_before, ours_before);
    sample.wall_s = clock.nsecsElapsed() / 1e9;
    sample.made = int(QDir(out).entryList({QStringLiteral("*.jpg")}, QDir::Files).size());
    sample.ok = xargs.exitStatus() == QProcess::NormalExit && xargs.exitCode() == 0 && sample.made == clips.size();
    QDir(out).removeRecursively();
    QFile::remove(list_path);
    return sample;
}

// A run during which the rest of the machine used more than this many cores
// beyond what it used just before is run again (twice at most): the machine
// may be shared.
constexpr double MAX_EXTRA_OTHERS_CORES = 1.0;
constexpr int ATTEMPTS = 3;

bool clean(const Sample &sample)
{
    return sample.others_cores <= sample.others_before_cores + MAX_EXTRA_OTHERS_CORES;
}

struct Summary
{
    Config config;
    QList<Sample> samples;

    // The clean runs, or every run when none was clean.
    QList<Sample> used() const
    {
        QList<Sample> kept;
        for (const Sample &s : samples) {
            if (clean(s))
                kept << s;
        }
        return kept.isEmpty() ? samples : kept;
    }
    // The median of one figure over the runs used.
    template <typename Figure>
    double median_of(Figure Sample::*figure) const
    {
        QList<double> values;
        for (const Sample &s : used())
            values << double(s.*figure);
        return Stats::median(values);
    }
    double best() const
    {
        double least = 0;
        for (const Sample &s : samples)
            least = least == 0 ? s.wall_s : std::min(least, s.wall_s);
        return least;
    }
    double cpu() const { return median_of(&Sample::cpu_s); }

    bool ok() const
    {
        return !samples.isEmpty()
               && std::all_of(samples.cbegin(), samples.cend(), [](const Sample &s) { return s.ok; });
    }
    double wall() const { return median_of(&Sample::wall_s); }
    double tree_rss() const { return median_of(&Sample::tree_peak_rss); }
    double self_rss() const { return median_of(&Sample::self_peak_rss); }
    int threads() const
    {
        int most = 0;
        for (const Sample &s : samples)
            most = std::max(most, s.tree_peak_threads);
        return most;
    }
    double steal() const { return median_of(&Sample::steal_cores); }
    double others() const { return median_of(&Sample::others_cores); }
    QString walls() const
    {
        QStringList values;
        for (const Sample &s : samples)
            values << QString::number(s.wall_s, 'f', 2) + (clean(s) ? QString() : QStringLiteral("*"));
        return values.join(QStringLiteral(", "));
    }
    QString limit() const
    {
        if (config.writer != QLatin1String("opencv"))
            return QStringLiteral("–");
        return samples.isEmpty() ? QString() : samples.first().capture_limit;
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

    if (!BenchStart::sandboxed())
        return 2;
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption reps_option(QStringLiteral("reps"), QStringLiteral("runs per configuration"),
                                         QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption quick_option(QStringLiteral("quick"),
                                          QStringLiteral("the program as built, the unbounded pool, the ffmpeg writer "
                                                         "and the anchor only, without the sweeps"));
    const QCommandLineOption bounds_option(QStringLiteral("bounds"), QStringLiteral("capture bounds to sweep"),
                                           QStringLiteral("list"), QStringLiteral("1,2,3,5,6,8"));
    const QCommandLineOption pools_option(QStringLiteral("pools"),
                                          QStringLiteral("pool sizes besides the default (0: twice the default)"),
                                          QStringLiteral("list"), QStringLiteral("4,8,0"));
    parser.addOption(reps_option);
    parser.addOption(quick_option);
    parser.addOption(bounds_option);
    parser.addOption(pools_option);
    parser.process(app);
    const auto numbers = [&](const QCommandLineOption &option) {
        QList<int> list;
        for (const QString &item : parser.value(option).split(QLatin1Char(','), Qt::SkipEmptyParts))
            list << item.toInt();
        return list;
    };
    const int reps = std::max(1, parser.value(reps_option).toInt());
    const bool quick = parser.isSet(quick_option);

    const MachineInfo machine = MachineInfo::announce();
    const QStringList clips = FixtureClips::generation_set();
    const QString clips_folder = QFileInfo(clips.first()).absolutePath();
    FixtureClips::warm(clips);

    // Configurations: the program as built, today's unbounded pool, the
    // capture bound swept at the default pool, and the pool size varied
    // with and without the bound.
    const int pool = machine.pool_threads;
    QList<Config> configs;
    const auto opencv = [](const QString &label, int pool_size, int limit, int give_back = -1) {
        return Config{label, QStringLiteral("opencv"), pool_size, limit, give_back};
    };
    // "Unbounded" is the pool as it was before the bound: every pool thread
    // with a capture open, and freed memory kept by the C library.
    if (HAS_OPENCV) {
        configs << opencv(QStringLiteral("OpenCV writer, pool %1, as built").arg(pool), 0, -1);
        configs << opencv(QStringLiteral("OpenCV writer, pool %1, unbounded").arg(pool), 0, 0, 0);
        if (!quick) {
            configs << opencv(QStringLiteral("OpenCV writer, pool %1, bound as built, memory kept").arg(pool), 0, -1, 0);
            configs << opencv(QStringLiteral("OpenCV writer, pool %1, unbounded, memory given back").arg(pool), 0, 0, 1);
        }
    }
    if (AvFrameGrabber::loaded())
        configs << Config{QStringLiteral("libav writer, pool %1, as built").arg(pool), QStringLiteral("libav"), 0, -1};
    configs << Config{QStringLiteral("ffmpeg writer only (OpenCV off), pool %1").arg(pool), QStringLiteral("ffmpeg"), 0, -1};
    configs << Config{QStringLiteral("anchor: the ffmpeg command, xargs -P %1").arg(machine.cores),
                      QStringLiteral("anchor"), machine.cores, -1};
    const qsizetype main_rows = configs.size();
    QList<int> bounds;
    QList<int> pools;
    if (HAS_OPENCV && !quick) {
        for (int bound : numbers(bounds_option)) {
            if (bound > 0 && bound < pool) {
                bounds << bound;
                configs << opencv(QStringLiteral("bound %1").arg(bound), 0, bound);
            }
        }
        for (int size : numbers(pools_option)) {
            if (size == 0)
                size = 2 * pool;
            if (size == pool || size < 0)
                continue;
            pools << size;
            configs << opencv(QStringLiteral("pool %1, as built").arg(size), size, -1);
            configs << opencv(QStringLiteral("pool %1, unbounded").arg(size), size, 0, 0);
        }
    }

    QList<Summary> summaries;
    for (const Config &config : configs)
        summaries << Summary{config, {}};
    int run_number = 0;
    // Configurations take turns, so a busy spell of the machine spreads over
    // all of them; each run waits for the machine to be quiet first.
    for (int rep = 0; rep < reps; ++rep) {
        for (Summary &summary : summaries) {
            for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
                const double busy = MachineLoad::wait_until_quiet(0.10, 20);
                Sample sample = summary.config.writer == QLatin1String("anchor")
                                    ? run_anchor(clips, summary.config.pool, ++run_number)
                                    : run_config(summary.config, clips_folder, ++run_number);
                sample.others_before_cores = busy * machine.cores;
                summary.samples << sample;
                std::fprintf(stderr,
                             "run %d/%d: %s: %.2f s (machine %.0f%% busy before; during: others %.1f cores, "
                             "stolen %.1f cores)\n",
                             rep + 1, reps, qPrintable(summary.config.label), sample.wall_s, busy * 100,
                             sample.others_cores, sample.steal_cores);
                if (clean(sample))
                    break;
            }
        }
    }
    const auto find = [&](const QString &writer, int pool_size, int limit, int give_back = -1) -> const Summary * {
        for (const Summary &summary : summaries) {
            if (summary.config.writer == writer && summary.config.pool == pool_size
                && summary.config.capture_limit == limit && summary.config.give_back == give_back)
                return &summary;
        }
        return nullptr;
    };

    const Summary &anchor = *find(QStringLiteral("anchor"), machine.cores, -1);
    const double anchor_wall = anchor.wall();
    const Summary *as_built = find(QStringLiteral("opencv"), 0, -1);
    const Summary *unbounded = find(QStringLiteral("opencv"), 0, 0, 0);

    BenchReport report(QStringLiteral("generation"),
                       QStringLiteral("Generation: %1 clips, 1920×1080 H.264, 10 s, keyframe every 300 frames")
                           .arg(clips.size()),
                       machine);
    const QList<BenchReport::Column> columns{
        {QStringLiteral("configuration"), QStringLiteral("configuration")},
        {QStringLiteral("capture_limit"), QStringLiteral("OpenCV captures at once")},
        {QStringLiteral("wall_s"), QStringLiteral("wall s"), 2},
        {QStringLiteral("runs_s"), QStringLiteral("runs s")},
        {QStringLiteral("best_s"), QStringLiteral("best s"), 2},
        {QStringLiteral("cpu_s"), QStringLiteral("CPU s"), 1},
        {QStringLiteral("videos_per_s"), QStringLiteral("videos/s"), 1},
        {QStringLiteral("ratio_to_anchor"), QStringLiteral("wall ÷ anchor"), 2},
        {QStringLiteral("self_peak_rss_mb"), QStringLiteral("peak RSS, process MB"), 0},
        {QStringLiteral("tree_peak_rss_mb"), QStringLiteral("peak RSS with children MB"), 0},
        {QStringLiteral("peak_threads"), QStringLiteral("peak threads")},
        {QStringLiteral("others_cores"), QStringLiteral("other processes, cores"), 1},
        {QStringLiteral("steal_cores"), QStringLiteral("stolen by the hypervisor, cores"), 1},
        {QStringLiteral("all_made"), QStringLiteral("all thumbnails right")}};
    const auto row_of = [&](const Summary &summary) {
        const bool is_anchor = summary.config.writer == QLatin1String("anchor");
        return QVariantList{summary.config.label, summary.limit(), summary.wall(), summary.walls(),
                            summary.best(), summary.cpu(), clips.size() / summary.wall(), summary.wall() / anchor_wall,
                            is_anchor ? QVariant() : QVariant(mb(summary.self_rss())), mb(summary.tree_rss()),
                            summary.threads(), summary.others(), summary.steal(),
                            summary.ok() ? QStringLiteral("yes") : QStringLiteral("**no**")};
    };
    const int main_table = report.add_table(
        QStringLiteral("Wall time and memory (median of %1 runs; a run disturbed by other processes is marked * and run "
                       "again)")
            .arg(reps),
        columns);
    for (qsizetype i = 0; i < main_rows; ++i)
        report.add_row(main_table, row_of(summaries.at(i)));
    report.add_note(main_table,
                    QStringLiteral("Peak RSS of the process is its own high-water mark (VmHWM); \"with children\" is "
                                   "sampled every 20 ms over the process and its child processes (the ffmpeg writer's "
                                   "and the anchor's ffmpeg runs). \"Other processes\": CPU the rest of the machine "
                                   "used during the run, in cores (a run is repeated when that is over 1 core more than "
                                   "just before it); \"stolen\": CPU time the hypervisor gave to other guests "
                                   "while this virtual machine wanted it."));

    if (!bounds.isEmpty() && unbounded) {
        const int bound_table = report.add_table(
            QStringLiteral("The capture bound, at the default pool of %1 threads (memory given back, as built; "
                           "last row: the pool before the bound)")
                .arg(pool),
            {{QStringLiteral("capture_limit"), QStringLiteral("OpenCV captures at once")},
             {QStringLiteral("wall_s"), QStringLiteral("wall s"), 2},
             {QStringLiteral("runs_s"), QStringLiteral("runs s")},
             {QStringLiteral("best_s"), QStringLiteral("best s"), 2},
             {QStringLiteral("cpu_s"), QStringLiteral("CPU s"), 1},
             {QStringLiteral("videos_per_s"), QStringLiteral("videos/s"), 1},
             {QStringLiteral("ratio_to_anchor"), QStringLiteral("wall ÷ anchor"), 2},
             {QStringLiteral("self_peak_rss_mb"), QStringLiteral("peak RSS MB"), 0},
             {QStringLiteral("rss_to_unbounded"), QStringLiteral("RSS ÷ unbounded"), 2},
             {QStringLiteral("peak_threads"), QStringLiteral("peak threads")},
             {QStringLiteral("others_cores"), QStringLiteral("other processes, cores"), 1},
             {QStringLiteral("steal_cores"), QStringLiteral("stolen by the hypervisor, cores"), 1}});
        QList<const Summary *> rows;
        for (int bound : bounds)
            rows << find(QStringLiteral("opencv"), 0, bound);
        if (as_built)
            rows << as_built;
        std::sort(rows.begin(), rows.end(), [](const Summary *a, const Summary *b) {
            return a->limit().toInt() < b->limit().toInt();
        });
        rows << unbounded;
        for (const Summary *summary : rows)
            report.add_row(bound_table, {summary->limit(), summary->wall(), summary->walls(), summary->best(),
                                         summary->cpu(), clips.size() / summary->wall(), summary->wall() / anchor_wall,
                                         mb(summary->self_rss()), summary->self_rss() / unbounded->self_rss(),
                                         summary->threads(), summary->others(), summary->steal()});
    }
    if (!pools.isEmpty() && unbounded && as_built) {
        const int pool_table = report.add_table(
            QStringLiteral("Peak RSS against the pool size"),
            {{QStringLiteral("pool"), QStringLiteral("pool threads")},
             {QStringLiteral("as_built_wall_s"), QStringLiteral("as built: wall s"), 2},
             {QStringLiteral("as_built_rss_mb"), QStringLiteral("as built: peak RSS MB"), 0},
             {QStringLiteral("as_built_threads"), QStringLiteral("as built: threads")},
             {QStringLiteral("unbounded_wall_s"), QStringLiteral("unbounded: wall s"), 2},
             {QStringLiteral("unbounded_rss_mb"), QStringLiteral("unbounded: peak RSS MB"), 0},
             {QStringLiteral("unbounded_threads"), QStringLiteral("unbounded: threads")}});
        QList<int> sizes = pools;
        sizes << pool;
        std::sort(sizes.begin(), sizes.end());
        for (int size : sizes) {
            const int key = size == pool ? 0 : size;
            const Summary *b = find(QStringLiteral("opencv"), key, -1);
            const Summary *u = find(QStringLiteral("opencv"), key, 0, 0);
            report.add_row(pool_table, {size, b->wall(), mb(b->self_rss()), b->threads(), u->wall(),
                                        mb(u->self_rss()), u->threads()});
        }
        report.add_note(pool_table,
                        QStringLiteral("Each capture's decoder runs as many threads as the machine has cores, so "
                                       "unbounded memory is pool size × cores: with the pool sized by the core count, "
                                       "it grows with the square of the cores."));
        const Summary *smallest = find(QStringLiteral("opencv"), sizes.first(), -1);
        const Summary *largest = find(QStringLiteral("opencv"), sizes.last() == pool ? 0 : sizes.last(), -1);
        const double growth = largest->self_rss() / smallest->self_rss();
        const double pool_growth = double(sizes.last()) / sizes.first();
        report.add_target(QStringLiteral("as built: peak RSS growth from pool %1 to %2").arg(sizes.first()).arg(sizes.last()),
                          growth, QStringLiteral("×"), QStringLiteral("≤ %1 (linear)").arg(pool_growth), growth <= pool_growth);
    }

    if (as_built) {
        const double ratio = as_built->wall() / anchor_wall;
        report.add_target(QStringLiteral("as built: OpenCV generation wall ÷ anchor"), ratio, QStringLiteral("×"),
                          QStringLiteral("≤ 1.0"), ratio <= 1.0);
    }
    if (as_built && unbounded) {
        const double ratio = as_built->self_rss() / unbounded->self_rss();
        report.add_target(QStringLiteral("as built: peak RSS ÷ unbounded pool"), ratio, QStringLiteral("×"),
                          QStringLiteral("≤ 0.40"), ratio <= 0.40);
    }
    return report.publish() ? 0 : 1;
}
