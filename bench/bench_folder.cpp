// A large folder and arriving thumbnails in the real main window: time to list and paint, and the longest event-loop stall.
#include "app/globals.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "bench_report.h"
#include "fixture_clips.h"
#include "grid/video_list_model.h"
#include "grid/video_list_view.h"
#include "machine_info.h"
#include "sandbox.h"
#include "stall_meter.h"
#include "thumbs/thumb_provider.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

constexpr char RESULT_TAG[] = "RESULT ";
constexpr int LISTED_FILES = 10000;
constexpr int ARRIVING = 200;

// Counts the grid's paints and tells when one has finished.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget *viewport) { viewport->installEventFilter(this); }

    std::function<void()> after_paint;
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            // Runs once the paint event has been handled.
            if (after_paint)
                QTimer::singleShot(0, this, after_paint);
        }
        return false;
    }
};

bool spin_until(const std::function<bool()> &done, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void print_result(const QJsonObject &result)
{
    std::printf("%s%s\n", RESULT_TAG, QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// ---- children: one scenario each, in a fresh process ----

struct Window
{
    MainWindow window;
    PaintWatch watch{window.video_view->viewport()};

    Window()
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            std::fprintf(stderr, "the window was never exposed\n");
        QCoreApplication::processEvents();
    }
    int rows() { return window.video_model->rowCount(window.video_view->rootIndex()); }
    QStringList row_paths()
    {
        QStringList paths;
        const QModelIndex root = window.video_view->rootIndex();
        for (int row = 0; row < rows(); ++row)
            paths << window.video_model->filePath(window.video_model->index(row, 0, root));
        return paths;
    }
};

// Opens the folder; gives the seconds until every row was listed and until
// the grid had painted with rows, and the longest stall meanwhile.
QJsonObject open_folder(Window &w, const QString &folder, int expected, StallMeter &meter)
{
    QElapsedTimer clock;
    double listed_s = -1, painted_s = -1;
    w.watch.after_paint = [&] {
        if (painted_s < 0 && w.rows() > 0)
            painted_s = clock.nsecsElapsed() / 1e9;
    };
    QObject::connect(w.window.video_model.get(), &QAbstractItemModel::rowsInserted, &w.window, [&] {
        if (listed_s < 0 && w.rows() >= expected)
            listed_s = clock.nsecsElapsed() / 1e9;
    });
    meter.start();
    clock.start();
    w.window.set_root(folder);
    if (w.rows() >= expected)
        listed_s = clock.nsecsElapsed() / 1e9;
    const bool done = spin_until([&] { return listed_s >= 0 && painted_s >= 0; }, 120000);
    // The paint that shows the last rows may come after they are listed.
    spin_until([] { return false; }, 300);
    w.watch.after_paint = nullptr;
    return QJsonObject{{QStringLiteral("ok"), done},
                       {QStringLiteral("listed_s"), listed_s},
                       {QStringLiteral("first_paint_s"), painted_s},
                       {QStringLiteral("rows"), w.rows()},
                       {QStringLiteral("stall_ms"), meter.longest_stall_ms()}};
}

int child_listing(const QString &folder)
{
    Window w;
    StallMeter meter;
    QJsonObject result = open_folder(w, folder, LISTED_FILES, meter);
    // The visible items' tasks fail on these files (no video in them) and
    // their placeholders arrive: keep measuring for a while.
    meter.reset();
    spin_until([] { return false; }, 3000);
    result.insert(QStringLiteral("settle_stall_ms"), meter.longest_stall_ms());
    result.insert(QStringLiteral("requested"), int(w.window.thumb_provider->mem_cache.size()
                                                   + w.window.thumb_provider->pending.size()));
    print_result(result);
    return 0;
}

// Every video of the folder asked for, as scrolling through it would, then
// the results arriving while the grid shows the folder.
int child_arrivals(const QString &folder)
{
    Window w;
    StallMeter meter;
    QJsonObject result = open_folder(w, folder, ARRIVING, meter);
    QSet<QString> arrived;
    QObject::connect(w.window.thumb_provider.get(), &ThumbProvider::changed, &w.window,
                     [&](const QString &path) { arrived.insert(path); });
    meter.reset();
    QElapsedTimer clock;
    clock.start();
    int answered_at_once = 0;
    for (const QString &path : w.row_paths())
        answered_at_once += w.window.thumb_provider->get(path).kind == ThumbProvider::Answer::Kind::Pixmap;
    const bool all = spin_until([&] { return arrived.size() + answered_at_once >= ARRIVING; }, 600000);
    result.insert(QStringLiteral("arrivals_ok"), all);
    result.insert(QStringLiteral("arrived"), int(arrived.size()));
    result.insert(QStringLiteral("arrival_s"), clock.nsecsElapsed() / 1e9);
    result.insert(QStringLiteral("arrival_stall_ms"), meter.longest_stall_ms());
    result.insert(QStringLiteral("arrival_stalls_over_50ms"), meter.stalls_over(50));
    print_result(result);
    return 0;
}

// The folder again in a new run, its entries on disk: the first paint and
// scrolling through it load entries on the GUI thread.
int child_reopen(const QString &folder)
{
    Window w;
    StallMeter meter;
    QJsonObject result = open_folder(w, folder, ARRIVING, meter);
    meter.reset();
    QScrollBar *bar = w.window.video_view->verticalScrollBar();
    const int paints_before = w.watch.paints;
    QTimer step;
    bool at_end = false;
    QObject::connect(&step, &QTimer::timeout, &w.window, [&] {
        if (bar->value() >= bar->maximum())
            at_end = true;
        bar->setValue(bar->value() + bar->pageStep());
    });
    step.start(100);
    spin_until([&] { return at_end; }, 120000);
    spin_until([] { return false; }, 300);
    result.insert(QStringLiteral("scroll_stall_ms"), meter.longest_stall_ms());
    result.insert(QStringLiteral("scroll_paints"), w.watch.paints - paints_before);
    result.insert(QStringLiteral("remembered"), int(w.window.thumb_provider->mem_cache.size()));
    print_result(result);
    return 0;
}

int run_child(int argc, char *argv[])
{
    QString error;
    if (!init_process_state(&error)) {
        std::fprintf(stderr, "start-up failed: %s\n", qPrintable(error));
        return 2;
    }
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("child"), QString(), QStringLiteral("scenario")},
                       {QStringLiteral("folder"), QString(), QStringLiteral("folder")},
                       {QStringLiteral("writer"), QString(), QStringLiteral("w")}});
    parser.process(app);
    if (parser.value(QStringLiteral("writer")) == QLatin1String("ffmpeg"))
        HAS_OPENCV = false;
    const QString scenario = parser.value(QStringLiteral("child"));
    const QString folder = parser.value(QStringLiteral("folder"));
    if (scenario == QLatin1String("listing"))
        return child_listing(folder);
    if (scenario == QLatin1String("arrivals"))
        return child_arrivals(folder);
    return child_reopen(folder);
}

