// The decoding worker program, over a real socket pair: its start, its pictures against the in-process module, hostile videos, broken peers and its sandbox.
#include "av_frame_grabber.h"
#include "module_loader.h"
#include "clip_factory.h"
#include "command_frames.h"
#include "cvgrab_api.h"
#include "globals.h"
#include "image_compare.h"
#include "sandbox.h"
#include "test_main.h"
#include "thumb_image.h"
#include "worker_client.h"
#include "worker_protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Long enough for any row on a slow machine; only a worker that hangs meets it.
constexpr int HANG_MS = 120000;
const QSize THUMB(256, 144);

QString bin(const QString &name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// A folder holding a copy of the worker and, when given, a module under the
// name the worker loads: the worker looks for modules beside itself alone.
QString worker_beside(const QString &folder_name, const QString &module_file = {},
                      const QString &module_name = AvFrameGrabber::module_file_name())
{
    const QString folder = Sandbox::make_folder(folder_name);
    const QString worker = QDir(folder).filePath(QStringLiteral("reeldeck_worker"));
    QFile::copy(bin(QStringLiteral("reeldeck_worker")), worker);
    QFile::setPermissions(worker, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!module_file.isEmpty())
        QFile::copy(module_file, QDir(folder).filePath(module_name));
    return worker;
}

QByteArray header(quint32 kind, quint32 length)
{
    const reeldeck_worker_header value{kind, length};
    return QByteArray(reinterpret_cast<const char *>(&value), sizeof value);
}

QByteArray grab_body(const QByteArray &name, QSize max = THUMB)
{
    reeldeck_worker_grab grab{};
    grab.second = 3.0;
    grab.max_width = max.width();
    grab.max_height = max.height();
    grab.name_length = quint32(name.size());
    return QByteArray(reinterpret_cast<const char *>(&grab), sizeof grab) + name;
}

QByteArray grab_message(const QByteArray &name, QSize max = THUMB)
{
    const QByteArray body = grab_body(name, max);
    return header(REELDECK_WORKER_GRAB, quint32(body.size())) + body;
}

QByteArray proc(pid_t pid, const char *file)
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    return status.open(QIODevice::ReadOnly) ? status.readAll() : QByteArray();
}

QByteArray hostile_video(const QString &kind, const QString &path)
{
    QProcess writer;
    writer.setProcessChannelMode(QProcess::MergedChannels);
    writer.start(QStringLiteral("python3"),
                 {QStringLiteral(REELDECK_TEST_SUPPORT_DIR "/hostile_videos.py"), kind, path});
    if (!writer.waitForFinished(120000) || writer.exitStatus() != QProcess::NormalExit || writer.exitCode() != 0)
        return writer.readAll().isEmpty() ? QByteArray("hostile_videos.py failed") : writer.readAll();
    return QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(WorkerClient::Outcome::End)

class TestWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void starts_bounded_and_sandboxed();
    void says_so_without_a_module();
    void same_picture_as_in_process_data();
    void same_picture_as_in_process();
    void kept_buffers_go_back_data();
    void kept_buffers_go_back();
    void opencv_worker_data();
    void opencv_worker();
    void hostile_videos_data();
    void hostile_videos();
    void not_a_regular_file_data();
    void not_a_regular_file();
    void broken_peer_ends_the_worker_data();
    void broken_peer_ends_the_worker();
    void ends_when_the_program_gives_up();
    void sandbox_holds_data();
    void sandbox_holds();

private:
    QString clip(const QString &name);

    QString worker;
    QString clips;
};

void TestWorker::initTestCase()
{
#ifndef REELDECK_AVGRAB_BUILT
    QSKIP("the libav module is not part of this build, so the worker has no decoder to serve with");
#else
    qRegisterMetaType<WorkerClient::Outcome::End>();
    worker = bin(QStringLiteral("reeldeck_worker"));
    QVERIFY(QFile::exists(worker));
    // Start-up found the worker beside the program and loaded no module
    // here; the suite loads the libav one to compare with.
    QVERIFY(HAS_WORKER);
    QVERIFY(AvFrameGrabber::load(ModuleLoader::default_module_folders()));
    clips = Sandbox::make_folder(QStringLiteral("clips"));
#endif
}

