// The libav module: which files load, which module start-up takes, hostile files, stopping, the byte budget and the decoding levers.
#include "av_frame_grabber.h"
#include "avgrab_api.h"
#include "bench_entry.h"
#include "byte_admission.h"
#include "clip_factory.h"
#include "cvgrab_api.h"
#include "decode_cost.h"
#include "fake_program.h"
#include "grab_defaults.h"
#include "globals.h"
#include "in_process_modules.h"
#include "module_loader.h"
#include "worker_frame_grabber.h"
#include "read_all.h"
#include "sandbox.h"
#include "test_main.h"
#include "thumb_image.h"
#include "thumb_result.h"
#include "thumb_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

Q_DECLARE_METATYPE(AvFrameGrabber::Status)

namespace {

using Status = AvFrameGrabber::Status;

// Gives hostile_files() a word to print when the status is not the expected one. The switch has no
// default, so a compiler that warns of unhandled enumerators points out a new one; the "?" covers
// a value outside the enum.
const char *status_name(Status status)
{
    switch (status) {
    case Status::Ok:
        return "Ok";
    case Status::Unreadable:
        return "Unreadable";
    case Status::TooLarge:
        return "TooLarge";
    case Status::Stopped:
        return "Stopped";
    case Status::Error:
        return "Error";
    }
    return "?";
}

// A grab on another thread, so that one that would hang fails the test
// instead of holding it; the thread is left behind in that case.
Status grab_within(const QString &path, int seconds, QImage *thumbnail = nullptr, std::stop_token stop = {})
{
    // The promise is held by a shared pointer because the detached thread may outlive this call:
    // after a timeout it can still store its result without touching a dead stack frame.
    auto result = std::make_shared<std::promise<std::pair<Status, QImage>>>();
    std::future<std::pair<Status, QImage>> done = result->get_future();
    // Capturing by value copies the path, the stop token and the shared pointer into the thread,
    // so none of them refers to the caller's variables once this function has returned.
    std::thread([=] {
        QImage image;
        const Status status = AvFrameGrabber::grab(path, 3.0, QSize(256, 144), stop, &image);
        result->set_value({status, image});
    }).detach();
    // A timeout comes back as Error, which a grab can also return by itself. The caller cannot
    // tell the two apart, but no row of hostile_files() expects Error, so either one fails the
    // test.
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready)
        return Status::Error;
    // A future gives its value once, so status and image are taken out together as one pair.
    const auto [status, image] = done.get();
    if (thumbnail)
        *thumbnail = image;
    return status;
}

// Runs app_helper's "grabbers" as a copy in folder, beside the modules put there.
QStringList grabbers_in(const QString &folder)
{
    const QString helper = QDir(folder).filePath(QStringLiteral("app_helper"));
    // QFile::copy does not replace an existing file, so folder has to be a new one. A copy that
    // failed shows up below, when the process does not start.
    QFile::copy(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("app_helper")), helper);
    QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child gets the sandbox's home in place of the user's, so what it looks up through HOME
    // stays inside the sandbox.
    env.insert(QStringLiteral("HOME"), Sandbox::home());
    process.setProcessEnvironment(env);
    process.start(helper, {QStringLiteral("grabbers")});
    // A failure to start, a timeout and a non-zero exit all become a one-entry list holding the
    // helper's error text. The caller's comparison then fails and shows that text beside the
    // expected names.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {QStringLiteral("app_helper failed: ") + QString::fromUtf8(process.readAllStandardError())};
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// QtTest runs initTestCase() first, then the slots in the order declared, with init() before each
// data row, and cleanupTestCase() last. A slot with a twin named _data runs once for each row the
// twin adds.
class TestAvFrameGrabber : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void load_data();
    void load();
    void start_up_takes_the_modules_it_finds_data();
    void start_up_takes_the_modules_it_finds();
    void hostile_files_data();
    void hostile_files();
    void stop_ends_a_grab_at_once();
    void stopped_task_writes_nothing();
    void budget_sends_what_cannot_fit_to_ffmpeg_data();
    void budget_sends_what_cannot_fit_to_ffmpeg();
    void given_up_wait_passes_the_turn_on();
    void levers_change_no_pixel_data();
    void levers_change_no_pixel();
    void reference_frames_data();
    void reference_frames();
    void thread_choice_data();
    void thread_choice();

