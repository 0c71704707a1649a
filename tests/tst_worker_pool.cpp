// The program's side of the decoding workers against a fake worker that misbehaves on request. Main thread; grabs on their own threads where they overlap.
#include "sandbox.h"
#include "test_main.h"
#include "worker_pool.h"

#include <QFile>
#include <QHash>
#include <QTest>

#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <vector>

using Status = WorkerPool::Status;
using namespace std::chrono_literals;

namespace {

constexpr long long MIB = 1LL << 20;
constexpr long long MEMORY_BOUND = 512 * MIB;

// Short deadlines: the fake answers at once or never.
WorkerProcess::Limits test_limits()
{
    WorkerProcess::Limits limits;
    limits.memory_bytes = MEMORY_BOUND;
    limits.start = 5000ms;
    limits.open = 1500ms;
    limits.decode = 1500ms;
    return limits;
}

QString video(const QString &folder, const QString &name, const QByteArray &behaviour)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(behaviour) != behaviour.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The fake's log: one event per line, its words split.
QList<QStringList> events(const QString &log)
{
    QFile file(log);
    QList<QStringList> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line).split(QLatin1Char(' ')));
    }
    return lines;
}

QList<QStringList> events_of(const QString &log, const QString &kind)
{
    QList<QStringList> found;
    for (const QStringList &event : events(log)) {
        if (event.first() == kind)
            found.append(event);
    }
    return found;
}

bool process_gone(const QString &pid)
{
    return ::kill(pid.toInt(), 0) != 0 && errno == ESRCH;
}

} // namespace

class TestWorkerPool : public QObject
{
    Q_OBJECT

    QString folder;
    QString log;

    std::unique_ptr<WorkerPool> pool(const QString &program = QStringLiteral(FAKE_WORKER), long long budget = 0)
    {
        return std::make_unique<WorkerPool>(program, test_limits(), budget);
    }

private slots:
    void init()
    {
        folder = Sandbox::make_folder(QString::fromLatin1(QTest::currentTestFunction())
                                      + QString::fromLatin1(QTest::currentDataTag()));
        log = folder + QStringLiteral("/worker.log");
        qputenv("FAKE_WORKER_LOG", QFile::encodeName(log));
        qunsetenv("FAKE_WORKER_HELLO");
    }

    // A worker that misbehaves costs its own video and nothing else: the
    // next video is served, by the same worker where the first ended well,
    // else by a fresh one, and a killed worker is gone, not left behind.
    void misbehaving_worker_costs_only_its_video_data()
    {
        QTest::addColumn<QByteArray>("behaviour");
        QTest::addColumn<Status>("expected");
        QTest::addColumn<bool>("killed");
        QTest::newRow("unreadable") << QByteArray("unreadable") << Status::Unreadable << false;
        QTest::newRow("dies while opening") << QByteArray("die-open") << Status::Failed << true;
        QTest::newRow("dies while decoding") << QByteArray("die-decode") << Status::Failed << true;
        QTest::newRow("no cost in time") << QByteArray("hang-open") << Status::Failed << true;
        QTest::newRow("no picture in time") << QByteArray("hang-decode") << Status::Failed << true;
        QTest::newRow("reply beyond any body") << QByteArray("oversized") << Status::Failed << true;
        QTest::newRow("picture beyond the box") << QByteArray("wrong-size") << Status::Failed << true;
        QTest::newRow("picture cut short") << QByteArray("short") << Status::Failed << true;
        QTest::newRow("picture without go") << QByteArray("early") << Status::Failed << true;
    }
    void misbehaving_worker_costs_only_its_video()
    {
        QFETCH(QByteArray, behaviour);
        QFETCH(Status, expected);
        QFETCH(bool, killed);
        const std::unique_ptr<WorkerPool> workers = pool();
        QImage picture;
        QCOMPARE(workers->grab(video(folder, QStringLiteral("bad.mp4"), behaviour), 3.0, QSize(256, 144), {},
                               &picture),
                 expected);
        QVERIFY(picture.isNull());
        const QList<QStringList> first = events_of(log, QStringLiteral("start"));
        QCOMPARE(first.size(), 1);
        QCOMPARE(process_gone(first[0][1]), killed);

        QCOMPARE(workers->grab(video(folder, QStringLiteral("good.mp4"), "ok"), 3.0, QSize(256, 144), {}, &picture),
                 Status::Ok);
        QCOMPARE(picture.size(), QSize(256, 144));
        QCOMPARE(picture.format(), QImage::Format_RGB888);
        QCOMPARE(picture.pixel(10, 10), qRgb(0x40, 0x40, 0x40));
        const QList<QStringList> starts = events_of(log, QStringLiteral("start"));
        QCOMPARE(starts.size(), killed ? 2 : 1);
        // Each video was asked for once.
        const QList<QStringList> grabs = events_of(log, QStringLiteral("grab"));
        QCOMPARE(grabs.size(), 2);
        QCOMPARE(grabs[0][2], QStringLiteral("bad.mp4"));
        QCOMPARE(grabs[1][2], QStringLiteral("good.mp4"));
        QCOMPARE(workers->workers(), 1);
    }