// The clips the tests share, each made once.
QString TestWorker::clip(const QString &name)
{
    const QString path = QDir(clips).filePath(name);
    if (QFile::exists(path))
        return path;
    const QStringList h264{"-c:v", "libx264", "-preset", "veryfast"};
    if (name == QLatin1String("1080p.mp4"))
        ClipFactory::make_changing(path, 4.0, QSize(1920, 1080), 25, h264);
    else if (name == QLatin1String("hevc.mkv"))
        ClipFactory::make_changing(path, 4.0, QSize(320, 180), 25,
                                   {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none"});
    else if (name == QLatin1String("turned.mp4"))
        ClipFactory::rotated_copy(clip(QStringLiteral("small.mp4")), path, 90);
    else if (name == QLatin1String("small.mp4"))
        ClipFactory::make_changing(path, 4.0, QSize(320, 180), 25, h264);
    else if (name == QLatin1String("short.mp4"))
        ClipFactory::make_changing(path, 1.0, QSize(320, 180), 25, h264);
    else if (name == QLatin1String("avi_named.mp4"))
        ClipFactory::run({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=4", "-c:v", "mpeg4", "-f",
                          "avi", QStringLiteral("file:") + path},
                         path);
    else
        qFatal("no such clip %s", qPrintable(name));
    return path;
}

// Once it has said HELLO the worker holds its connection and the null
// device alone, is bounded and sandboxed, even when its parent leaked a
// descriptor to it.
void TestWorker::starts_bounded_and_sandboxed()
{
    const int leaked = ::open(QFile::encodeName(clip(QStringLiteral("small.mp4"))).constData(), O_RDONLY);
    QVERIFY(leaked >= 0);
    WorkerClient client(worker);
    QVERIFY(client.start(leaked));
    ::close(leaked);
    const WorkerClient::Hello hello = client.hello();
    QVERIFY(hello.received);
    QCOMPARE(hello.protocol_version, quint32(REELDECK_WORKER_PROTOCOL_VERSION));
    QCOMPARE(hello.decoder, quint32(REELDECK_WORKER_LIBAV));
    QVERIFY(hello.cores >= 1);

    QStringList held = QDir(QStringLiteral("/proc/%1/fd").arg(client.pid())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    held.sort();
    QCOMPARE(held, QStringList({"0", "1", "2"}));
    QCOMPARE(proc(client.pid(), "oom_score_adj").trimmed(), QByteArray("1000"));
    const QByteArray status = proc(client.pid(), "status");
    QVERIFY2(status.contains("NoNewPrivs:\t1"), status.constData());
    QVERIFY2(status.contains("Seccomp:\t2"), status.constData());
    const QByteArray bound = QByteArray::number(qulonglong(REELDECK_WORKER_MEMORY_BOUND));
    bool found = false;
    for (const QByteArray &line : proc(client.pid(), "limits").split('\n')) {
        if (!line.startsWith("Max data size"))
            continue;
        found = true;
        const QList<QByteArray> fields = line.simplified().split(' ');
        QCOMPARE(fields.value(3), bound); // soft
        QCOMPARE(fields.value(4), bound); // hard: out of the worker's reach
    }
    QVERIFY(found);

    client.close_connection();
    QCOMPARE(client.wait_for_end(), 0);
}

// Without a module beside it the worker says so, and ends.
void TestWorker::says_so_without_a_module()
{
    WorkerClient client(worker_beside(QStringLiteral("no-module")));
    QVERIFY(client.start());
    const WorkerClient::Hello hello = client.hello();
    QVERIFY(hello.received);
    QCOMPARE(hello.decoder, quint32(REELDECK_WORKER_NO_DECODER));
    QCOMPARE(client.wait_for_end(), 0);
}

void TestWorker::same_picture_as_in_process_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("1080p H.264 in MP4") << "1080p.mp4";
    QTest::newRow("HEVC in Matroska") << "hevc.mkv";
    QTest::newRow("turned a quarter by its display matrix") << "turned.mp4";
    QTest::newRow("shorter than 3 s: its first frame") << "short.mp4";
    QTest::newRow("AVI under an .mp4 name") << "avi_named.mp4";
}

// The worker gives the in-process module's picture, pixel for pixel, and
// the same again for a second request on the same worker (buffers kept).
void TestWorker::same_picture_as_in_process()
{
    QFETCH(QString, name);
    const QString path = clip(name);
    QImage expected;
    QCOMPARE(AvFrameGrabber::grab(path, 3.0, THUMB, {}, &expected), AvFrameGrabber::Status::Ok);

    WorkerClient client(worker, AvFrameGrabber::budget());
    QVERIFY(client.start());
    QVERIFY(client.hello().received);
    for (int round = 0; round < 2; ++round) {
        const WorkerClient::Outcome outcome = client.grab(path, 3.0, THUMB, HANG_MS);
        QCOMPARE(outcome.end, WorkerClient::Outcome::End::Result);
        QCOMPARE(outcome.status, int(REELDECK_WORKER_OK));
        QVERIFY(outcome.costed);
        QVERIFY(outcome.cost > 0);
        QVERIFY(outcome.threads >= 1);
        QCOMPARE(outcome.picture.size(), expected.size());
        QCOMPARE(ImageCompare::differing_pixels(outcome.picture, expected.convertToFormat(QImage::Format_RGB888)),
                 qint64(0));
    }
    client.close_connection();
    QCOMPARE(client.wait_for_end(), 0);
}

// A worker keeps its buffers between grabs, but the program has already
// given back their booking when it holds GO back for room: waiting, the
// worker holds them no longer, so the workers' memory stays what is booked.
// A worker keeps its last grab's buffers for the next, but not while GO
// does not come (the program waits for room), nor for a request that asks
// for fresh buffers (the program gives their booking back at the cost).
void TestWorker::kept_buffers_go_back_data()
{
    QTest::addColumn<int>("go_after_ms");
    QTest::addColumn<bool>("fresh");
    QTest::newRow("GO held back") << 300 << false;
    // Asked at once after the cost, before the worker would notice a wait.
    QTest::newRow("fresh buffers asked for") << 1 << true;
}

void TestWorker::kept_buffers_go_back()
{
    QFETCH(int, go_after_ms);
    QFETCH(bool, fresh);
    const QString path = clip(QStringLiteral("1080p.mp4"));
    WorkerClient client(worker, AvFrameGrabber::budget());
    QVERIFY(client.start());
    QVERIFY(client.hello().received);
    const WorkerClient::Outcome first = client.grab(path, 3.0, THUMB, HANG_MS);
    QCOMPARE(first.status, int(REELDECK_WORKER_OK));
    const qint64 kept_kb = client.status_kb("VmRSS");

    client.hold_go(go_after_ms);
    client.ask_fresh(fresh);
    const WorkerClient::Outcome waited = client.grab(path, 3.0, THUMB, HANG_MS);
    QCOMPARE(waited.status, int(REELDECK_WORKER_OK));
    QVERIFY(waited.resident_before_go_kb > 0);
    // Of the grab's buffers, at most a quarter of its cost stays resident.
    QVERIFY2(waited.resident_before_go_kb + first.cost / 1024 / 4 < kept_kb,
             qPrintable(QStringLiteral("%1 kB resident after a grab that cost %2 kB, %3 kB before GO")
                            .arg(kept_kb)
                            .arg(first.cost / 1024)
                            .arg(waited.resident_before_go_kb)));
    client.close_connection();
    QCOMPARE(client.wait_for_end(), 0);
}

void TestWorker::opencv_worker_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("short_clip");
    QTest::newRow("1080p H.264 in MP4") << "1080p.mp4" << false;
    QTest::newRow("turned a quarter by its display matrix") << "turned.mp4" << false;
    QTest::newRow("shorter than 3 s: its first frame") << "short.mp4" << true;
}

// Where only the OpenCV module is beside it, the worker hands OpenCV the
// video through its own open() under the sandbox, and its picture is the
// ffmpeg command's frame (scaled by OpenCV there, by Qt here), far from
// the frames beside it.
void TestWorker::opencv_worker()
{
#ifndef REELDECK_CVGRAB_BUILT
    QSKIP("the OpenCV module is not part of this build");
#else
    QFETCH(QString, name);
    QFETCH(bool, short_clip);
    const QString path = clip(name);
    const CommandFrames command(path, short_clip);

    static const QString opencv_worker = worker_beside(QStringLiteral("opencv-worker"),
                                                       bin(QStringLiteral(REELDECK_CVGRAB_FILE_NAME)),
                                                       QStringLiteral(REELDECK_CVGRAB_FILE_NAME));
    WorkerClient client(opencv_worker);
    QVERIFY(client.start());
    const WorkerClient::Hello hello = client.hello();
    QVERIFY(hello.received);
    QCOMPARE(hello.decoder, quint32(REELDECK_WORKER_OPENCV));
    const WorkerClient::Outcome outcome = client.grab(path, 3.0, THUMB, HANG_MS);
    QCOMPARE(outcome.end, WorkerClient::Outcome::End::Result);
    QCOMPARE(outcome.status, int(REELDECK_WORKER_OK));
    QVERIFY(outcome.costed && outcome.cost > 0);
    QCOMPARE(outcome.picture.size(), ThumbImage::fitted_size(command.frame().size(), THUMB));
    const QString mismatch = command.mismatch(outcome.picture, THUMB);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
#endif
}

void TestWorker::hostile_videos_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("file_name");
    // 1: its frames are intact, only the lies around them are refused;
    // 0: nothing to show; -1: either, as the libav release decides (FFmpeg 7
    // reads the first hundred of 999 Matroska tracks, FFmpeg 5 none).
    QTest::addColumn<int>("picture");

    QTest::newRow("AVI whose INFO sub-chunk claims 1.9 GB") << "info-avi" << "info.avi" << 1;
    QTest::newRow("MP4 whose sample tables claim 85 million samples") << "sample-tables-mp4" << "tables.mp4" << 0;
    QTest::newRow("999 tracks in MP4") << "many-tracks" << "tracks.mp4" << -1;
    QTest::newRow("999 tracks in Matroska") << "many-tracks" << "tracks.mkv" << -1;
    QTest::newRow("600,000 Matroska cues in descending order") << "descending-cues-mkv" << "cues.mkv" << 1;
    QTest::newRow("AVI headers followed by a 50 GB hole") << "sparse-avi" << "hole.avi" << 0;
}

