// A large folder and arriving thumbnails in the real main window: time to list and paint, and the longest event-loop stall.
#include "bench_report.h"
#include "bench_start.h"
#include "cv_frame_grabber.h"
#include "exposed_main_window.h"
#include "fixture_clips.h"
#include "globals.h"
#include "machine_info.h"
#include "sandbox.h"
#include "startup.h"
#include "stall_meter.h"
#include "thumb_provider.h"
#include "thumb_provider_probe.h"
#include "timed_application.h"
#include "video_list_model.h"
#include "video_list_view.h"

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
#include <QWheelEvent>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr char RESULT_TAG[] = "RESULT ";
constexpr int LISTED_FILES = 10000;
constexpr int ARRIVING = 200;
constexpr int WHEEL_NOTCHES = 200;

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

// Qt's own messages are counted and kept off standard error, so whatever
// still reaches it comes from below Qt (OpenCV, its back ends, FFmpeg).
int qt_messages = 0;

void count_qt_message(QtMsgType, const QMessageLogContext &, const QString &)
{
    ++qt_messages;
}

TimedApplication *timed_app()
{
    return static_cast<TimedApplication *>(QCoreApplication::instance());
}

// The longest stall since the meter was last reset, and the longest single
// event the GUI thread handled meanwhile; both start again from here.
void add_stall(QJsonObject &result, const QString &prefix, StallMeter &meter)
{
    result.insert(prefix + QStringLiteral("stall_ms"), meter.longest_stall_ms());
    result.insert(prefix + QStringLiteral("event_ms"), timed_app()->longest_event_ms());
    result.insert(prefix + QStringLiteral("event"), timed_app()->longest_event());
    meter.reset();
    timed_app()->reset();
}