    // The worker gets its connection and the null device, nothing else of
    // ours; its memory is bounded, it goes first under memory pressure, and
    // it is told the budget.
    void worker_is_bounded_and_given_nothing_else()
    {
        const std::unique_ptr<WorkerPool> workers = pool(QStringLiteral(FAKE_WORKER), 96 * MIB);
        // A descriptor of ours that would leak into a child made carelessly.
        QFile held(video(folder, QStringLiteral("held"), "x"));
        QVERIFY(held.open(QIODevice::ReadOnly));
        QImage picture;
        QCOMPARE(workers->grab(video(folder, QStringLiteral("a.mp4"), "ok"), 3.0, QSize(128, 72), {}, &picture),
                 Status::Ok);
        const QList<QStringList> starts = events_of(log, QStringLiteral("start"));
        QCOMPARE(starts.size(), 1);
        const QStringList start = starts.first();
        QCOMPARE(start.mid(2), (QStringList{QStringLiteral("fds=0,1,2"), QStringLiteral("oom=1000"),
                                            QStringLiteral("data=%1").arg(MEMORY_BOUND),
                                            QStringLiteral("args=--budget=%1").arg(96 * MIB)}));
    }

    // Only a regular file goes to a worker; a FIFO is not even waited on.
    void non_regular_file_is_not_handed_over()
    {
        const std::unique_ptr<WorkerPool> workers = pool();
        const QString fifo = folder + QStringLiteral("/pipe.mp4");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QImage picture;
        QCOMPARE(workers->grab(fifo, 3.0, QSize(256, 144), {}, &picture), Status::Unreadable);
        QCOMPARE(workers->grab(folder + QStringLiteral("/gone.mp4"), 3.0, QSize(256, 144), {}, &picture),
                 Status::Unreadable);
        QVERIFY(events(log).isEmpty());
    }