private:
    // The libav module's writer as start-up chose it, then the ffmpeg command's.
    static FrameWriters writers() { return InProcessModules::writers(AvFrameGrabber::loaded(), true); }
    QString module_path() const;
    QString clip(const char *name);

    // Folder of the test program, from which the modules and helper programs are copied into the
    // tests' own folders.
    QString bin_folder;
    // Sandbox folder where clip() keeps the files it has made, so that an encode is paid for once
    // per run.
    QString clips;
    QString ffmpeg_log;
    // The budget as it stood after the first load, which the budget test puts back when it is
    // done.
    qint64 default_budget = 0;
};

void TestAvFrameGrabber::initTestCase()
{
    qRegisterMetaType<Status>();
    bin_folder = QCoreApplication::applicationDirPath();
#ifndef REELDECK_AVGRAB_BUILT
    // A skip inside initTestCase() skips all the tests of the class, so none of them has to check
    // for the module itself.
    QSKIP("the libav module is not part of this build (libavformat, libavcodec or libswscale was not found)");
#else
    // Start-up decodes in workers and loads no module here: the suite loads
    // the one built next to it.
    QVERIFY(!AvFrameGrabber::loaded());
    QVERIFY(AvFrameGrabber::load(ModuleLoader::default_module_folders()));
    // Read after the load because there is no budget without a module: load() checks that budget()
    // is above zero exactly when a module is loaded.
    default_budget = AvFrameGrabber::budget();
    QVERIFY(default_budget > 0);
    clips = Sandbox::make_folder(QStringLiteral("clips"));
    ffmpeg_log = QDir(Sandbox::root()).filePath(QStringLiteral("ffmpeg.log"));
#endif
}

void TestAvFrameGrabber::init()
{
    FakeProgram::remove(QStringLiteral("ffmpeg"));
    QFile::remove(ffmpeg_log);
}

void TestAvFrameGrabber::cleanupTestCase()
{
    AvFrameGrabber::load(ModuleLoader::default_module_folders());
}

QString TestAvFrameGrabber::module_path() const
{
    return QDir(bin_folder).filePath(AvFrameGrabber::module_file_name());
}

// The clips the tests share, each made once.
QString TestAvFrameGrabber::clip(const char *name)
{
    const QString path = QDir(clips).filePath(QString::fromLatin1(name));
    // The file's existence is the whole cache check: the first test to ask for a clip makes it,
    // and later ones get the same path back at once.
    if (QFile::exists(path))
        return path;
    // The name selects both the file and its encoding recipe. A new clip needs a branch here,
    // since a name without one ends the program through qFatal.
    const QByteArray which(name);
    const QStringList h264{"-c:v", "libx264", "-preset", "veryfast"};
    if (which == "h264_b.mp4")
        ClipFactory::make_changing(path, 5.0, QSize(320, 180), 25, h264);
    else if (which == "hevc.mp4")
        ClipFactory::make_changing(path, 5.0, QSize(320, 180), 25,
                                   {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none"});
    else if (which == "avi_named.mp4")
        ClipFactory::run({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=4", "-c:v", "mpeg4", "-f",
                          "avi", QStringLiteral("file:") + path},
                         path);
    else if (which == "ffv1.mkv")
        ClipFactory::make(path, 4.0, QSize(320, 180), {"-c:v", "ffv1"});
    // Every frame after the first refers to the one before: reaching 19 s
    // decodes some 500 frames of 1080p.
    else if (which == "long_gop_1080p.mp4")
        ClipFactory::make(path, 20.0, QSize(1920, 1080), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "10000"});
    // 2000 frames a second from one key frame: 3 s lie 6000 packets in.
    else if (which == "dense.mp4")
        ClipFactory::make(path, 3.5, QSize(16, 16), {"-r", "2000", "-c:v", "libx264", "-g", "100000", "-bf", "0"});
    else
        qFatal("no such clip %s", name);
    return path;
}

// Each kind names a branch of load(). "absent" has no branch on purpose: its folder simply stays
// empty.
void TestAvFrameGrabber::load_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("loads");

    QTest::newRow("no module file") << "absent" << false;
    QTest::newRow("random bytes under the module's name") << "broken" << false;
    QTest::newRow("another module under its name") << "other" << false;
    QTest::newRow("the real module") << "real" << true;
    QTest::newRow("bad folders before the real one") << "bad-then-real" << true;
}