void print_result(QJsonObject result)
{
    result.insert(QStringLiteral("qt_messages"), qt_messages);
    std::printf("%s%s\n", RESULT_TAG, QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// ---- children: one scenario each, in a fresh process ----

struct Window
{
    ExposedMainWindow window{frame_writers()};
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
    timed_app()->reset();
    clock.start();
    w.window.set_root(folder);
    if (w.rows() >= expected)
        listed_s = clock.nsecsElapsed() / 1e9;
    const bool done = spin_until([&] { return listed_s >= 0 && painted_s >= 0; }, 120000);
    // The paint that shows the last rows may come after they are listed.
    spin_until([] { return false; }, 300);
    w.watch.after_paint = nullptr;
    QJsonObject result{{QStringLiteral("ok"), done},
                       {QStringLiteral("listed_s"), listed_s},
                       {QStringLiteral("first_paint_s"), painted_s},
                       {QStringLiteral("rows"), w.rows()}};
    add_stall(result, QString(), meter);
    return result;
}

int child_listing(const QString &folder)
{
    Window w;
    StallMeter meter;
    QJsonObject result = open_folder(w, folder, LISTED_FILES, meter);
    // The visible items' tasks fail on these files (no video in them) and
    // their placeholders arrive: keep measuring for a while.
    spin_until([] { return false; }, 3000);
    add_stall(result, QStringLiteral("settle_"), meter);
    int requested = 0;
    for (const QString &path : w.row_paths())
        requested += ThumbProviderProbe::state_of(*w.window.thumb_provider, path) != ThumbProviderProbe::State::Unseen;
    result.insert(QStringLiteral("requested"), requested);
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
    QElapsedTimer clock;
    clock.start();
    int answered_at_once = 0;
    for (const QString &path : w.row_paths())
        answered_at_once += w.window.thumb_provider->get(path).kind == ThumbProvider::Answer::Kind::Pixmap;
    const bool all = spin_until([&] { return arrived.size() + answered_at_once >= ARRIVING; }, 600000);
    result.insert(QStringLiteral("arrivals_ok"), all);
    result.insert(QStringLiteral("arrived"), int(arrived.size()));
    result.insert(QStringLiteral("arrival_s"), clock.nsecsElapsed() / 1e9);
    result.insert(QStringLiteral("arrival_stalls_over_50ms"), meter.stalls_over(50));
    add_stall(result, QStringLiteral("arrival_"), meter);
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
    result.insert(QStringLiteral("scroll_paints"), w.watch.paints - paints_before);
    add_stall(result, QStringLiteral("scroll_"), meter);
    int remembered = 0;
    for (const QString &path : w.row_paths())
        remembered +=
            ThumbProviderProbe::state_of(*w.window.thumb_provider, path) == ThumbProviderProbe::State::Remembered;
    result.insert(QStringLiteral("remembered"), remembered);
    print_result(result);
    return 0;
}

// Wheel notches through the large folder, one every 16 ms as a fast spin
// gives them, from the top: the pixels a notch moves, and the stalls while
// the grid scrolls and asks for the thumbnails that come into view.
int child_wheel(const QString &folder)
{
    Window w;
    StallMeter meter;
    QJsonObject result = open_folder(w, folder, LISTED_FILES, meter);
    QWidget *viewport = w.window.video_view->viewport();
    QScrollBar *bar = w.window.video_view->verticalScrollBar();
    const int start = bar->value();
    int notches = 0;
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, &w.window, [&] {
        const QPoint at = viewport->rect().center();
        QWheelEvent notch(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &notch);
        ++notches;
    });
    step.start(16);
    spin_until([&] { return notches >= WHEEL_NOTCHES || bar->value() >= bar->maximum(); }, 60000);
    step.stop();
    spin_until([] { return false; }, 300);
    result.insert(QStringLiteral("notches"), notches);
    result.insert(QStringLiteral("px_per_notch"), notches > 0 ? double(bar->value() - start) / notches : -1.0);
    result.insert(QStringLiteral("row_px"), w.window.video_view->gridSize().height());
    add_stall(result, QStringLiteral("wheel_"), meter);
    print_result(result);
    return 0;
}

// The window idle on the folder while other processes keep every core busy:
// what the machine alone does to the event loop.
int child_control(const QString &folder)
{
    Window w;
    StallMeter meter;
    QJsonObject result = open_folder(w, folder, ARRIVING, meter);
    QProcess burner;
    const int threads = 4 * int(std::thread::hardware_concurrency());
    burner.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--burn"), QString::number(threads)});
    burner.waitForStarted(-1);
    spin_until([] { return false; }, 500);
    meter.reset();
    timed_app()->reset();
    spin_until([] { return false; }, 5000);
    result.insert(QStringLiteral("burn_threads"), threads);
    add_stall(result, QStringLiteral("control_"), meter);
    burner.kill();
    burner.waitForFinished(-1);
    print_result(result);
    return 0;
}

// Busy threads and nothing else, until killed.
int burn(int threads)
{
    std::atomic<bool> spinning{true};
    std::vector<std::thread> burners;
    for (int i = 0; i < threads; ++i)
        burners.emplace_back([&spinning] {
            volatile unsigned long spin = 0;
            while (spinning.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
    for (std::thread &burner : burners)
        burner.join();
    return 0;
}

int run_child(int argc, char *argv[])
{
    qInstallMessageHandler(count_qt_message);
    if (!BenchStart::process_state())
        return 2;
    TimedApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("child"), QString(), QStringLiteral("scenario")},
                       {QStringLiteral("folder"), QString(), QStringLiteral("folder")},
                       {QStringLiteral("writer"), QString(), QStringLiteral("w")},
                       {QStringLiteral("capture-limit"), QString(), QStringLiteral("n"), QStringLiteral("-1")},
                       {QStringLiteral("give-back"), QString(), QStringLiteral("n"), QStringLiteral("-1")}});
    parser.process(app);
    if (parser.value(QStringLiteral("writer")) == QLatin1String("ffmpeg"))
        HAS_OPENCV = false;
    if (const int limit = parser.value(QStringLiteral("capture-limit")).toInt(); limit >= 0)
        CvFrameGrabber::set_capture_limit(limit);
    if (const int give_back = parser.value(QStringLiteral("give-back")).toInt(); give_back >= 0)
        CvFrameGrabber::set_give_back_memory(give_back == 1);
    const QString scenario = parser.value(QStringLiteral("child"));
    const QString folder = parser.value(QStringLiteral("folder"));
    if (scenario == QLatin1String("listing"))
        return child_listing(folder);
    if (scenario == QLatin1String("arrivals"))
        return child_arrivals(folder);
    if (scenario == QLatin1String("control"))
        return child_control(folder);
    if (scenario == QLatin1String("wheel"))
        return child_wheel(folder);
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
    std::fprintf(stderr, "scenario: %s (%s)\n", qPrintable(scenario), qPrintable(writer));
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), scenario, QStringLiteral("--folder"), folder, QStringLiteral("--writer"), writer});
    if (!child.waitForStarted(-1) || !child.waitForFinished(-1))
        return {};
    const QByteArray errors = child.readAllStandardError();
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith(RESULT_TAG))
            continue;
        QJsonObject result = QJsonDocument::fromJson(line.mid(int(sizeof RESULT_TAG) - 1)).object();
        result.insert(QStringLiteral("stderr_bytes"), int(errors.size()));
        result.insert(QStringLiteral("stderr_first_line"), QString::fromLocal8Bit(errors.left(200).split('\n').first()));
        return result;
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
        if (qstrcmp(argv[i], "--burn") == 0 && i + 1 < argc)
            return burn(QByteArray(argv[i + 1]).toInt());
    }
    if (!BenchStart::sandboxed())
        return 2;
    QApplication app(argc, argv);
    const MachineInfo machine = MachineInfo::announce();

    const QString sparse = FixtureClips::sparse_folder(LISTED_FILES);
    const QString linked = FixtureClips::linked_folder(ARRIVING);
    FixtureClips::warm(FixtureClips::generation_set());

    const QJsonObject listing = run_scenario(QStringLiteral("listing"), sparse,
                                             Sandbox::make_folder(QStringLiteral("home-listing")), QStringLiteral("as-built"));
    const QJsonObject wheel = run_scenario(QStringLiteral("wheel"), sparse,
                                           Sandbox::make_folder(QStringLiteral("home-wheel")), QStringLiteral("as-built"));
    QList<QPair<QString, QString>> writers;
    if (HAS_OPENCV)
        writers << qMakePair(QStringLiteral("opencv"), QStringLiteral("OpenCV writer"));
    writers << qMakePair(QStringLiteral("ffmpeg"), QStringLiteral("ffmpeg writer (OpenCV off)"));
    const QJsonObject control = run_scenario(QStringLiteral("control"), linked,
                                             Sandbox::make_folder(QStringLiteral("home-control")), QStringLiteral("as-built"));
    QList<QJsonObject> arrivals, reopens;
    for (const auto &writer : writers) {
        const QString home = Sandbox::make_folder(QStringLiteral("home-") + writer.first);
        arrivals << run_scenario(QStringLiteral("arrivals"), linked, home, writer.first);
        reopens << run_scenario(QStringLiteral("reopen"), linked, home, writer.first);
    }

    BenchReport report(QStringLiteral("folder"), QStringLiteral("Large folder and arriving thumbnails in the main window"),
                       machine);
    const int time_table = report.add_table(
        QStringLiteral("Times"),
        {{QStringLiteral("scenario"), QStringLiteral("scenario")},
         {QStringLiteral("count"), QStringLiteral("rows / thumbnails")},
         {QStringLiteral("listed_s"), QStringLiteral("all rows listed s"), 3},
         {QStringLiteral("first_paint_s"), QStringLiteral("first paint with rows s"), 3},
         {QStringLiteral("arrival_s"), QStringLiteral("all thumbnails arrived s"), 2}});
    report.add_row(time_table, {QStringLiteral("folder of %1 video files (sparse, no video inside)").arg(LISTED_FILES),
                                listing.value(QStringLiteral("rows")).toInt(), value(listing, "listed_s"),
                                value(listing, "first_paint_s"), QVariant()});
    for (qsizetype i = 0; i < writers.size(); ++i) {
        report.add_row(time_table, {QStringLiteral("%1 thumbnails of 1080p clips arriving, %2")
                                        .arg(ARRIVING)
                                        .arg(writers.at(i).second),
                                    arrivals.at(i).value(QStringLiteral("arrived")).toInt(), value(arrivals.at(i), "listed_s"),
                                    value(arrivals.at(i), "first_paint_s"), value(arrivals.at(i), "arrival_s")});
        report.add_row(time_table, {QStringLiteral("next run, entries of the %1 on disk").arg(writers.at(i).second),
                                    reopens.at(i).value(QStringLiteral("remembered")).toInt(),
                                    value(reopens.at(i), "listed_s"), value(reopens.at(i), "first_paint_s"), QVariant()});
    }

    const int stall_table = report.add_table(
        QStringLiteral("Event-loop stalls (lateness of a 1 ms precise timer on the GUI thread)"),
        {{QStringLiteral("phase"), QStringLiteral("phase")},
         {QStringLiteral("stall_ms"), QStringLiteral("longest stall ms"), 1},
         {QStringLiteral("event_ms"), QStringLiteral("longest single event ms"), 1},
         {QStringLiteral("event"), QStringLiteral("that event")}});
    const auto stall_row = [&](const QString &phase, const QJsonObject &result, const QString &prefix) {
        report.add_row(stall_table, {phase, result.value(prefix + QStringLiteral("stall_ms")).toDouble(-1),
                                     result.value(prefix + QStringLiteral("event_ms")).toDouble(-1),
                                     result.value(prefix + QStringLiteral("event")).toString()});
    };
    stall_row(QStringLiteral("listing %1 files until the first paint").arg(LISTED_FILES), listing, QString());
    stall_row(QStringLiteral("the 3 s after (placeholders of the visible items arrive)"), listing,
              QStringLiteral("settle_"));
    for (qsizetype i = 0; i < writers.size(); ++i) {
        stall_row(QStringLiteral("%1 arriving, %2").arg(ARRIVING).arg(writers.at(i).second), arrivals.at(i),
                  QStringLiteral("arrival_"));
        stall_row(QStringLiteral("next run, %1 entries: opening the folder").arg(writers.at(i).second), reopens.at(i),
                  QString());
        stall_row(QStringLiteral("next run, %1 entries: scrolling through, a page every 100 ms").arg(writers.at(i).second),
                  reopens.at(i), QStringLiteral("scroll_"));
    }
    stall_row(QStringLiteral("wheel through %1 files: %2 notches, %3 px each (rows %4 px)")
                  .arg(LISTED_FILES)
                  .arg(wheel.value(QStringLiteral("notches")).toInt())
                  .arg(value(wheel, "px_per_notch"), 0, 'f', 0)
                  .arg(wheel.value(QStringLiteral("row_px")).toInt()),
              wheel, QStringLiteral("wheel_"));
    stall_row(QStringLiteral("control: window idle, %1 busy threads in another process")
                  .arg(control.value(QStringLiteral("burn_threads")).toInt()),
              control, QStringLiteral("control_"));
    report.add_note(stall_table,
                    QStringLiteral("\"Longest single event\": the longest the GUI thread spent on one event of its "
                                   "loop (and what it sent on inside it). A stall much longer than every event is time "
                                   "the thread did not get the CPU."));

    const int silence_table = report.add_table(
        QStringLiteral("Standard error of the program (Qt's own messages held back and counted)"),
        {{QStringLiteral("scenario"), QStringLiteral("scenario")},
         {QStringLiteral("stderr_bytes"), QStringLiteral("bytes from below Qt")},
         {QStringLiteral("stderr_first_line"), QStringLiteral("first line")},
         {QStringLiteral("qt_messages"), QStringLiteral("Qt messages")}});
    QList<QPair<QString, QJsonObject>> all{{QStringLiteral("listing %1 files").arg(LISTED_FILES), listing},
                                           {QStringLiteral("wheel through %1 files").arg(LISTED_FILES), wheel},
                                           {QStringLiteral("control"), control}};
    for (qsizetype i = 0; i < writers.size(); ++i) {
        all.append({QStringLiteral("arrivals, %1").arg(writers.at(i).second), arrivals.at(i)});
        all.append({QStringLiteral("next run, %1 entries").arg(writers.at(i).second), reopens.at(i)});
    }
    int stray_bytes = 0;
    for (const auto &[name, result] : all) {
        stray_bytes += result.value(QStringLiteral("stderr_bytes")).toInt();
        report.add_row(silence_table, {name, result.value(QStringLiteral("stderr_bytes")).toInt(),
                                       result.value(QStringLiteral("stderr_first_line")).toString(),
                                       result.value(QStringLiteral("qt_messages")).toInt()});
    }

    double worst_arrival_stall = 0;
    for (const QJsonObject &a : arrivals)
        worst_arrival_stall = std::max(worst_arrival_stall, value(a, "arrival_stall_ms"));
    report.add_target(QStringLiteral("10,000 files: first paint"), value(listing, "first_paint_s"), QStringLiteral("s"),
                      QStringLiteral("≤ 1 s"), value(listing, "first_paint_s") >= 0 && value(listing, "first_paint_s") <= 1.0);
    const double listing_stall = std::max(value(listing, "stall_ms"), value(listing, "settle_stall_ms"));
    report.add_target(QStringLiteral("10,000 files: longest stall"), listing_stall, QStringLiteral("ms"),
                      QStringLiteral("≤ 100 ms"), listing_stall <= 100.0);
    report.add_target(QStringLiteral("wheel through 10,000 files: longest stall"), value(wheel, "wheel_stall_ms"),
                      QStringLiteral("ms"), QStringLiteral("≤ 50 ms"),
                      value(wheel, "wheel_stall_ms") >= 0 && value(wheel, "wheel_stall_ms") <= 50.0);
    report.add_target(QStringLiteral("%1 arriving: longest stall").arg(ARRIVING), worst_arrival_stall,
                      QStringLiteral("ms"), QStringLiteral("≤ 50 ms"), worst_arrival_stall <= 50.0);
    report.add_target(QStringLiteral("silence: bytes on standard error from below Qt"), stray_bytes, QString(),
                      QStringLiteral("0"), stray_bytes == 0);
    return report.publish() ? 0 : 1;
}