// Each settles in a status, within the worker's memory bound, and the same
// worker then serves a good clip.
void TestWorker::hostile_videos()
{
    QFETCH(QString, kind);
    QFETCH(QString, file_name);
    QFETCH(int, picture);
    const QString path = QDir(Sandbox::make_folder(QStringLiteral("hostile-") + file_name)).filePath(file_name);
    const QByteArray failure = hostile_video(kind, path);
    QVERIFY2(failure.isEmpty(), failure.constData());

    WorkerClient client(worker, AvFrameGrabber::budget());
    QVERIFY(client.start());
    QVERIFY(client.hello().received);
    const WorkerClient::Outcome outcome = client.grab(path, 3.0, THUMB, HANG_MS);
    QCOMPARE(outcome.end, WorkerClient::Outcome::End::Result);
    if (picture >= 0)
        QCOMPARE(outcome.status == REELDECK_WORKER_OK, picture == 1);
    QVERIFY(outcome.peak_resident_kb > 0);
    QVERIFY2(qulonglong(outcome.peak_resident_kb) * 1024 < REELDECK_WORKER_MEMORY_BOUND,
             qPrintable(QStringLiteral("%1 kB at its peak").arg(outcome.peak_resident_kb)));

    const WorkerClient::Outcome next = client.grab(clip(QStringLiteral("small.mp4")), 3.0, THUMB, HANG_MS);
    QCOMPARE(next.end, WorkerClient::Outcome::End::Result);
    QCOMPARE(next.status, int(REELDECK_WORKER_OK));
}