void TestAvFrameGrabber::load()
{
    QFETCH(QString, kind);
    QFETCH(bool, loads);

    const QString folder = Sandbox::make_folder(QStringLiteral("load-") + kind);
    const QString target = QDir(folder).filePath(AvFrameGrabber::module_file_name());
    QStringList folders{folder};
    if (kind == QLatin1String("broken")) {
        // The generator fills 32-bit words, so the size must be a multiple of 4: 4096 bytes are
        // 1024 words. The fixed seed gives the same junk on each run.
        QByteArray junk(4096, '\0');
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(junk.data()), junk.size() / 4);
        ClipFactory::write_bytes(target, junk);
    } else if (kind == QLatin1String("other")) {
        // A real library, without our functions.
        QVERIFY(QFile::copy(QDir(bin_folder).filePath(QStringLiteral("fake_cvgrab.so")), target));
    } else if (kind == QLatin1String("real")) {
        folders = ModuleLoader::default_module_folders();
    } else if (kind == QLatin1String("bad-then-real")) {
        ClipFactory::write_bytes(target, QByteArray("not ELF"));
        // The search has to pass a folder without the file and then one whose file is no library
        // before it reaches the real module in the third.
        folders = {Sandbox::make_folder(QStringLiteral("load-empty")), folder, bin_folder};
    }

    // A module was already loaded when this test began, so the failing rows also show that a
    // failed load drops the earlier module instead of keeping it in use.
    QCOMPARE(AvFrameGrabber::load(folders), loads);
    QCOMPARE(AvFrameGrabber::loaded(), loads);
    QCOMPARE(AvFrameGrabber::budget() > 0, loads);
    if (loads) {
        // Finds a function by name in the module file of the same folders and calls it, so success
        // is shown by the module's own answer and not just by what load() returned.
        const auto versions = BenchEntry::find<decltype(&reeldeck_avgrab_bench_library_versions)>(
            AvFrameGrabber::module_file_name(), "reeldeck_avgrab_bench_library_versions", folders);
        QVERIFY(versions);
        QVERIFY(QByteArray(versions()).contains("libavcodec"));
    }
    // A failed load leaves nothing half-usable behind.
    QImage thumbnail;
    const Status status = AvFrameGrabber::grab(clip("h264_b.mp4"), 3.0, QSize(256, 144), {}, &thumbnail);
    QCOMPARE(status, loads ? Status::Ok : Status::Error);
    QCOMPARE(thumbnail.isNull(), !loads);
    // The 320×180 clip has the shape of the 256×144 limit, so it fills it exactly: 320 × 0.8 is
    // 256 and 180 × 0.8 is 144.
    if (loads)
        QCOMPARE(thumbnail.size(), QSize(256, 144));
    // Puts the real module back, since the failing rows leave the process with none and the tests
    // after this one grab frames too.
    AvFrameGrabber::load(ModuleLoader::default_module_folders());
}

void TestAvFrameGrabber::start_up_takes_the_modules_it_finds_data()
{
    QTest::addColumn<QStringList>("present"); // module files beside the program; "junk" for random bytes
    QTest::addColumn<QStringList>("grabbers"); // what then makes thumbnails, and the modules mapped

    const QString av = AvFrameGrabber::module_file_name();
    const QString cv = QStringLiteral(REELDECK_CVGRAB_FILE_NAME);
    const QString worker = WorkerFrameGrabber::program_file_name();
    // The window decodes nothing itself: with the worker program beside it
    // the worker makes thumbnails, without it the ffmpeg command; no module
    // and no decoder library is ever mapped into it.
    QTest::newRow("the worker and the libav module") << QStringList{worker, av} << QStringList{"worker"};
    QTest::newRow("libav module without the worker: ffmpeg") << QStringList{av} << QStringList{"ffmpeg"};
    QTest::newRow("no module: ffmpeg") << QStringList{} << QStringList{"ffmpeg"};
#ifdef REELDECK_CVGRAB_BUILT
    // These rows copy the OpenCV module from the build folder, and the test requires each copy to
    // succeed, so they exist only in builds that make that module.
    QTest::newRow("the worker and both modules") << QStringList{worker, av, cv} << QStringList{"worker"};
    QTest::newRow("OpenCV module without the worker: ffmpeg") << QStringList{cv} << QStringList{"ffmpeg"};
#endif
}

