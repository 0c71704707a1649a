// Loading the OpenCV module at run time: which files load, and what the program does without one.
#include "cache_folder.h"
#include "capture_cost.h"
#include "clip_factory.h"
#include "av_frame_grabber.h"
#include "cv_frame_grabber.h"
#include "decoder_thread_override.h"
#include "globals.h"
#include "grab_defaults.h"
#include "sandbox.h"
#include "test_main.h"
#include "thumb_image.h"
#include "thumb_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <QVersionNumber>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace {

// The threads of this process now.
int process_threads()
{
    // Linux keeps one directory per live thread under /proc/self/task, so leaving out the two dot
    // entries makes the entry count the thread count.
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

} // namespace

// Qt Test runs the slots in the order declared here, initTestCase first, and runs a test once per
// row of its _data partner. The loaded module is state of the whole process, not of this object,
// and outlives a test. So each test that needs a certain module, or none, calls
// CvFrameGrabber::load itself and does not rely on what the one before left.
class TestCvFrameGrabber : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void module_found_next_to_executable();
    void load_data();
    void load();
    void without_module_ffmpeg_still_makes_thumbnails();
    void capture_reads_rgb_frames();
    void rejected_file_goes_to_no_other_back_end();
    void core_count_answered_only_inside_override();
    void decoder_threads_of_a_capture_data();
    void decoder_threads_of_a_capture();
    void thread_choice_data();
    void thread_choice();

private:
    // A folder holding only the given file under the module's name.
    QString folder_with_module(const QString &name, const QString &source);

    // Folder of the test executable, set once in initTestCase. The fake modules are copied from
    // here, and the mixed-folder row of load() takes it as the folder with the real module.
    QString bin_folder;
};

void TestCvFrameGrabber::initTestCase()
{
    // Needs the application object to exist, so it is read here and not in a member initialiser.
    bin_folder = QCoreApplication::applicationDirPath();
    // Start-up decodes in workers and loads neither module into this process.
    QVERIFY(!HAS_LIBAV);
    QVERIFY(!HAS_OPENCV);
    QVERIFY(!AvFrameGrabber::loaded());
}

// Gives a test a module folder of its own. An empty source leaves the folder without a module,
// which the callers use for the absent case or to write junk there themselves.
QString TestCvFrameGrabber::folder_with_module(const QString &name, const QString &source)
{
    const QString folder = Sandbox::make_folder(name);
    // The copy takes the exact name the loader looks for, whatever the source is called.
    // QFile::copy does not overwrite: if the folder already holds a module, that one stays, so a
    // name should go with one source. Both "fake" rows share a name and also a source.
    const QString target = QDir(folder).filePath(CvFrameGrabber::module_file_name());
    if (!source.isEmpty())
        QFile::copy(source, target);
    return folder;
}

void TestCvFrameGrabber::module_found_next_to_executable()
{
    // Found without asking the application object.
    const QStringList folders = CvFrameGrabber::default_module_folders();
    QVERIFY(!folders.isEmpty());
    QCOMPARE(folders.first(), bin_folder);
}

// "kind" picks the branch in load() that builds the folders, and "init_mode" is the value
// FAKE_CVGRAB_INIT has during the load. The two "fake" rows use the same library and differ in
// that value alone.
void TestCvFrameGrabber::load_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("init_mode");
    QTest::addColumn<bool>("loads");

    QTest::newRow("no module file") << "absent" << QByteArray() << false;
    QTest::newRow("random bytes under the module's name") << "broken" << QByteArray() << false;
    QTest::newRow("a library without every function") << "partial" << QByteArray() << false;
    QTest::newRow("init reports failure") << "fake" << QByteArray("fail") << false;
    QTest::newRow("a module whose init succeeds") << "fake" << QByteArray() << true;
#ifdef REELDECK_CVGRAB_BUILT
    QTest::newRow("the real module") << "real" << QByteArray() << true;
    // This kind has no branch of its own: it reaches the final else in load().
    QTest::newRow("bad folders before the real one") << "bad-then-real" << QByteArray() << true;
