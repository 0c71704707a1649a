// The worker on the OpenCV module: which module files it takes, each step of its grab, its pictures, and the core count it answers OpenCV.
#include "avgrab_api.h"
#include "capture_cost.h"
#include "clip_factory.h"
#include "cvgrab_api.h"
#include "decoder_thread_override.h"
#include "grab_defaults.h"
#include "sandbox.h"
#include "test_main.h"
#include "worker_client.h"
#include "worker_protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

#include <dlfcn.h>
#include <unistd.h>

#include <thread>

namespace {

// Long enough for any row on a slow machine; only a worker that hangs meets it.
constexpr int HANG_MS = 120000;
const QSize THUMB(256, 144);

QString bin(const QString &name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// The fake module's colour, in every pixel of its frames.
bool fake_colour(const QImage &picture)
{
    return !picture.isNull() && picture.pixelColor(picture.width() / 2, picture.height() / 2) == QColor(200, 100, 50);
}

} // namespace

class TestCvWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void load_data();
    void load();
    void grab_steps_data();
    void grab_steps();
    void reads_rgb_frames();
    void rejected_file_leaves_the_worker_serving();
    void core_count_answered_only_inside_override();
    void thread_choice_data();
    void thread_choice();

private:
    // A folder holding a copy of the worker and, under the OpenCV module's
    // name, a copy of source, or junk bytes; the worker looks beside itself
    // alone. Its path.
    QString worker_with(const QString &name, const QString &source, const QByteArray &junk = {});
};

void TestCvWorker::initTestCase()
{
    QVERIFY(QFile::exists(bin(QStringLiteral("reeldeck_worker"))));
}

QString TestCvWorker::worker_with(const QString &name, const QString &source, const QByteArray &junk)
{
    const QString folder = Sandbox::make_folder(name);
    const QString worker = QDir(folder).filePath(QStringLiteral("reeldeck_worker"));
    QFile::copy(bin(QStringLiteral("reeldeck_worker")), worker);
    QFile::setPermissions(worker, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString module = QDir(folder).filePath(QStringLiteral(REELDECK_CVGRAB_FILE_NAME));
    if (!source.isEmpty())
        QFile::copy(source, module);
    else if (!junk.isEmpty())
        ClipFactory::write_bytes(module, junk);
    return worker;
}

void TestCvWorker::load_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("init_mode");
    QTest::addColumn<bool>("loads");

    QTest::newRow("no module file") << "absent" << QByteArray() << false;
    QTest::newRow("random bytes under the module's name") << "broken" << QByteArray() << false;
    QTest::newRow("a library without every function") << "partial" << QByteArray() << false;
    QTest::newRow("init reports failure") << "fake" << QByteArray("fail") << false;
    QTest::newRow("a module whose init succeeds") << "fake" << QByteArray() << true;
    QTest::newRow("beside a broken libav module") << "fake-after-junk" << QByteArray() << true;
#ifdef REELDECK_CVGRAB_BUILT
    QTest::newRow("the real module") << "real" << QByteArray() << true;
#endif
}