// The choice follows the files in the module folder, and nothing else.
void TestAvFrameGrabber::start_up_takes_the_modules_it_finds()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, grabbers);

    // The function runs once per row, so the counter is static to give each row its own folder:
    // program1, program2 and so on. A shared one would still hold the modules of the row before.
    static int run = 0;
    const QString folder = Sandbox::make_folder(QStringLiteral("program%1").arg(++run));
    for (const QString &name : present) {
        if (name == QLatin1String("junk"))
            ClipFactory::write_bytes(QDir(folder).filePath(AvFrameGrabber::module_file_name()), QByteArray(4096, 'x'));
        else
            QVERIFY(QFile::copy(QDir(bin_folder).filePath(name), QDir(folder).filePath(name)));
    }
    QCOMPARE(grabbers_in(folder), grabbers);
}

// Files that cannot be read as a video end as Unreadable, while those that would cost too much to
// decode end as TooLarge. The kind selects the branch that builds the file.
void TestAvFrameGrabber::hostile_files_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Status>("expected");

    QTest::newRow("zero-length") << "empty" << Status::Unreadable;
    QTest::newRow("truncated") << "truncated" << Status::Unreadable;
    QTest::newRow("random bytes") << "random" << Status::Unreadable;
    QTest::newRow("a few words of text") << "text" << Status::Unreadable;
    QTest::newRow("a FIFO") << "fifo" << Status::Unreadable;
    QTest::newRow("a link to /dev/zero") << "zero" << Status::Unreadable;
    QTest::newRow("a link to /dev/urandom") << "urandom" << Status::Unreadable;
    QTest::newRow("a folder") << "folder" << Status::Unreadable;
    // Our own containers are read by their content, whatever the suffix says.
    QTest::newRow("AVI under .mp4") << "avi" << Status::Ok;
    QTest::newRow("a header claiming 65535 pixels wide") << "wide" << Status::TooLarge;
    QTest::newRow("more packets before the target than the bound") << "dense" << Status::TooLarge;
}