#endif
}

void TestCvFrameGrabber::load()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, init_mode);
    QFETCH(bool, loads);

    QStringList folders;
    if (kind == QLatin1String("absent")) {
        folders = {folder_with_module(QStringLiteral("absent"), QString())};
    } else if (kind == QLatin1String("broken")) {
        const QString folder = folder_with_module(QStringLiteral("broken"), QString());
        QByteArray junk(4096, '\0');
        // 4096 bytes are filled as 1024 numbers of four bytes. The fixed seed gives the same junk
        // on each run, so a failure can be repeated.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(junk.data()), junk.size() / 4);
        ClipFactory::write_bytes(QDir(folder).filePath(CvFrameGrabber::module_file_name()), junk);
        folders = {folder};
    } else if (kind == QLatin1String("partial")) {
        folders = {folder_with_module(kind, QDir(bin_folder).filePath(QStringLiteral("fake_cvgrab_partial.so")))};
    } else if (kind == QLatin1String("fake")) {
        folders = {folder_with_module(kind, QDir(bin_folder).filePath(QStringLiteral("fake_cvgrab.so")))};
    } else if (kind == QLatin1String("real")) {
        folders = CvFrameGrabber::default_module_folders();
    } else {
        const QString broken = folder_with_module(QStringLiteral("broken2"), QString());
        ClipFactory::write_bytes(QDir(broken).filePath(CvFrameGrabber::module_file_name()), QByteArray("not ELF"));
        // The loader has to get past two different failures, a folder without the file and a file
        // that is no library, before it reaches the good module in the third.
        folders = {folder_with_module(QStringLiteral("absent2"), QString()), broken, bin_folder};
    }

    // Set around the load alone and removed before the first check: a failed QCOMPARE returns from
    // the function at once and would leave the variable set for later rows.
    qputenv("FAKE_CVGRAB_INIT", init_mode);
    const bool loaded = CvFrameGrabber::load(folders);
    qunsetenv("FAKE_CVGRAB_INIT");
    QCOMPARE(loaded, loads);
    QCOMPARE(CvFrameGrabber::loaded(), loads);

    // A failed load leaves nothing half-usable behind.
    if (!loads) {
        CvFrameGrabber::Capture capture;
        // The status must be Error, for the missing module. With a module loaded, a missing file
        // gives NotOpened, as capture_reads_rgb_frames checks.
        QCOMPARE(capture.open(QStringLiteral("/nonexistent.mp4")), CvFrameGrabber::Status::Error);
    }
}

void TestCvFrameGrabber::without_module_ffmpeg_still_makes_thumbnails()
{
    // Rows of load() may have left a module loaded, so this load from an empty folder must report
    // failure in spite of an earlier success.
    const bool opencv = CvFrameGrabber::load({folder_with_module(QStringLiteral("none"), QString())});
    QVERIFY(!opencv);
    QVERIFY(HAS_FFMPEG);
    const QString clip =
        ClipFactory::make(QDir(Sandbox::make_folder(QStringLiteral("clips"))).filePath(QStringLiteral("a.mp4")));

    ThumbTask task(clip, nullptr, 3.0, FrameWriter::in_order(false, opencv, true));
    const ThumbTask::Result result = task.make_thumbnail(clip, 3.0);
    QCOMPARE(result.outcome, ThumbTask::Outcome::Image);
    // The 320x180 frame is scaled by 0.8 to 256x144, which keeps its shape; the cache file checked
    // below keeps the unscaled size.
    QCOMPARE(result.image.size(), QSize(256, 144));
    // The ffmpeg writer stores the full frame.
    QCOMPARE(ThumbImage::load(*task.cache_file_for(clip)).size(), QSize(320, 180));
}