// ---- parent ----

QJsonObject run_scenario(const QString &scenario, const QString &folder, const QString &home, const QString &writer)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    child.setProcessEnvironment(environment);
    child.setStandardInputFile(QProcess::nullDevice());
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    std::fprintf(stderr, "scenario: %s (%s)\n", qPrintable(scenario), qPrintable(writer));
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), scenario, QStringLiteral("--folder"), folder, QStringLiteral("--writer"), writer});
    if (!child.waitForStarted(-1) || !child.waitForFinished(-1))
        return {};
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith(RESULT_TAG))
            return QJsonDocument::fromJson(line.mid(int(sizeof RESULT_TAG) - 1)).object();
    }
    return {};
}

double value(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toDouble(-1);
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
    QApplication app(argc, argv);
    const MachineInfo machine = MachineInfo::gather();
    std::printf("cores: %d\n", machine.cores);
    std::fflush(stdout);

    const QString sparse = FixtureClips::sparse_folder(LISTED_FILES);
    const QString linked = FixtureClips::linked_folder(ARRIVING);
    FixtureClips::warm(FixtureClips::generation_set());

    const QJsonObject listing = run_scenario(QStringLiteral("listing"), sparse,
                                             Sandbox::make_folder(QStringLiteral("home-listing")), QStringLiteral("as-built"));
    QList<QPair<QString, QString>> writers;
    if (HAS_OPENCV)
        writers << qMakePair(QStringLiteral("opencv"), QStringLiteral("OpenCV writer"));
    writers << qMakePair(QStringLiteral("ffmpeg"), QStringLiteral("ffmpeg writer (OpenCV off)"));
    QList<QJsonObject> arrivals, reopens;
    for (const auto &writer : writers) {
        const QString home = Sandbox::make_folder(QStringLiteral("home-") + writer.first);
        arrivals << run_scenario(QStringLiteral("arrivals"), linked, home, writer.first);
        reopens << run_scenario(QStringLiteral("reopen"), linked, home, writer.first);
    }

    BenchReport report(QStringLiteral("folder"), QStringLiteral("Large folder and arriving thumbnails in the main window"),
                       machine);
    const int list_table = report.add_table(
        QStringLiteral("A folder of %1 video files (sparse, no video inside)").arg(LISTED_FILES),
        {{QStringLiteral("rows"), QStringLiteral("rows listed")},
         {QStringLiteral("listed_s"), QStringLiteral("all rows listed s"), 3},
         {QStringLiteral("first_paint_s"), QStringLiteral("first paint with rows s"), 3},
         {QStringLiteral("stall_ms"), QStringLiteral("longest stall while listing ms"), 1},
         {QStringLiteral("settle_stall_ms"), QStringLiteral("longest stall, next 3 s ms"), 1},
         {QStringLiteral("requested"), QStringLiteral("thumbnails asked for")}});
    report.add_row(list_table, {listing.value(QStringLiteral("rows")).toInt(), value(listing, "listed_s"),
                                value(listing, "first_paint_s"), value(listing, "stall_ms"),
                                value(listing, "settle_stall_ms"), listing.value(QStringLiteral("requested")).toInt()});
    report.add_note(list_table, QStringLiteral("Stalls: lateness of a 1 ms precise timer on the GUI thread."));

    const int arrive_table = report.add_table(
        QStringLiteral("%1 thumbnails arriving (1080p clips), grid showing their folder").arg(ARRIVING),
        {{QStringLiteral("writer"), QStringLiteral("writer")},
         {QStringLiteral("arrived"), QStringLiteral("arrived")},
         {QStringLiteral("arrival_s"), QStringLiteral("all arrived s"), 2},
         {QStringLiteral("arrival_stall_ms"), QStringLiteral("longest stall ms"), 1},
         {QStringLiteral("arrival_stalls_over_50ms"), QStringLiteral("stalls over 50 ms")},
         {QStringLiteral("reopen_first_paint_s"), QStringLiteral("next run: first paint s"), 3},
         {QStringLiteral("reopen_stall_ms"), QStringLiteral("next run: longest stall, opening ms"), 1},
         {QStringLiteral("scroll_stall_ms"), QStringLiteral("next run: longest stall, scrolling through ms"), 1}});
    double worst_arrival_stall = 0;
    for (qsizetype i = 0; i < writers.size(); ++i) {
        const QJsonObject &a = arrivals.at(i);
        const QJsonObject &r = reopens.at(i);
        worst_arrival_stall = std::max(worst_arrival_stall, value(a, "arrival_stall_ms"));
        report.add_row(arrive_table, {writers.at(i).second, a.value(QStringLiteral("arrived")).toInt(),
                                      value(a, "arrival_s"), value(a, "arrival_stall_ms"),
                                      a.value(QStringLiteral("arrival_stalls_over_50ms")).toInt(),
                                      value(r, "first_paint_s"), value(r, "stall_ms"), value(r, "scroll_stall_ms")});
    }
    report.add_note(arrive_table, QStringLiteral("\"Next run\": a new process with the same cache opens the folder "
                                                 "(entries on disk, loaded on the GUI thread) and scrolls through it "
                                                 "a page every 100 ms."));

    report.add_target(QStringLiteral("10,000 files: first paint"), value(listing, "first_paint_s"), QStringLiteral("s"),
                      QStringLiteral("≤ 1 s"), value(listing, "first_paint_s") >= 0 && value(listing, "first_paint_s") <= 1.0);
    const double listing_stall = std::max(value(listing, "stall_ms"), value(listing, "settle_stall_ms"));
    report.add_target(QStringLiteral("10,000 files: longest stall"), listing_stall, QStringLiteral("ms"),
                      QStringLiteral("≤ 100 ms"), listing_stall <= 100.0);
    report.add_target(QStringLiteral("%1 arriving: longest stall").arg(ARRIVING), worst_arrival_stall,
                      QStringLiteral("ms"), QStringLiteral("≤ 50 ms"), worst_arrival_stall <= 50.0);
    return report.publish() ? 0 : 1;
}
