// Child of bench_folder.py: one scenario in the real main window, its times to list and paint and its event-loop stalls.
#include "bench_start.h"
#include "exposed_main_window.h"
#include "stall_meter.h"
#include "startup.h"
#include "thumb_provider.h"
#include "timed_application.h"
#include "video_list_model.h"
#include "video_list_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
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

constexpr int WHEEL_NOTCHES = 200;


// Counts the grid's paints and tells when one has finished.
class PaintWatch : public QObject
{
public:
    // An item view draws on its viewport, so the paint events arrive there and not at the view
    // itself.
    explicit PaintWatch(QWidget *viewport) { viewport->installEventFilter(this); }

    // May be empty; paints are then only counted.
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
        // False lets the event go on to the viewport. True would swallow the paint and the grid
        // would stay blank.
        return false;
    }
};

// The rows the grid shows once the folder is listed: its videos.
int videos_in(const QString &folder)
{
    return int(QDir(folder).entryList({QStringLiteral("*.mp4")}, QDir::Files).size());
}

// Keeps the event loop running until done() holds, and gives false when the time runs out first.
// The condition is tested before the clock, so one that already holds returns true without
// handling an event. A condition that is false throughout makes this a timed wait with a live
// event loop, as the 300 ms and 3 s waits below use it.
bool spin_until(const std::function<bool()> &done, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        // Comes back when nothing is pending or after about 5 ms, so the condition is soon asked
        // again. The limit is tested between events: a single long one still runs to its end.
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
    // The cast holds only in a child, where run_child() made a TimedApplication. The parent runs a
    // plain QApplication and must not call this.
    return static_cast<TimedApplication *>(QCoreApplication::instance());
}

// The longest stall since the meter was last reset, and the longest single
// event the GUI thread handled meanwhile; both start again from here.
void add_stall(QJsonObject &result, const QString &prefix, StallMeter &meter)
{
    // The prefix names the phase: "settle_" gives settle_stall_ms, settle_event_ms and
    // settle_event, an empty one just stall_ms and so on. main() reads the figures back under the
    // same names.
    result.insert(prefix + QStringLiteral("stall_ms"), meter.longest_stall_ms());
    result.insert(prefix + QStringLiteral("event_ms"), timed_app()->longest_event_ms());
    result.insert(prefix + QStringLiteral("event"), timed_app()->longest_event());
    // Without both resets a long stall from opening the folder would show up again as the figure
    // of the next phase.
    meter.reset();
    timed_app()->reset();
}

void print_result(QJsonObject result)
{
    result.insert(QStringLiteral("qt_messages"), qt_messages);
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

struct Window
{
    ExposedMainWindow window{frame_writers()};
    PaintWatch watch{window.video_view->viewport()};

    // Shows the window and handles what that brings before a scenario starts its clocks, so
    // creating and exposing it is not in the figures. When it is never exposed the run still goes
    // on, and the message adds to the bytes the parent counts on standard error.
    Window()
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            std::fprintf(stderr, "the window was never exposed\n");
        QCoreApplication::processEvents();
    }
    // Counts below the index the view shows as its root, not below the model's top, so the number
    // follows set_root().
    int rows() { return window.video_model->rowCount(window.video_view->rootIndex()); }
    // Hands out plain paths, so the callers' loops hold no model indexes while they talk to the
    // thumbnail provider.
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
    // -1 means "not yet" and stays in the result when the moment never came; value() gives the
    // same -1 for a missing key.
    double listed_s = -1, painted_s = -1;
    w.watch.after_paint = [&] {
        // A paint of the still empty grid doesn't count, and later paints find the time already
        // set.
        if (painted_s < 0 && w.rows() > 0)
            painted_s = clock.nsecsElapsed() / 1e9;
    };
    QObject::connect(w.window.video_model.get(), &QAbstractItemModel::rowsInserted, &w.window, [&] {
        // Rows may come in several batches, so the total is tested and not the size of one batch.
        // With 10000 expected, batches that bring the total to 4000 and 9000 pass unrecorded; the
        // one that reaches 10000 sets the time.
        if (listed_s < 0 && w.rows() >= expected)
            listed_s = clock.nsecsElapsed() / 1e9;
    });
    // Meter, event timing and clock start directly before set_root(), with both callbacks in
    // place, so the work done inside that call is measured too.
    meter.start();
    timed_app()->reset();
    clock.start();
    w.window.set_root(folder);
    // Covers rows that are already there when set_root() returns: no further insertion need follow
    // to set the time.
    if (w.rows() >= expected)
        listed_s = clock.nsecsElapsed() / 1e9;
    // Gives up after 120 s. "ok" is then false and the missing time stays -1, while the other
    // figures are still reported.
    const bool done = spin_until([&] { return listed_s >= 0 && painted_s >= 0; }, 120000);
    // The paint that shows the last rows may come after they are listed.
    spin_until([] { return false; }, 300);
    // The callback refers to locals of this function, so paints after the return must not start
    // it.
    w.watch.after_paint = nullptr;
    QJsonObject result{{QStringLiteral("ok"), done},
                       {QStringLiteral("listed_s"), listed_s},
                       {QStringLiteral("first_paint_s"), painted_s},
                       {QStringLiteral("rows"), w.rows()}};
    add_stall(result, QString(), meter);
    return result;
}