void TestWorker::not_a_regular_file_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("/dev/zero") << "zero";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("an empty file") << "empty";
}

// Whatever descriptor comes, only a regular file is read: the rest are
// UNREADABLE at once, and the worker goes on.
void TestWorker::not_a_regular_file()
{
    QFETCH(QString, kind);
    const QString folder = Sandbox::make_folder(QStringLiteral("not-regular-") + kind);
    QString path = QDir(folder).filePath(QStringLiteral("video.mp4"));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("zero"))
        path = QStringLiteral("/dev/zero");
    else if (kind == QLatin1String("folder"))
        path = folder;
    else
        ClipFactory::write_bytes(path, QByteArray());
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);

    WorkerClient client(worker);
    QVERIFY(client.start());
    QVERIFY(client.hello().received);
    const WorkerClient::Outcome outcome = client.grab_fd(fd, "video.mp4", 3.0, THUMB, HANG_MS);
    ::close(fd);
    QCOMPARE(outcome.end, WorkerClient::Outcome::End::Result);
    QCOMPARE(outcome.status, int(REELDECK_WORKER_UNREADABLE));
    QCOMPARE(client.grab(clip(QStringLiteral("small.mp4")), 3.0, THUMB, HANG_MS).status, int(REELDECK_WORKER_OK));
}