void TestCvFrameGrabber::capture_reads_rgb_frames()
{
#ifndef REELDECK_CVGRAB_BUILT
    QSKIP("the OpenCV module is not part of this build (OpenCV was not found)");
#else
    QVERIFY(CvFrameGrabber::load(CvFrameGrabber::default_module_folders()));
    const QString folder = Sandbox::make_folder(QStringLiteral("capture"));
    // A clip of one flat colour, so the channel order shows in every pixel.
    const QString clip = QDir(folder).filePath(QStringLiteral("red.mkv"));
    // The box fills the whole frame and ffv1 is lossless, so the colour can shift through pixel
    // format conversion but not through compression.
    ClipFactory::make(clip, 1.0, QSize(320, 180),
                      {QStringLiteral("-vf"), QStringLiteral("drawbox=c=0xE03010:t=fill"), QStringLiteral("-c:v"),
                       QStringLiteral("ffv1")});

    CvFrameGrabber::Capture capture;
    QCOMPARE(capture.open(clip), CvFrameGrabber::Status::Ok);
    QImage frame;
    QCOMPARE(capture.read_rgb(&frame), CvFrameGrabber::Status::Ok);
    QCOMPARE(frame.format(), QImage::Format_RGB888);
    QCOMPARE(frame.size(), QSize(320, 180));
    const QColor pixel = frame.pixelColor(160, 90);
    // The expected values are 224, 48 and 16. The margin of 6 absorbs rounding, while swapped red
    // and blue would be off by 208.
    QVERIFY2(qAbs(pixel.red() - 0xE0) <= 6 && qAbs(pixel.green() - 0x30) <= 6 && qAbs(pixel.blue() - 0x10) <= 6,
             qPrintable(pixel.name()));
    capture.release();

    QCOMPARE(capture.open(QDir(folder).filePath(QStringLiteral("missing.mp4"))), CvFrameGrabber::Status::NotOpened);
    const QString junk = ClipFactory::write_bytes(QDir(folder).filePath(QStringLiteral("junk.mp4")),
                                                  QByteArray(2000, 'x'));
    // OpenCV and FFmpeg would complain about this file on standard error.
    const QString err_path = QDir(folder).filePath(QStringLiteral("stderr.txt"));
    // Text buffered before this point must go to the real standard error, not into the file that
    // has to end up empty.
    std::fflush(stderr);
    const int saved_err = ::dup(2);
    // The redirection works on descriptor 2 itself, so it also catches what C and C++ libraries
    // write without going through Qt.
    const int err_file = ::open(QFile::encodeName(err_path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err_file, 2);
    const CvFrameGrabber::Status junk_status = capture.open(junk);
    // Flushed while descriptor 2 still points to the file, or late messages would escape the check
    // below.
    std::fflush(stderr);
    ::dup2(saved_err, 2);
    ::close(saved_err);
    ::close(err_file);
    // Checked after standard error is restored, since a failing check leaves the function at once.
    QCOMPARE(junk_status, CvFrameGrabber::Status::NotOpened);
    QFile err(err_path);
    QVERIFY(err.open(QIODevice::ReadOnly));
    QCOMPARE(err.readAll(), QByteArray());
#endif
}

// A file that FFmpeg's back end rejects is not handed on to GStreamer's,
// whose open can wait for ever on a busy machine while every later open
// waits its turn behind it.
void TestCvFrameGrabber::rejected_file_goes_to_no_other_back_end()
{
#ifndef REELDECK_CVGRAB_BUILT
    QSKIP("the OpenCV module is not part of this build (OpenCV was not found)");
#else
    QVERIFY(CvFrameGrabber::load(CvFrameGrabber::default_module_folders()));
    const QString folder = Sandbox::make_folder(QStringLiteral("rejected"));
    const QString clip = ClipFactory::make(QDir(folder).filePath(QStringLiteral("whole.mp4")), 2.0);
    QFile whole(clip);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    // Cut before its index, which the muxer writes at the end.
    const QString cut = ClipFactory::write_bytes(QDir(folder).filePath(QStringLiteral("cut.mp4")), whole.read(4000));
    CvFrameGrabber::Capture capture;
    QCOMPARE(capture.open(cut), CvFrameGrabber::Status::NotOpened);
    // The same capture object must still open a good file after a refusal.
    QCOMPARE(capture.open(clip), CvFrameGrabber::Status::Ok);
    capture.release();

    // OpenCV starts GStreamer before its back end's first open.
    void *gstreamer = ::dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle just when the library is already in the process, so null means
    // that this OpenCV did not bring GStreamer in. The checks above have run by then.
    if (!gstreamer)
        QSKIP("this OpenCV does not use GStreamer");
    using IsInitialized = int (*)();
    // Looked up by name so that the test itself needs no link to GStreamer.
    const auto is_initialized = reinterpret_cast<IsInitialized>(::dlsym(gstreamer, "gst_is_initialized"));
    QVERIFY(is_initialized);
    // GStreamer's initialised state belongs to the process, so an earlier test that started it
    // would fail here too.
    QVERIFY2(!is_initialized(), "a rejected file was handed to the GStreamer back end");
    ::dlclose(gstreamer);
#endif
}

void TestCvFrameGrabber::core_count_answered_only_inside_override()
{
#if !defined(Q_OS_LINUX)
    QSKIP("the core count is answered for OpenCV on Linux only");
#else
    // Libraries loaded at run time (the module's OpenCV) must reach ours.
    QVERIFY(DecoderThreadOverride::effective());
    const long real = ::sysconf(_SC_NPROCESSORS_ONLN);
    const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
    // Differs from the real count on every machine: 8 cores are told as 13.
    const long told = real + 5;
    {
        // A named object, so the override lasts to the end of the block.
        const DecoderThreadOverride override{int(told)};
        QCOMPARE(::sysconf(_SC_NPROCESSORS_ONLN), told);
        // Nothing else changes: other names, other threads.
        QCOMPARE(::sysconf(_SC_NPROCESSORS_CONF), configured);
        QVERIFY(::sysconf(_SC_PAGESIZE) > 0);
        long elsewhere = 0;
        // Joined before the comparison, so the other thread has written its answer by then.
        std::thread([&] { elsewhere = ::sysconf(_SC_NPROCESSORS_ONLN); }).join();
        QCOMPARE(elsewhere, real);
        {
            // A nested override of 0 brings the real count back for its own scope; when it ends,
            // the outer value must apply again.
            const DecoderThreadOverride none(0);
            QCOMPARE(::sysconf(_SC_NPROCESSORS_ONLN), real);
        }
        QCOMPARE(::sysconf(_SC_NPROCESSORS_ONLN), told);
    }
    QCOMPARE(::sysconf(_SC_NPROCESSORS_ONLN), real);
#endif
}

void TestCvFrameGrabber::decoder_threads_of_a_capture_data()
{
    QTest::addColumn<int>("asked"); // -1: OpenCV's default

    QTest::newRow("one") << 1;
    QTest::newRow("three") << 3;
    QTest::newRow("OpenCV's default") << -1;
}

// Counts the decoder's threads as the difference in the process's thread count with the capture
// open and without it. Anything else that starts or ends threads between the two counts would
// spoil the result.
void TestCvFrameGrabber::decoder_threads_of_a_capture()
{
#ifndef REELDECK_CVGRAB_BUILT
    QSKIP("the OpenCV module is not part of this build (OpenCV was not found)");
#else
    QFETCH(int, asked);
    QVERIFY(CvFrameGrabber::load(CvFrameGrabber::default_module_folders()));
    const int cores = int(::sysconf(_SC_NPROCESSORS_ONLN));
    const QString folder = Sandbox::make_folder(QStringLiteral("threads"));
    // H.264 decodes on as many threads as the decoder is given.
    const QString clip = QDir(folder).filePath(QStringLiteral("h264.mp4"));
    // The rows share the folder name, so a clip that is already there is used again. Its 4 seconds
    // leave room for the seek to 3000 ms.
    if (!QFile::exists(clip))
        ClipFactory::make(clip, 4.0, QSize(320, 180), {QStringLiteral("-c:v"), QStringLiteral("libx264")});

    QImage frame;
    {
        // OpenCV's own worker threads, started by the first conversion, stay.
        CvFrameGrabber::Capture warm_up;
        QCOMPARE(warm_up.open(clip), CvFrameGrabber::Status::Ok);
        QCOMPARE(warm_up.read_rgb(&frame), CvFrameGrabber::Status::Ok);
    }
    // Taken after the block above has destroyed the warm-up capture, so its decoder is not part of
    // the base count.
    const int before = process_threads();

    QVERIFY(CvFrameGrabber::set_decoder_threads(asked));
    CvFrameGrabber::Capture capture;
    const CvFrameGrabber::Status opened = capture.open(clip);
    // Reset before the status is checked, so a failed open cannot leave the setting behind for the
    // next row.
    CvFrameGrabber::set_decoder_threads(0);
    QCOMPARE(opened, CvFrameGrabber::Status::Ok);
    QCOMPARE(capture.set_position_ms(3000), CvFrameGrabber::Status::Ok);
    QCOMPARE(capture.read_rgb(&frame), CvFrameGrabber::Status::Ok);
    // Counted after a frame was read and before the release, while the decoder still holds its
    // threads.
    const int decoder_threads = process_threads() - before;
    capture.release();
    // Polls instead of comparing once, because an ended thread can stay listed in /proc for a
    // moment.
    QTRY_COMPARE(process_threads(), before);

    // A decoder of one thread decodes on the caller's; n > 1 start n.
    const int asked_for = asked > 0 ? asked : cores;
    // From OpenCV 4.7 on, the default is checked loosely: at least two threads if there are two
    // cores. Otherwise the count must match exactly: asked 3 gives 3, asked 1 gives 0, and the
    // older default on 8 cores gives 8.
    if (asked < 0 && QVersionNumber::fromString(CvFrameGrabber::opencv_version()) >= QVersionNumber(4, 7))
        QVERIFY2(cores < 2 || decoder_threads >= 2, qPrintable(QString::number(decoder_threads)));
    else
        QCOMPARE(decoder_threads, asked_for > 1 ? asked_for : 0);
    // The open told OpenCV nothing beyond itself.
    QCOMPARE(int(::sysconf(_SC_NPROCESSORS_ONLN)), cores);
#endif
}

void TestCvFrameGrabber::thread_choice_data()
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
    // The core count also sets the budget, so the threads need not rise with it: 4, 8 and 16 cores
    // give 3, 2 and 4.
    QTest::newRow("4K, 8 cores") << 8 << budget(8) << uhd << 2;
    QTest::newRow("4K, 16 cores") << 16 << budget(16) << uhd << 4;
    // One that cannot fit runs alone and gets no more than the least.
    QTest::newRow("4K, 2 cores") << 2 << budget(2) << uhd << 2;
    QTest::newRow("8K, 16 cores, budget of 2 cores") << 16 << budget(2) << QSize(7680, 4320) << 2;
    QTest::newRow("no frame size yet") << 16 << budget(16) << QSize() << 2;
    QTest::newRow("no budget") << 8 << qint64(0) << uhd << 2;
}

void TestCvFrameGrabber::thread_choice()
{
    QFETCH(int, cores);
    QFETCH(qint64, budget_mb);
    QFETCH(QSize, frame);
    QFETCH(int, threads);

    // An empty QSize is -1 by -1, whose product would pass as one pixel; the validity check turns
    // it into 0, for a size not yet known.
    const long long pixels = frame.isValid() ? (long long)frame.width() * frame.height() : 0;
    // The 64-bit budget goes from MB back to bytes here; in 32 bits, 2048 MB would already
    // overflow.
    QCOMPARE(capture_cost::chosen_threads(cores, budget_mb * 1024 * 1024, pixels), threads);
}

REELDECK_TEST_MAIN(TestCvFrameGrabber)
#include "tst_cv_frame_grabber.moc"