void listing(Window &, StallMeter &meter, QJsonObject &result)
{
    // The visible items' tasks fail on these files (no video in them) and
    // their placeholders arrive: keep measuring for a while.
    spin_until([] { return false; }, 3000);
    add_stall(result, QStringLiteral("settle_"), meter);
}

// Every video of the folder asked for, as scrolling through it would, then
// the results arriving while the grid shows the folder.
void arrivals(Window &w, StallMeter &meter, QJsonObject &result)
{
    QSet<QString> arrived;
    QObject::connect(w.window.thumb_provider.get(), &ThumbProvider::changed, &w.window,
                     [&](const QString &path) { arrived.insert(path); });
    QElapsedTimer clock;
    clock.start();
    int answered_at_once = 0;
    for (const QString &path : w.row_paths())
        answered_at_once += w.window.thumb_provider->get(path).kind == ThumbProvider::Answer::Kind::Pixmap;
    const bool all = spin_until([&] { return arrived.size() + answered_at_once >= w.rows(); }, 600000);
    result.insert(QStringLiteral("arrivals_ok"), all);
    result.insert(QStringLiteral("arrived"), int(arrived.size()));
    result.insert(QStringLiteral("arrival_s"), clock.nsecsElapsed() / 1e9);
    result.insert(QStringLiteral("arrival_stalls_over_50ms"), meter.stalls_over(50));
    add_stall(result, QStringLiteral("arrival_"), meter);
}

// The folder again in a new run, its entries on disk: the first paint and
// scrolling through it load entries on the GUI thread.
void reopen(Window &w, StallMeter &meter, QJsonObject &result)
{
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
    // Scrolled through, every thumbnail is in memory: each answer a pixmap.
    int remembered = 0;
    for (const QString &path : w.row_paths())
        remembered += w.window.thumb_provider->get(path).kind == ThumbProvider::Answer::Kind::Pixmap;
    result.insert(QStringLiteral("remembered"), remembered);
}

// Wheel notches through the large folder, one every 16 ms as a fast spin
// gives them, from the top: the pixels a notch moves, and the stalls while
// the grid scrolls and asks for the thumbnails that come into view.
void wheel(Window &w, StallMeter &meter, QJsonObject &result)
{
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
}

// The window idle on the folder while other processes keep every core busy:
// what the machine alone does to the event loop.
void control(Window &, StallMeter &meter, QJsonObject &result)
{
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
}

// A scenario: what it does in the window once the folder is listed and
// painted, and the figures it adds to the result.
using Scenario = void (*)(Window &w, StallMeter &meter, QJsonObject &result);

int run(const QString &folder, Scenario scenario)
{
    Window w;
    StallMeter meter;
    QJsonObject result = open_folder(w, folder, videos_in(folder), meter);
    scenario(w, meter, result);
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
            // Volatile makes each addition a real memory access, so the compiler can't reduce the
            // loop's work to nothing.
            volatile unsigned long spin = 0;
            while (spinning.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
    for (std::thread &burner : burners)
        burner.join();
    return 0;
}

} // namespace

// Arguments: SCENARIO FOLDER (listing, arrivals, reopen, control, wheel), or --burn THREADS.
int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--burn") == 0)
        return burn(QByteArray(argv[2]).toInt());
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_folder listing|arrivals|reopen|control|wheel FOLDER\n");
        return 2;
    }
    qInstallMessageHandler(count_qt_message);
    if (!BenchStart::process_state())
        return 2;
    TimedApplication app(argc, argv);
    const QString scenario = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    if (scenario == QLatin1String("listing"))
        return run(folder, listing);
    if (scenario == QLatin1String("arrivals"))
        return run(folder, arrivals);
    if (scenario == QLatin1String("control"))
        return run(folder, control);
    if (scenario == QLatin1String("wheel"))
        return run(folder, wheel);
    return run(folder, reopen);
}