// Each ends at once in its status and prints nothing. (Playlists and concat
// lists are tried on both modules in tst_grabbed_frames.)
void TestAvFrameGrabber::hostile_files()
{
    QFETCH(QString, kind);
    QFETCH(Status, expected);

    const QString folder = Sandbox::make_folder(QStringLiteral("hostile-") + kind);
    // Every kind gets the suffix .mp4, so the AVI and Matroska rows also have a name that
    // contradicts their content.
    const QString path = QDir(folder).filePath(kind + QStringLiteral(".mp4"));
    // mkfifo and symlink take the path as bytes in the file system's encoding, not as a QString.
    const QByteArray bytes = QFile::encodeName(path);
    const QByteArray good = read_all(clip("h264_b.mp4"));
    if (kind == QLatin1String("empty")) {
        ClipFactory::write_bytes(path, QByteArray());
    } else if (kind == QLatin1String("truncated")) {
        // Half of a good clip: it begins as a proper MP4 and then breaks off.
        ClipFactory::write_bytes(path, good.left(good.size() / 2));
    } else if (kind == QLatin1String("random")) {
        QByteArray noise(64 * 1024, '\0');
        QRandomGenerator(42).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        ClipFactory::write_bytes(path, noise);
    } else if (kind == QLatin1String("text")) {
        ClipFactory::write_bytes(path, "This is not a video, only a few words of text.\n");
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(bytes.constData(), 0644), 0); // opening it to read would wait for a writer
    } else if (kind == QLatin1String("zero")) {
        QCOMPARE(::symlink("/dev/zero", bytes.constData()), 0);
    } else if (kind == QLatin1String("urandom")) {
        QCOMPARE(::symlink("/dev/urandom", bytes.constData()), 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("avi")) {
        QVERIFY(QFile::copy(clip("avi_named.mp4"), path));
    } else if (kind == QLatin1String("wide")) {
        // Matroska's PixelWidth element, 320 in two bytes, made 65535.
        QByteArray mkv = read_all(clip("ffv1.mkv"));
        // The last two bytes are the width, high byte first: 0x01 0x40 is 1 × 256 + 64 = 320. The
        // replacement is just as long, so the sizes and positions of the elements around it still
        // hold.
        const QByteArray width("\xB0\x82\x01\x40", 4);
        // With no match the file would stay valid and the row would prove nothing; with more than
        // one, the replacement would also change bytes elsewhere in the file.
        QCOMPARE(mkv.count(width), 1);
        mkv.replace(width, QByteArray("\xB0\x82\xFF\xFF", 4));
        ClipFactory::write_bytes(path, mkv);
    } else if (kind == QLatin1String("dense")) {
        QVERIFY(QFile::copy(clip("dense.mp4"), path));
    }

    // The libraries would complain about most of these on standard error.
    const QString err_path = QDir(folder).filePath(QStringLiteral("stderr.txt"));
    // Text still buffered from before would otherwise be flushed into the capture file and counted
    // against the grab.
    std::fflush(stderr);
    // Redirecting descriptor 2 itself also catches what C libraries print. No check stands between
    // here and the restore, because a failing one returns at once and would leave standard error
    // pointing at the file.
    const int saved_err = ::dup(2);
    const int err_file = ::open(QFile::encodeName(err_path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err_file, 2);
    QImage thumbnail;
    const Status status = grab_within(path, 30, &thumbnail);
    // Flushed while descriptor 2 still points at the file, so that buffered output is caught by
    // the check below instead of escaping to the real standard error.
    std::fflush(stderr);
    ::dup2(saved_err, 2);
    ::close(saved_err);
    ::close(err_file);

    QVERIFY2(status == expected, status_name(status));
    QCOMPARE(thumbnail.isNull(), expected != Status::Ok);
    QCOMPARE(read_all(err_path), QByteArray());
}

void TestAvFrameGrabber::stop_ends_a_grab_at_once()
{
    const QString path = clip("long_gop_1080p.mp4");
    std::stop_source stop;
    // The lambda refers to local variables. That holds even when a check below returns early,
    // because the future from std::async waits for its thread when destroyed, and it is destroyed
    // before the path and the stop source.
    auto grabbing = std::async(std::launch::async, [&] {
        QImage thumbnail;
        return AvFrameGrabber::grab(path, 19.5, QSize(256, 144), stop.get_token(), &thumbnail);
    });
    // Decoding the 500 frames before 19.5 s takes far longer than this.
    QTest::qWait(100);
    QElapsedTimer since_stop;
    since_stop.start();
    stop.request_stop();
    // The 5 seconds only bound the wait for a grab that does not react; the actual demand is the
    // limit of 1000 ms on the measured time below.
    QVERIFY(grabbing.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    const qint64 took = since_stop.elapsed();
    // Ok here would mean that the grab had finished before the stop reached it, so the test would
    // have shown nothing about stopping.
    QCOMPARE(grabbing.get(), Status::Stopped);
    QVERIFY2(took < 1000, qPrintable(QString::number(took)));
}

// A task whose stop was requested grabs nothing, writes no entry, runs no
// ffmpeg and reports failed.
void TestAvFrameGrabber::stopped_task_writes_nothing()
{
    const QString path = clip("hevc.mp4");
    FakeProgram::install_recorder(QStringLiteral("ffmpeg"), ffmpeg_log, 1);
    ThumbResult emitter;
    int failed = 0, finished = 0;
    // The test object as context makes these lambdas run in its thread. Signals sent from the
    // pool's thread are queued for it, so the plain int counters need no lock.
    connect(&emitter, &ThumbResult::failed, this, [&failed] { ++failed; });
    connect(&emitter, &ThumbResult::finished, this, [&finished] { ++finished; });
    std::stop_source stop;
    // Requested before the task exists, so the outcome does not depend on how quickly the pool
    // starts it.
    stop.request_stop();
    auto *task = new ThumbTask(path, &emitter, 3.0, writers(), stop.get_token());
    // Asked for before the start, because a thread pool by default deletes a task once it has run
    // and the pointer must not be used after that.
    const QString entry = task->cache_file_for(path).value_or(QString());
    QThreadPool::globalInstance()->start(task);
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    // Delivers the queued signals. Without this both counters would still be 0, since no event
    // loop has run since the task ended.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(failed, 1);
    QCOMPARE(finished, 0);
    QVERIFY(!QFile::exists(entry));
    QVERIFY(FakeProgram::read_log(ffmpeg_log).isEmpty());
}

void TestAvFrameGrabber::budget_sends_what_cannot_fit_to_ffmpeg_data()
{
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("in_process");

    // Zero is no budget of its own: the test calls set_budget() only for values above it, so this
    // row keeps the default.
    QTest::newRow("the default budget") << qint64(0) << true;
    // 320×180: one decode takes some 13 MB, two frames 170 KB.
    QTest::newRow("a budget below one decode: decoded alone") << qint64(1 << 20) << true;
    // At 3/2 bytes a pixel a 320×180 frame is 86,400 bytes and two are 172,800. This budget of
    // 102,400 is below that, while the 1,048,576 of the row before is above it but well below a
    // whole decode.
    QTest::newRow("a budget below two frames") << qint64(100 << 10) << false;
}

// A video whose decode would not fit the budget is decoded alone; one whose
// two frames would not is left to the ffmpeg command.
void TestAvFrameGrabber::budget_sends_what_cannot_fit_to_ffmpeg()
{
    QFETCH(qint64, budget);
    QFETCH(bool, in_process);

    const QString path = clip("h264_b.mp4");
    FakeProgram::install_recorder(QStringLiteral("ffmpeg"), ffmpeg_log, 1);
    if (budget > 0)
        QVERIFY(AvFrameGrabber::set_budget(budget));
    ThumbTask task(path, nullptr, 3.0, writers());
    // The rows share one clip and so one cache entry; each starts without it.
    QFile::remove(task.cache_file_for(path).value_or(QString()));
    const ThumbTask::Result result = task.make_thumbnail(path, 3.0);
    // Restored before the checks, since a failing check returns at once and would leave the tiny
    // budget to later tests.
    AvFrameGrabber::set_budget(default_budget);

    QCOMPARE(result.outcome, in_process ? ThumbTask::Outcome::Image : ThumbTask::Outcome::Failure);
    // The log tells the two paths apart: no run when the module made the picture, exactly one when
    // the video was left to the command.
    QCOMPARE(FakeProgram::read_log(ffmpeg_log).size(), in_process ? 0 : 1);
}

// A grab that gives up waiting for its share (its stop was requested) must
// not hold back the ones that came after it.
void TestAvFrameGrabber::given_up_wait_passes_the_turn_on()
{
    ByteAdmission admission;
    admission.set_budget(100);
    // Takes 80 of the 100 bytes. The two requests for 50 that follow cannot fit beside it, as 80 +
    // 50 is 130, so both have to wait.
    ByteAdmission::Lease first = admission.admit(80);
    QVERIFY(first.admitted());

    std::atomic<bool> quit{false};
    // The second argument is a condition under which the wait is given up. The flag is atomic
    // because this thread sets it while the other one reads it.
    auto waiting = std::async(std::launch::async, [&] { return admission.admit(50, [&] { return quit.load(); }).admitted(); });
    // Gives the first waiter time to take its place, so that the later request really stands
    // behind it.
    QTest::qWait(100);
    // A later one, behind the waiting one in turn.
    std::atomic<bool> later_admitted{false};
    std::thread later([&] {
        ByteAdmission::Lease lease = admission.admit(50);
        later_admitted = lease.admitted();
    });
    QTest::qWait(100);
    QVERIFY(!later_admitted);
    quit = true;
    // The first lease still holds its 80 bytes here, so this wait can end only through the quit
    // flag, and with a lease that was not admitted.
    QVERIFY(waiting.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    QVERIFY(!waiting.get());
    // Assigning an empty lease gives the 80 bytes back. The later request for 50 now fits, unless
    // the waiter that gave up still held its place in the queue; then the check below would time
    // out.
    first = ByteAdmission::Lease();
    QTRY_VERIFY_WITH_TIMEOUT(later_admitted, 5000);
    later.join();
}

void TestAvFrameGrabber::levers_change_no_pixel_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<bool>("skip");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("threading");

    // Each clip gets three rows. The first turns frame skipping off on a single thread; the other
    // two keep skipping on and use 4 threads, once of each kind.
    for (const char *name : {"h264_b.mp4", "hevc.mp4"}) {
        QTest::addRow("%s: every frame decoded", name) << name << false << 1 << int(REELDECK_AVGRAB_THREADING_CHOSEN);
        QTest::addRow("%s: 4 frame threads", name) << name << true << 4 << int(REELDECK_AVGRAB_THREADING_FRAME);
        QTest::addRow("%s: 4 slice threads", name) << name << true << 4 << int(REELDECK_AVGRAB_THREADING_SLICE);
    }
}

// Skipping frames before the target and the decoder's threads make a grab
// cheaper, never other: the picture made as the module chooses is, to the
// last bit, the one of every frame decoded, and of more threads of either kind.
void TestAvFrameGrabber::levers_change_no_pixel()
{
    QFETCH(QString, clip);
    QFETCH(bool, skip);
    QFETCH(int, threads);
    QFETCH(int, threading);
    const auto set_skip_frames = BenchEntry::find<decltype(&reeldeck_avgrab_bench_set_skip_frames)>(
        AvFrameGrabber::module_file_name(), "reeldeck_avgrab_bench_set_skip_frames");
    const auto set_decoder_threads = BenchEntry::find<decltype(&reeldeck_avgrab_bench_set_decoder_threads)>(
        AvFrameGrabber::module_file_name(), "reeldeck_avgrab_bench_set_decoder_threads");
    QVERIFY(set_skip_frames && set_decoder_threads);

    // The fetched column hides the method of the same name, hence this->. The temporary byte array
    // lives until the call returns, so the pointer into it stays valid throughout.
    const QString path = this->clip(clip.toLatin1().constData());
    QImage chosen;
    // The reference picture is taken before any lever is moved, so it shows the module's own
    // choices.
    QCOMPARE(AvFrameGrabber::grab(path, 3.0, QSize(256, 144), {}, &chosen), Status::Ok);
    set_skip_frames(skip ? 1 : 0);
    set_decoder_threads(threads, threading);
    QImage other;
    const Status status = AvFrameGrabber::grab(path, 3.0, QSize(256, 144), {}, &other);
    // Both levers go back before the checks, because a failing comparison leaves the function at
    // once and the settings would carry over to later grabs.
    set_skip_frames(1);
    set_decoder_threads(0, REELDECK_AVGRAB_THREADING_CHOSEN);
    QCOMPARE(status, Status::Ok);
    QCOMPARE(other, chosen);
}

void TestAvFrameGrabber::reference_frames_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<QSize>("frame");
    // Written as the streams carry it: ten times the level for H.264, so 40 is 4.0, and thirty
    // times for HEVC, so 153 is 5.1. Zero stands for a level not known or not used.
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("frames");

    using decode_cost::Codec;
    // H.264 levels limit the stored frames by macroblocks. 1080p has 120 × 68 = 8160 of them and
    // level 4.0 allows 32768, which leaves room for 4 whole frames.
    QTest::newRow("H.264 1080p, level 4.0") << int(Codec::H264) << QSize(1920, 1080) << 40 << 4;
    QTest::newRow("H.264 720p, level 3.1") << int(Codec::H264) << QSize(1280, 720) << 31 << 5;
    QTest::newRow("H.264 4K, level 5.1") << int(Codec::H264) << QSize(3840, 2160) << 51 << 5;
    QTest::newRow("H.264 of a small frame at a high level: the codec's most") << int(Codec::H264) << QSize(320, 180) << 51 << 16;
    // Without a level there is nothing to narrow the estimate, so the codec's most is assumed.
    QTest::newRow("H.264, level unknown") << int(Codec::H264) << QSize(1920, 1080) << 0 << 16;
    QTest::newRow("HEVC 4K, level 5.1") << int(Codec::Hevc) << QSize(3840, 2160) << 153 << 6;
    QTest::newRow("HEVC 1080p, level 5.1") << int(Codec::Hevc) << QSize(1920, 1080) << 153 << 16;
    QTest::newRow("HEVC 1080p, level 4.1") << int(Codec::Hevc) << QSize(1920, 1080) << 123 << 6;
    QTest::newRow("VP9") << int(Codec::Vp9) << QSize(1920, 1080) << 0 << 8;
    QTest::newRow("an intra codec") << int(Codec::Intra) << QSize(1920, 1080) << 0 << 0;
    QTest::newRow("a codec not known") << int(Codec::Other) << QSize(1920, 1080) << 0 << 16;
}

void TestAvFrameGrabber::reference_frames()
{
    QFETCH(int, codec);
    QFETCH(QSize, frame);
    QFETCH(int, level);
    QFETCH(int, frames);

    decode_cost::Stream stream;
    // The codec travels through the data table as an int and becomes the enum again here.
    stream.codec = decode_cost::Codec(codec);
    stream.width = frame.width();
    stream.height = frame.height();
    stream.level = level;
    QCOMPARE(decode_cost::reference_frames(stream), frames);
}

void TestAvFrameGrabber::thread_choice_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("codec");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("threads");
    // The kind of threading is compared even where one thread is chosen, so the HEVC rows expect
    // slices with a single thread too.
    QTest::addColumn<bool>("slices");

    using decode_cost::Codec;
    const QSize hd(1920, 1080);
    const QSize uhd(3840, 2160);
    // Enough 1080p decodes fit side by side to keep every core busy: one thread each.
    QTest::newRow("H.264 1080p, 2 cores") << 2 << int(Codec::H264) << hd << 40 << 1 << false;
    QTest::newRow("H.264 1080p, 16 cores") << 16 << int(Codec::H264) << hd << 40 << 1 << false;
    QTest::newRow("HEVC 1080p, 16 cores") << 16 << int(Codec::Hevc) << hd << 123 << 1 << true;
    QTest::newRow("one core") << 1 << int(Codec::Hevc) << uhd << 153 << 1 << true;
    // Too few 4K decodes fit: slice threads, which cost no frames.
    QTest::newRow("HEVC 4K, 2 cores") << 2 << int(Codec::Hevc) << uhd << 153 << 2 << true;
    // More cores do not mean as many threads: 16 cores give 3 here, against 2 on a machine with 2.
    QTest::newRow("HEVC 4K, 16 cores") << 16 << int(Codec::Hevc) << uhd << 153 << 3 << true;
    // Other codecs keep one thread: frame threads cost frames and CPU.
    QTest::newRow("H.264 4K, 2 cores") << 2 << int(Codec::H264) << uhd << 51 << 1 << false;
    QTest::newRow("VP9 4K, 16 cores") << 16 << int(Codec::Vp9) << uhd << 0 << 1 << false;
}