// The worker says which module it serves with; a module it refuses leaves
// it without a decoder, and it ends.
void TestCvWorker::load()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, init_mode);
    QFETCH(bool, loads);

    const QString name = QStringLiteral("load-%1-%2").arg(kind, QString::fromLatin1(init_mode));
    QString worker;
    if (kind == QLatin1String("absent")) {
        worker = worker_with(name, QString());
    } else if (kind == QLatin1String("broken")) {
        QByteArray junk(4096, '\0');
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(junk.data()), junk.size() / 4);
        worker = worker_with(name, QString(), junk);
    } else if (kind == QLatin1String("partial")) {
        worker = worker_with(name, bin(QStringLiteral("fake_cvgrab_partial.so")));
    } else if (kind == QLatin1String("real")) {
        worker = worker_with(name, bin(QStringLiteral(REELDECK_CVGRAB_FILE_NAME)));
    } else {
        worker = worker_with(name, bin(QStringLiteral("fake_cvgrab.so")));
        if (kind == QLatin1String("fake-after-junk"))
            ClipFactory::write_bytes(QFileInfo(worker).dir().filePath(QStringLiteral(REELDECK_AVGRAB_FILE_NAME)),
                                     QByteArray("not ELF"));
    }

    qputenv("FAKE_CVGRAB_INIT", init_mode);
    WorkerClient client(worker);
    const bool started = client.start();
    qunsetenv("FAKE_CVGRAB_INIT");
    QVERIFY(started);
    const WorkerClient::Hello hello = client.hello();
    QVERIFY(hello.received);
    QCOMPARE(hello.decoder, quint32(loads ? REELDECK_WORKER_OPENCV : REELDECK_WORKER_NO_DECODER));
    if (!loads) {
        QCOMPARE(client.wait_for_end(), 0);
        return;
    }
    const QString clip = ClipFactory::make(QDir(Sandbox::make_folder(name + QStringLiteral("-clip")))
                                               .filePath(QStringLiteral("a.mp4")));
    const WorkerClient::Outcome outcome = client.grab(clip, 3.0, THUMB, HANG_MS);
    QCOMPARE(outcome.end, WorkerClient::Outcome::End::Result);
    QCOMPARE(outcome.status, int(REELDECK_WORKER_OK));
    QCOMPARE(outcome.picture.size(), THUMB);
    QCOMPARE(fake_colour(outcome.picture), kind != QLatin1String("real"));
    client.close_connection();
    QCOMPARE(client.wait_for_end(), 0);
}

void TestCvWorker::grab_steps_data()
{
    QTest::addColumn<QByteArray>("open_mode");
    QTest::addColumn<QByteArray>("reads");
    QTest::addColumn<int>("status");

    QTest::newRow("a frame at the position") << QByteArray() << QByteArray("ok") << int(REELDECK_WORKER_OK);
    QTest::newRow("none at the position: the first")
        << QByteArray() << QByteArray("failed,ok") << int(REELDECK_WORKER_OK);
    QTest::newRow("no frame at all") << QByteArray() << QByteArray("failed,failed") << int(REELDECK_WORKER_UNREADABLE);
    QTest::newRow("an empty frame") << QByteArray() << QByteArray("empty") << int(REELDECK_WORKER_UNREADABLE);
    QTest::newRow("an error in OpenCV's read") << QByteArray() << QByteArray("error") << int(REELDECK_WORKER_ERROR);
    QTest::newRow("an error after a failed read")
        << QByteArray() << QByteArray("failed,error") << int(REELDECK_WORKER_ERROR);
    // Whatever stops the open, the ffmpeg command may try.
    QTest::newRow("not opened") << QByteArray("not_opened") << QByteArray() << int(REELDECK_WORKER_UNREADABLE);
    QTest::newRow("an error in the open") << QByteArray("error") << QByteArray() << int(REELDECK_WORKER_UNREADABLE);
}

// Each outcome of the module's calls becomes its status, a picture fitted
// within the size asked for OK alone; the same worker then serves again.
void TestCvWorker::grab_steps()
{
    QFETCH(QByteArray, open_mode);
    QFETCH(QByteArray, reads);
    QFETCH(int, status);

    static const QString worker = worker_with(QStringLiteral("steps"), bin(QStringLiteral("fake_cvgrab.so")));
    static const QString clip =
        ClipFactory::make(QDir(Sandbox::make_folder(QStringLiteral("steps-clip"))).filePath(QStringLiteral("a.mp4")));
    qputenv("FAKE_CVGRAB_OPEN", open_mode);
    qputenv("FAKE_CVGRAB_READS", reads);
    WorkerClient client(worker);
    const bool started = client.start();
    qunsetenv("FAKE_CVGRAB_OPEN");
    qunsetenv("FAKE_CVGRAB_READS");
    QVERIFY(started);
    QCOMPARE(client.hello().decoder, quint32(REELDECK_WORKER_OPENCV));

    const WorkerClient::Outcome outcome = client.grab(clip, 3.0, THUMB, HANG_MS);
    QCOMPARE(outcome.end, WorkerClient::Outcome::End::Result);
    QCOMPARE(outcome.status, status);
    // Only an open capture has a cost to tell.
    QCOMPARE(outcome.costed, open_mode.isEmpty());
    if (status == REELDECK_WORKER_OK) {
        QCOMPARE(outcome.picture.size(), THUMB);
        QVERIFY(fake_colour(outcome.picture));
    }
    // The modes hold for every open, so its next grab ends the same way.
    QCOMPARE(client.grab(clip, 3.0, THUMB, HANG_MS).status, status);
    client.close_connection();
    QCOMPARE(client.wait_for_end(), 0);
}