    // Without a worker that can decode, the ffmpeg command serves; a
    // program that cannot give one is not started for every video.
    void without_a_decoder_the_command_serves_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QByteArray>("hello");
        QTest::addColumn<int>("starts");
        QTest::newRow("no program") << QStringLiteral("/nonexistent/reeldeck_worker") << QByteArray() << 0;
        QTest::newRow("no decoder") << QStringLiteral(FAKE_WORKER) << QByteArray("none") << 1;
        QTest::newRow("another protocol") << QStringLiteral(FAKE_WORKER) << QByteArray("version") << 2;
    }
    void without_a_decoder_the_command_serves()
    {
        QFETCH(QString, program);
        QFETCH(QByteArray, hello);
        QFETCH(int, starts);
        if (!hello.isEmpty())
            qputenv("FAKE_WORKER_HELLO", hello);
        const std::unique_ptr<WorkerPool> workers = pool(program);
        QImage picture;
        for (int i = 0; i < 4; ++i) {
            const QString path = video(folder, QStringLiteral("v%1.mp4").arg(i), "ok");
            QCOMPARE(workers->grab(path, 3.0, QSize(256, 144), {}, &picture), Status::NoWorker);
        }
        QCOMPARE(events_of(log, QStringLiteral("start")).size(), starts);
        QVERIFY(events_of(log, QStringLiteral("grab")).isEmpty());
        QCOMPARE(workers->workers(), 0);
    }

    // Grabs decode side by side only while their costs fit the budget
    // together; each still gets its picture.
    void budget_bounds_the_grabs_that_decode_at_once()
    {
        const std::unique_ptr<WorkerPool> workers = pool(QStringLiteral(FAKE_WORKER), 5 * MIB);
        constexpr int GRABS = 4;
        std::vector<std::thread> threads;
        std::atomic<int> served{0};
        for (int i = 0; i < GRABS; ++i) {
            const QString path = video(folder, QStringLiteral("v%1.mp4").arg(i), "ok 2");
            threads.emplace_back([&workers, &served, path] {
                QImage picture;
                if (workers->grab(path, 3.0, QSize(256, 144), {}, &picture) == Status::Ok && !picture.isNull())
                    ++served;
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(served.load(), GRABS);
        int decoding = 0;
        int most = 0;
        for (const QStringList &event : events(log)) {
            if (event.first() == QLatin1String("go"))
                most = std::max(most, ++decoding);
            else if (event.first() == QLatin1String("end"))
                --decoding;
        }
        // 2 MiB each: two fit within 5, three do not.
        QVERIFY2(most <= 2, qPrintable(QStringLiteral("%1 decoded at once").arg(most)));
        QCOMPARE(events_of(log, QStringLiteral("grab")).size(), GRABS);
    }

    // An idle worker keeps its buffers and their booking: a grab that finds
    // no room beside them has idle workers let go, so the workers together
    // stay within the budget, and nothing waits for an idle one.
    void idle_workers_make_room()
    {
        const std::unique_ptr<WorkerPool> workers = pool(QStringLiteral(FAKE_WORKER), 3 * MIB);
        std::atomic<int> served{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            const QString path = video(folder, QStringLiteral("v%1.mp4").arg(i), "ok 2");
            threads.emplace_back([&workers, &served, path] {
                QImage picture;
                if (workers->grab(path, 3.0, QSize(256, 144), {}, &picture) == Status::Ok)
                    ++served;
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(served.load(), 2);
        // 2 MiB each within 3: one of them is kept.
        QCOMPARE(workers->workers(), 1);
        QImage picture;
        QCOMPARE(workers->grab(video(folder, QStringLiteral("v2.mp4"), "ok 2"), 3.0, QSize(256, 144), {}, &picture),
                 Status::Ok);
        QCOMPARE(workers->workers(), 1);
    }

    // A worker's next grab that its kept booking covers decodes at once in
    // those buffers, ahead of a grab waiting for room, but passes over it
    // once only: the waiting grab goes next.
    void kept_booking_passes_a_waiting_grab_once()
    {
        const std::unique_ptr<WorkerPool> workers = pool(QStringLiteral(FAKE_WORKER), 3 * MIB);
        std::atomic<int> served{0};
        std::thread first([&] {
            // Long enough for the other grab to be waiting for room when it ends.
            const char *const behaviours[] = {"ok 2 400", "ok 2", "ok 2"};
            for (int i = 0; i < 3; ++i) {
                QImage picture;
                const QString path = video(folder, QStringLiteral("v%1.mp4").arg(i), behaviours[i]);
                if (workers->grab(path, 3.0, QSize(256, 144), {}, &picture) == Status::Ok)
                    ++served;
            }
        });
        while (events_of(log, QStringLiteral("go")).isEmpty())
            std::this_thread::sleep_for(5ms);
        QImage picture;
        QCOMPARE(workers->grab(video(folder, QStringLiteral("w.mp4"), "ok 2"), 3.0, QSize(256, 144), {}, &picture),
                 Status::Ok);
        first.join();
        QCOMPARE(served.load(), 3);
        QStringList gone;
        for (const QStringList &event : events_of(log, QStringLiteral("go")))
            gone.append(event[1]);
        const QList<QStringList> grabs = events_of(log, QStringLiteral("grab"));
        QCOMPARE(grabs.size(), 4);
        QHash<QString, QStringList> grab_of; // by video: the worker, then "fresh" where asked
        for (const QStringList &grab : grabs)
            grab_of.insert(grab[2], QStringList({grab[1]}) + grab.mid(3));
        const QString kept = grab_of.value(QStringLiteral("v0.mp4")).value(0);
        const QString waited = grab_of.value(QStringLiteral("w.mp4")).value(0);
        QVERIFY(!waited.isEmpty() && waited != kept);
        QCOMPARE(gone, QStringList({kept, kept, waited, kept}));
        // The grab that waits its turn has the worker give its buffers back
        // before its cost, when their booking goes back; the one that went
        // ahead in them does not.
        QCOMPARE(grab_of.value(QStringLiteral("v1.mp4")), QStringList({kept}));
        QCOMPARE(grab_of.value(QStringLiteral("v2.mp4")), QStringList({kept, QStringLiteral("fresh")}));
    }

    // A stop ends a grab under way at once: its worker is killed, not
    // waited for.
    void stop_kills_the_worker_under_way()
    {
        const std::unique_ptr<WorkerPool> workers = pool();
        std::stop_source stop;
        std::thread stopper([this, &stop] {
            while (events_of(log, QStringLiteral("go")).isEmpty())
                std::this_thread::sleep_for(5ms);
            stop.request_stop();
        });
        QImage picture;
        const Status status =
            workers->grab(video(folder, QStringLiteral("a.mp4"), "hang-decode"), 3.0, QSize(256, 144),
                          stop.get_token(), &picture);
        stopper.join();
        QCOMPARE(status, Status::Stopped);
        const QList<QStringList> starts = events_of(log, QStringLiteral("start"));
        QCOMPARE(starts.size(), 1);
        QVERIFY(process_gone(starts[0][1]));
        QCOMPARE(workers->workers(), 0);
    }
};

REELDECK_TEST_MAIN(TestWorkerPool)
#include "tst_worker_pool.moc"