void TestWorker::broken_peer_ends_the_worker_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("descriptors"); // of a regular file, riding on the bytes
    QTest::addColumn<bool>("then_close");

    const QByteArray name("clip.mp4");
    QTest::newRow("a body longer than any message")
        << header(REELDECK_WORKER_GRAB, REELDECK_WORKER_MAX_BODY + 1) << 1 << false;
    QTest::newRow("a GRAB longer than the longest name")
        << header(REELDECK_WORKER_GRAB, sizeof(reeldeck_worker_grab) + REELDECK_WORKER_MAX_NAME + 1) << 1 << false;
    QTest::newRow("a GRAB without its video") << grab_message(name) << 0 << false;
    QTest::newRow("a GRAB with two videos") << grab_message(name) << 2 << false;
    QTest::newRow("a name with a NUL in it") << grab_message(QByteArray("clip\0.mp4", 9)) << 1 << false;
    QTest::newRow("a name longer than its message") << [&] {
        QByteArray body = grab_body(name);
        reeldeck_worker_grab grab;
        std::memcpy(&grab, body.constData(), sizeof grab);
        grab.name_length += 1;
        std::memcpy(body.data(), &grab, sizeof grab);
        return header(REELDECK_WORKER_GRAB, quint32(body.size())) + body;
    }() << 1 << false;
    QTest::newRow("a picture that would not fit one RESULT") << grab_message(name, QSize(4096, 4096)) << 1 << false;
    QTest::newRow("a GO before any GRAB") << header(REELDECK_WORKER_GO, 0) << 0 << false;
    QTest::newRow("a kind it does not know") << header(77, 0) << 0 << false;
    QTest::newRow("cut off inside a GRAB") << grab_message(name).left(20) << 1 << true;
}

// It ends at once with its broken-peer status, without waiting for more.
void TestWorker::broken_peer_ends_the_worker()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, descriptors);
    QFETCH(bool, then_close);
    const int fd = ::open(QFile::encodeName(clip(QStringLiteral("small.mp4"))).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    WorkerClient client(worker);
    QVERIFY(client.start());
    QVERIFY(client.hello().received);
    QList<int> fds;
    for (int i = 0; i < descriptors; ++i)
        fds.append(fd);
    QVERIFY(client.send_raw(bytes, fds));
    ::close(fd);
    if (then_close)
        client.close_connection();
    QCOMPARE(client.wait_for_end(), 1);
}