void TestCvWorker::reads_rgb_frames()
{
#ifndef REELDECK_CVGRAB_BUILT
    QSKIP("the OpenCV module is not part of this build (OpenCV was not found)");
#else
    const QString folder = Sandbox::make_folder(QStringLiteral("capture"));
    // A clip of one flat colour, so the channel order shows in every pixel.
    const QString clip = QDir(folder).filePath(QStringLiteral("red.mkv"));
    ClipFactory::make(clip, 1.0, QSize(320, 180),
                      {QStringLiteral("-vf"), QStringLiteral("drawbox=c=0xE03010:t=fill"), QStringLiteral("-c:v"),
                       QStringLiteral("ffv1")});
    const qint64 budget = qint64(reeldeck_default_decode_budget(2));
    WorkerClient client(worker_with(QStringLiteral("real-capture"), bin(QStringLiteral(REELDECK_CVGRAB_FILE_NAME))),
                        budget);
    QVERIFY(client.start());
    const WorkerClient::Hello hello = client.hello();
    QCOMPARE(hello.decoder, quint32(REELDECK_WORKER_OPENCV));

    for (int round = 0; round < 2; ++round) {
        const WorkerClient::Outcome outcome = client.grab(clip, 3.0, THUMB, HANG_MS);
        QCOMPARE(outcome.status, int(REELDECK_WORKER_OK));
        QCOMPARE(outcome.picture.format(), QImage::Format_RGB888);
        QCOMPARE(outcome.picture.size(), THUMB);
        const QColor pixel = outcome.picture.pixelColor(128, 72);
        QVERIFY2(qAbs(pixel.red() - 0xE0) <= 6 && qAbs(pixel.green() - 0x30) <= 6 && qAbs(pixel.blue() - 0x10) <= 6,
                 qPrintable(pixel.name()));
        // The module picks a capture's threads from the frame size it
        // opened last: none yet for the first.
        QVERIFY(outcome.costed);
        QCOMPARE(outcome.threads,
                 std::max(capture_cost::chosen_threads(hello.cores, budget, round == 0 ? 0 : 320 * 180), 1));
    }

    // A file that is no video is refused, and the worker goes on.
    const QString junk = ClipFactory::write_bytes(QDir(folder).filePath(QStringLiteral("junk.mp4")),
                                                  QByteArray(2000, 'x'));
    QCOMPARE(client.grab(junk, 3.0, THUMB, HANG_MS).status, int(REELDECK_WORKER_UNREADABLE));
    QCOMPARE(client.grab(clip, 3.0, THUMB, HANG_MS).status, int(REELDECK_WORKER_OK));
    client.close_connection();
    QCOMPARE(client.wait_for_end(), 0);
#endif
}

// A file that FFmpeg's back end rejects is not handed on to another back
// end, whose open could wait for ever: the worker answers at once and
// serves the next video.
void TestCvWorker::rejected_file_leaves_the_worker_serving()
{
#ifndef REELDECK_CVGRAB_BUILT
    QSKIP("the OpenCV module is not part of this build (OpenCV was not found)");
#else
    const QString folder = Sandbox::make_folder(QStringLiteral("rejected"));
    const QString clip = ClipFactory::make(QDir(folder).filePath(QStringLiteral("whole.mp4")), 2.0);
    QFile whole(clip);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    // Cut before its index, which the muxer writes at the end.
    const QString cut = ClipFactory::write_bytes(QDir(folder).filePath(QStringLiteral("cut.mp4")), whole.read(4000));
    WorkerClient client(worker_with(QStringLiteral("real-rejected"), bin(QStringLiteral(REELDECK_CVGRAB_FILE_NAME))));
    QVERIFY(client.start());
    QCOMPARE(client.hello().decoder, quint32(REELDECK_WORKER_OPENCV));
    const WorkerClient::Outcome rejected = client.grab(cut, 3.0, THUMB, 20000);
    QCOMPARE(rejected.end, WorkerClient::Outcome::End::Result);
    QCOMPARE(rejected.status, int(REELDECK_WORKER_UNREADABLE));
    QCOMPARE(client.grab(clip, 1.0, THUMB, HANG_MS).status, int(REELDECK_WORKER_OK));
    client.close_connection();
    QCOMPARE(client.wait_for_end(), 0);
#endif
}