void TestAvFrameGrabber::thread_choice()
{
    QFETCH(int, cores);
    QFETCH(int, codec);
    QFETCH(QSize, frame);
    QFETCH(int, level);
    QFETCH(int, threads);
    QFETCH(bool, slices);

    decode_cost::Stream stream;
    stream.codec = decode_cost::Codec(codec);
    stream.width = frame.width();
    stream.height = frame.height();
    stream.level = level;
    // Three bytes for every two pixels: a 1080p frame is 3,110,400 bytes and a 4K one 12,441,600.
    // The cast comes first so that the product is worked out in 64 bits.
    stream.frame_bytes = qint64(frame.width()) * frame.height() * 3 / 2;
    stream.reorder_delay = 2;
    // The budget follows from the row's core count and not from the machine running the test, so
    // the expected threads are the same everywhere.
    const long long budget = reeldeck_default_decode_budget(cores);
    const decode_cost::Choice choice = decode_cost::chosen_threads(cores, budget, stream);
    QCOMPARE(choice.threads, threads);
    QCOMPARE(choice.threading == decode_cost::Threading::Slice, slices);
}

// The test class is declared in a .cpp file, so moc's output for it has to be included by hand at
// the end.
REELDECK_TEST_MAIN(TestAvFrameGrabber)
#include "tst_av_frame_grabber.moc"