// A program that closes its end mid-grab (it ended, or gave up) has the
// worker end its grab and itself, rather than decode for nobody.
void TestWorker::ends_when_the_program_gives_up()
{
    const QString sandboxed = worker_beside(QStringLiteral("fake-module-spin"), bin(QStringLiteral("fake_avgrab.so")));
    const int fd = ::open(QFile::encodeName(clip(QStringLiteral("small.mp4"))).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    WorkerClient client(sandboxed);
    QVERIFY(client.start());
    QVERIFY(client.hello().received);
    QVERIFY(client.begin_grab(fd, "spin", THUMB, HANG_MS));
    ::close(fd);
    client.close_connection();
    QCOMPARE(client.wait_for_end(HANG_MS), 1);
}

void TestWorker::sandbox_holds_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<WorkerClient::Outcome::End>("end");
    QTest::addColumn<int>("status"); // for a RESULT; the signal that ended it otherwise

    using End = WorkerClient::Outcome::End;
    QTest::newRow("open() of a file is refused") << QByteArray("open") << End::Result << int(REELDECK_WORKER_UNREADABLE);
    QTest::newRow("openat() of a file is refused") << QByteArray("openat") << End::Result
                                                    << int(REELDECK_WORKER_UNREADABLE);
    QTest::newRow("socket() kills it") << QByteArray("socket") << End::Died << SIGSYS;
    QTest::newRow("execve() kills it") << QByteArray("exec") << End::Died << SIGSYS;
    QTest::newRow("fork() kills it") << QByteArray("fork") << End::Died << SIGSYS;
    QTest::newRow("its whole memory bound at once is refused") << QByteArray("allocate") << End::Result
                                                    << int(REELDECK_WORKER_ERROR);
    QTest::newRow("400 MB taken and freed beyond its cost") << QByteArray("scatter") << End::Result
                                                           << int(REELDECK_WORKER_OK);
    QTest::newRow("a cost past its memory bound is refused unbooked")
        << QByteArray("cost:" + QByteArray::number(qulonglong(REELDECK_WORKER_LARGEST_GRAB_BYTES) + 1)) << End::Result
        << int(REELDECK_WORKER_TOO_LARGE);
    QTest::newRow("a cost within it is booked") << QByteArray("cost:5000000") << End::Result
                                                << int(REELDECK_WORKER_OK);
}

// A module that tries what a decoder must not, from inside the worker.
void TestWorker::sandbox_holds()
{
    QFETCH(QByteArray, name);
    QFETCH(WorkerClient::Outcome::End, end);
    QFETCH(int, status);
    static const QString sandboxed = worker_beside(QStringLiteral("fake-module"), bin(QStringLiteral("fake_avgrab.so")));
    const int fd = ::open(QFile::encodeName(clip(QStringLiteral("small.mp4"))).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    WorkerClient client(sandboxed);
    QVERIFY(client.start());
    QVERIFY(client.hello().received);
    const WorkerClient::Outcome outcome = client.grab_fd(fd, name, 3.0, THUMB, HANG_MS);
    ::close(fd);
    QCOMPARE(outcome.end, end);
    if (end == WorkerClient::Outcome::End::Died) {
        QCOMPARE(client.wait_for_end(), -status);
        return;
    }
    QCOMPARE(outcome.status, status);
    if (name.startsWith("cost:")) {
        QCOMPARE(outcome.costed, status == REELDECK_WORKER_OK);
        if (outcome.costed)
            QCOMPARE(outcome.cost, name.mid(5).toLongLong());
    }
    if (name == "scatter") {
        // Given back, not kept for a next grab that booked 1 MB.
        QVERIFY(outcome.peak_resident_kb > 400 * 1024);
        const qint64 resident = client.status_kb("VmRSS");
        QVERIFY2(resident < 200 * 1024, qPrintable(QStringLiteral("%1 kB resident after the grab").arg(resident)));
    }
    if (status == REELDECK_WORKER_OK) {
        // The module's 2 × 1 frame, fitted to the thumbnail as the program fits it.
        QCOMPARE(outcome.picture.size(), QSize(256, 128));
        QCOMPARE(outcome.picture.pixelColor(255, 127), QColor(10, 20, 30));
    }
    // A refused call costs the request, not the worker.
    const int other = ::open(QFile::encodeName(clip(QStringLiteral("small.mp4"))).constData(), O_RDONLY | O_CLOEXEC);
    QCOMPARE(client.grab_fd(other, "other", 3.0, THUMB, HANG_MS).status, int(REELDECK_WORKER_OK));
    ::close(other);
}

REELDECK_TEST_MAIN(TestWorker)
#include "tst_worker.moc"