// The override, built into this suite as into the worker, with sysconf
// exported the same way.
void TestCvWorker::core_count_answered_only_inside_override()
{
#if !defined(Q_OS_LINUX)
    QSKIP("the core count is answered for OpenCV on Linux only");
#else
    // Libraries loaded at run time (the module's OpenCV) bind sysconf by the
    // global scope: they must reach ours, which the executable exports.
    using Sysconf = long (*)(int);
    const auto global = reinterpret_cast<Sysconf>(::dlsym(RTLD_DEFAULT, "sysconf"));
    QVERIFY(global);
    const long real = ::sysconf(_SC_NPROCESSORS_ONLN);
    const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
    const long told = real + 5;
    {
        const DecoderThreadOverride override{int(told)};
        QCOMPARE(::sysconf(_SC_NPROCESSORS_ONLN), told);
        QCOMPARE(global(_SC_NPROCESSORS_ONLN), told);
        // Nothing else changes: other names, other threads.
        QCOMPARE(::sysconf(_SC_NPROCESSORS_CONF), configured);
        QVERIFY(::sysconf(_SC_PAGESIZE) > 0);
        long elsewhere = 0;
        std::thread([&] { elsewhere = ::sysconf(_SC_NPROCESSORS_ONLN); }).join();
        QCOMPARE(elsewhere, real);
        {
            const DecoderThreadOverride none(0);
            QCOMPARE(::sysconf(_SC_NPROCESSORS_ONLN), real);
        }
        QCOMPARE(::sysconf(_SC_NPROCESSORS_ONLN), told);
    }
    QCOMPARE(::sysconf(_SC_NPROCESSORS_ONLN), real);
#endif
}

void TestCvWorker::thread_choice_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<qint64>("budget_mb");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<int>("threads");

    const QSize hd(1920, 1080);
    const QSize uhd(3840, 2160);
    // The module's own default, in MB.
    const auto budget = [](int cores) { return qint64(reeldeck_default_decode_budget(cores) >> 20); };
    // Two each while the budget admits enough captures to keep the cores busy.
    QTest::newRow("1080p, 2 cores") << 2 << budget(2) << hd << 2;
    QTest::newRow("1080p, 16 cores") << 16 << budget(16) << hd << 2;
    QTest::newRow("one core") << 1 << budget(1) << hd << 1;
    // Fewer 4K captures fit: each gets more threads, at most four.
    QTest::newRow("4K, 4 cores") << 4 << budget(4) << uhd << 3;
    QTest::newRow("4K, 8 cores") << 8 << budget(8) << uhd << 2;
    QTest::newRow("4K, 16 cores") << 16 << budget(16) << uhd << 4;
    // One that cannot fit runs alone and gets no more than the least.
    QTest::newRow("4K, 2 cores") << 2 << budget(2) << uhd << 2;
    QTest::newRow("8K, 16 cores, budget of 2 cores") << 16 << budget(2) << QSize(7680, 4320) << 2;
    QTest::newRow("no frame size yet") << 16 << budget(16) << QSize() << 2;
    QTest::newRow("no budget") << 8 << qint64(0) << uhd << 2;
}

void TestCvWorker::thread_choice()
{
    QFETCH(int, cores);
    QFETCH(qint64, budget_mb);
    QFETCH(QSize, frame);
    QFETCH(int, threads);

    const long long pixels = frame.isValid() ? (long long)frame.width() * frame.height() : 0;
    QCOMPARE(capture_cost::chosen_threads(cores, budget_mb * 1024 * 1024, pixels), threads);
}

REELDECK_TEST_MAIN(TestCvWorker)
#include "tst_cv_worker.moc"
