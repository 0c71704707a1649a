// The generation task on the real pool: every outcome of a thumbnail request, with real clips, the real libav module and real or fake ffmpeg.
#include "av_frame_grabber.h"
#include "cache_folder.h"
#include "child_process.h"
#include "ffmpeg_admission.h"
#include "clip_factory.h"
#include "entry_of.h"
#include "fake_program.h"
#include "ffmpeg_writer.h"
#include "globals.h"
#include "image_compare.h"
#include "in_process_modules.h"
#include "read_all.h"
#include "sandbox.h"
#include "test_main.h"
#include "thumb_result.h"
#include "thumb_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTest>
#include <QThreadPool>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#endif
#include <fcntl.h>
#include <csignal>
#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <stop_token>

namespace {

// What a task sent back, gathered by run_task(). The two outcomes are counted rather than flagged,
// so a test can tell one report from a task that reported twice or reported both ways.
struct Report
{
    int finished = 0;
    int failed = 0;
    QImage image;
    QString path;
    QString stored; // the entry named by stored, when it came
};

// Gives bare file names, not paths. Hidden and System are asked for so that dot files, and on Unix
// FIFOs, are listed too: init() empties the cache folder through this list, and several tests take
// an empty list as proof that nothing was left behind.
QStringList files_in(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System);
}

// What makes the thumbnail when there is no entry: a module in-process, or ffmpeg alone.
enum class Writer { Libav, Ffmpeg };

// The names go into the row labels, so that a failing row tells which writer it ran with. The
// return after the switch covers a value outside the enumerators.
const char *writer_name(Writer writer)
{
    switch (writer) {
    case Writer::Libav:
        return "libav";
    case Writer::Ffmpeg:
        return "ffmpeg";
    }
    return "?";
}

// The writers, in-process and ffmpeg's, face the same containers and sizes.
void add_writer_rows(const QList<Writer> &writers)
{
    // The columns are added here, so a caller that wants rows of its own must add them after this
    // call and fill all four columns in this order.
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("thumb_size");
    QTest::addColumn<QSize>("expected");

    for (const Writer writer : writers) {
        const char *name = writer_name(writer);
        QTest::addRow("%s: mp4", name) << writer << "clip5.mp4" << QSize(256, 144) << QSize(256, 144);
        QTest::addRow("%s: mkv", name) << writer << "clip.mkv" << QSize(256, 144) << QSize(256, 144);
        QTest::addRow("%s: avi", name) << writer << "clip.avi" << QSize(256, 144) << QSize(256, 144);
        // The clip's frame is 320x180, and its shape is kept inside the box. Width is the tighter
        // side here: 100 * 180 / 320 = 56.25, so the height is 56. The rows above ask for 256x144,
        // which has the frame's own shape, so the box is filled exactly.
        QTest::addRow("%s: mp4 at another size", name) << writer << "clip5.mp4" << QSize(100, 100) << QSize(100, 56);
    }
}

} // namespace

// Lets a test column and QFETCH carry a Writer. The macro specialises a Qt template, so it has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Writer)

class TestThumbTask : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the first test. The slots ending in _data supply the rows
    // for the test of the same name.
    void initTestCase();
    // Qt Test calls this before every test function and again before every data row, so no row
    // sees the settings or files of the one before.
    void init();

    void entry_exists_data();
    void entry_exists();
    void in_process_writer_data();
    void in_process_writer();
    void short_clip_in_process_uses_first_frame_data();
    void short_clip_in_process_uses_first_frame();
    void ffmpeg_writer_data();
    void ffmpeg_writer();
    void ffmpeg_command_line_data();
    void ffmpeg_command_line();
    void capture_second_text_data();
    void capture_second_text();
    void fake_ffmpeg_outcomes_data();
    void fake_ffmpeg_outcomes();
    void ffmpeg_input_is_null_device();
    void ffmpeg_yields_to_the_window();
    void stop_kills_running_ffmpeg();
    void stop_before_the_start_runs_nothing();
    void ffmpeg_runs_are_bounded();
    void child_past_its_time_is_killed();
    void undecodable_videos_data();
    void undecodable_videos();
    void foreign_formats_under_video_suffixes_data();
    void foreign_formats_under_video_suffixes();
    void neither_grabber();
    void vanished_video();
    void in_process_save_fails_still_finishes_data();
    void in_process_save_fails_still_finishes();
    void failed_existence_test_fails_task();
    void entries_land_by_rename_data();
    void entries_land_by_rename();
    void many_tasks_at_once_data();
    void many_tasks_at_once();
    void many_unreadable_files_at_once_data();
    void many_unreadable_files_at_once();

private:
    // Makes writer the one that makes thumbnails, ffmpeg coming after a module.
    void use(Writer writer);
    // The writers a task gets: the module chosen by use(), then ffmpeg where use_ffmpeg.
    FrameWriters writers() const { return InProcessModules::writers(use_libav, use_ffmpeg); }
    // A column "writer" with a row for the libav module where this build has it, named by prefix.
    void add_in_process_rows(const char *prefix, const std::function<void(QTestData &)> &rest = {});
    Report run_task(const QString &path, double sec = 3.0);
    // Temporaries are recognised by their tmp_ prefix, the one ffmpeg_command_line() checks. An
    // empty list after a task means that it cleaned up after itself.
    QStringList temp_files() const { return files_in(CACHE_DIR, QStringLiteral("tmp_*")); }
    QImage reference_frame(const QString &clip, const QString &second);
    // A fake ffmpeg that logs its call and exits with status 1: any grab through it fails.
    void install_ffmpeg_recorder();
    // init() deletes the log, so the list holds the calls of the current row and is empty when
    // ffmpeg was not run.
    QList<FakeProgram::Call> ffmpeg_calls() const { return FakeProgram::read_log(ffmpeg_log); }

    QString clips;
    QString real_ffmpeg;
    QString ffmpeg_log;
    // The cache folder as it was at the start. A test may point CACHE_DIR elsewhere, and init()
    // puts it back from here.
    QString cache_dir;
    // Whether the libav module loaded. The data functions add libav rows only if it did.
    bool libav_built = false;
    bool use_libav = false;
    // Whether ffmpeg is on the task's list of writers. With this and use_libav both false a task
    // has no writer at all.
    bool use_ffmpeg = true;
};

// Makes the clips and the damaged files once, since the tests only read them. A QVERIFY that fails
// here ends the run, because Qt Test does not go on after a failed initTestCase().
void TestThumbTask::initTestCase()
{
    qRegisterMetaType<Writer>();
    InProcessModules modules;
    QVERIFY(modules.load());
    libav_built = modules.libav;
    QVERIFY(HAS_FFMPEG);
    cache_dir = CACHE_DIR;
    // Looked up before a fake is installed under the same name. The full path is kept so that the
    // wrapper scripts and reference_frame() still reach the real program while a fake stands in
    // its place.
    real_ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    QVERIFY(!real_ffmpeg.isEmpty());
    ffmpeg_log = QDir(Sandbox::root()).filePath(QStringLiteral("ffmpeg.log"));

    clips = Sandbox::make_folder(QStringLiteral("clips"));
    const auto at = [this](const char *name) { return QDir(clips).filePath(QString::fromLatin1(name)); };
    ClipFactory::make(at("clip5.mp4"), 5.0);
    ClipFactory::make(at("clip2.mp4"), 2.0);
    ClipFactory::make(at("clip.mkv"), 5.0);
    ClipFactory::make(at("clip.avi"), 5.0);
    ClipFactory::write_bytes(at("empty.mp4"), QByteArray());
    const QByteArray whole = read_all(at("clip5.mp4"));
    // The first half of a real clip: it begins like a good file and then stops.
    ClipFactory::write_bytes(at("truncated.mp4"), whole.left(whole.size() / 2));
    QByteArray noise(64 * 1024, '\0');
    // The fixed seed gives the same bytes on every run, so a failure can be repeated. The 65536
    // bytes are filled as 16384 words of four bytes each.
    QRandomGenerator(42).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    ClipFactory::write_bytes(at("random.mp4"), noise);
    ClipFactory::make_audio_only(at("audio.mp4"));

    // A whole JPEG of a busy picture, for fake ffmpeg runs that cut it short.
    QImage picture(640, 360, QImage::Format_RGB32);
    // Random pixels compress badly, which keeps the JPEG large enough to be cut. The seed is fixed
    // here too.
    QRandomGenerator pixels(7);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, pixels.generate() | 0xff000000u);
    const QString jpeg = QDir(Sandbox::root()).filePath(QStringLiteral("busy.jpg"));
    QVERIFY(picture.save(jpeg, "JPEG", 85));
    // One fake ffmpeg copies just the first 2000 bytes of this file. With more than 4000 in all,
    // that copy is less than half the picture and cannot be whole by chance.
    QVERIFY(QFileInfo(jpeg).size() > 4000);
    // Handed over through the environment, which the fake ffmpeg scripts inherit.
    qputenv("REELDECK_TEST_JPEG", QFile::encodeName(jpeg));
}

// Puts back everything a row may have changed: the writers, the cache folder, the thumbnail size,
// the fake ffmpeg and its log.
void TestThumbTask::init()
{
    // A test that does not call use() therefore runs with ffmpeg alone.
    use(Writer::Ffmpeg);
    use_ffmpeg = true;
    // Must come before the clean-up below, which empties whatever folder CACHE_DIR names at that
    // moment.
    CACHE_DIR = cache_dir;
    THUMB_SIZE.store(QSize(DEFAULT_THUMB_WIDTH, DEFAULT_THUMB_HEIGHT));
    FakeProgram::remove(QStringLiteral("ffmpeg"));
    QFile::remove(ffmpeg_log);
    // An entry left by an earlier row would be served as it is, as entry_exists() shows, and the
    // writer under test would not run.
    for (const QString &name : files_in(CACHE_DIR, QStringLiteral("*")))
        QFile::remove(QDir(CACHE_DIR).filePath(name));
}

// Leaves use_ffmpeg as it is, so after use(Writer::Libav) ffmpeg is still the fallback. A test
// that wants the module by itself clears use_ffmpeg as well.
void TestThumbTask::use(Writer writer)
{
    use_libav = writer == Writer::Libav;
}

// The prefix follows the writer's name in the label: ": audio only" gives "libav: audio only".
// Where the test has further columns, rest must stream a value for each of them. Without the
// module no row is added.
void TestThumbTask::add_in_process_rows(const char *prefix, const std::function<void(QTestData &)> &rest)
{
    if (!libav_built)
        return;
    QTestData &row = QTest::addRow("%s%s", writer_name(Writer::Libav), prefix) << Writer::Libav;
    if (rest)
        rest(row);
}

// Runs one task on the global pool and returns once its signals have arrived, so the caller can
// check the result straight away. The pool must be done before emitter goes out of scope, as the
// task holds a pointer to it.
Report TestThumbTask::run_task(const QString &path, double sec)
{
    ThumbResult emitter;
    Report report;
    // Received here on the test's thread, queued from the pool thread.
    connect(&emitter, &ThumbResult::finished, this, [&report](const QString &video, const QImage &image) {
        ++report.finished;
        report.image = image;
        report.path = video;
    });
    connect(&emitter, &ThumbResult::failed, this, [&report](const QString &video) {
        ++report.failed;
        report.path = video;
    });
    connect(&emitter, &ThumbResult::stored, this, [&report](const QString &, const QString &entry) {
        // Inside a lambda QVERIFY returns from the lambda alone. The test is still marked as
        // failed, but run_task() carries on and stored stays empty.
        QVERIFY(report.finished + report.failed == 0); // before the report
        report.stored = entry;
    });
    QThreadPool::globalInstance()->start(new ThumbTask(path, &emitter, sec, writers()));
    QThreadPool::globalInstance()->waitForDone();
    // The signals wait as posted events for this thread, and no event loop is running here.
    // Without this call the report would come back with both counts at 0.
    QCoreApplication::sendPostedEvents();
    return report;
}

QImage TestThumbTask::reference_frame(const QString &clip, const QString &second)
{
    const QString png = QDir(Sandbox::root()).filePath(QFileInfo(clip).fileName() + QLatin1Char('@') + second
                                                       + QStringLiteral(".png"));
    if (!QFile::exists(png)) {
        QProcess ffmpeg;
        // Keeps ffmpeg from reading the test's own standard input.
        ffmpeg.setStandardInputFile(QProcess::nullDevice());
        ffmpeg.start(real_ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"), second,
                                   QStringLiteral("-i"), clip, QStringLiteral("-frames:v"), QStringLiteral("1"), png});
        ffmpeg.waitForFinished(60000);
    }
    return QImage(png);
}

void TestThumbTask::install_ffmpeg_recorder()
{
    FakeProgram::install_recorder(QStringLiteral("ffmpeg"), ffmpeg_log, 1);
}

void TestThumbTask::entry_exists_data()
{
    QTest::addColumn<QSize>("entry_size"); // invalid: something else under the entry's name
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("finishes");

    // The task is to deliver 256x144, so this entry has to shrink by 2.5 and the next one has to
    // grow by 4.
    QTest::newRow("full-frame entry, scaled down") << QSize(640, 360) << QString() << true;
    QTest::newRow("entry made at a smaller size, scaled up") << QSize(64, 36) << QString() << true;
    QTest::newRow("entry that does not decode") << QSize() << "garbage" << false;
    // Opened to read, a FIFO would wait for a writer for ever.
    QTest::newRow("FIFO under the entry's name") << QSize() << "fifo" << false;
}

void TestThumbTask::entry_exists()
{
    QFETCH(QSize, entry_size);
    QFETCH(QString, other);
    QFETCH(bool, finishes);

    // With no grabber at all, only the entry can give a thumbnail.
    use_ffmpeg = false;
    const QString clip = QDir(clips).filePath(QStringLiteral("clip5.mp4"));
    const QString entry = entry_of(clip);
    if (entry_size.isValid()) {
        QImage picture(entry_size, QImage::Format_RGB32);
        picture.fill(QColor(20, 40, 220));
        QVERIFY(picture.save(entry, "JPEG", 85));
    } else if (other == QLatin1String("garbage")) {
        // The bytes begin as a JPEG does but hold no picture. The length is three bytes plus the
        // eight of " garbage", 11 in all.
        ClipFactory::write_bytes(entry, QByteArray("\xFF\xD8\xFF garbage", 11));
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(entry).constData(), 0644), 0);
    }
    // A failing check returns from the test at once, so the FIFO is removed by a guard and not by
    // a last line that might not be reached.
    const auto remove_fifo = qScopeGuard([&] {
        if (other == QLatin1String("fifo"))
            QFile::remove(entry);
    });
    // The FIFO is left out because reading it here would block the test itself.
    const QByteArray before = other == QLatin1String("fifo") ? QByteArray() : read_all(entry);

    const Report report = run_task(clip);
    // The sum proves exactly one report of either kind; the check on finished below then tells
    // which kind it was.
    QCOMPARE(report.finished + report.failed, 1);
    QCOMPARE(report.path, clip);
    QCOMPARE(report.finished, finishes ? 1 : 0);
    if (finishes) {
        QCOMPARE(report.image.size(), QSize(256, 144));
        // The middle of the 256x144 image must still have the blue of 220 painted into the entry,
        // which shows that the picture came from there. JPEG is lossy, hence the margin of 6.
        QVERIFY(qAbs(report.image.pixelColor(128, 72).blue() - 220) <= 6);
        // stored is sent for an entry that was already there, not just for one that has just been
        // written.
        QCOMPARE(report.stored, entry);
    } else {
        QVERIFY(report.stored.isEmpty());
    }
    if (other != QLatin1String("fifo"))
        QCOMPARE(read_all(entry), before); // read, never rewritten
}

void TestThumbTask::in_process_writer_data()
{
    QList<Writer> writers;
    if (libav_built)
        writers.append(Writer::Libav);
    // A QSKIP in the data function skips the whole test, with a message that says why.
    if (writers.isEmpty())
        QSKIP("the libav module is not part of this build");
    add_writer_rows(writers);
}

void TestThumbTask::in_process_writer()
{
    QFETCH(Writer, writer);
    QFETCH(QString, file);
    QFETCH(QSize, thumb_size);
    QFETCH(QSize, expected);

    use(writer);
    // With a fake that fails and logs, a picture can only have come from the module, and any call
    // to ffmpeg shows up in the log.
    install_ffmpeg_recorder();
    THUMB_SIZE.store(thumb_size);
    const QString clip = QDir(clips).filePath(file);
    const Report report = run_task(clip);

    QCOMPARE(report.failed, 0);
    QCOMPARE(report.finished, 1);
    QCOMPARE(report.image.size(), expected);
    // The frame at 3 s, in the right colours, not the first one.
    const double at_three = ImageCompare::mean_difference(report.image, reference_frame(clip, QStringLiteral("3.0")));
    const double at_zero = ImageCompare::mean_difference(report.image, reference_frame(clip, QStringLiteral("0")));
    // Scaling and JPEG leave a small difference even for the right frame, so it may reach 6. The
    // second condition guards against frames that all look alike: with 2.5 to the frame at 3 s,
    // the one at 0 s must differ by more than 5.
    QVERIFY2(at_three < 6.0 && at_zero > 2 * at_three,
             qPrintable(QStringLiteral("difference to 3 s %1, to 0 s %2").arg(at_three).arg(at_zero)));

    QImageReader entry(entry_of(clip));
    QCOMPARE(entry.format(), QByteArray("jpeg"));
    QCOMPARE(entry.size(), expected); // stored already scaled
    QVERIFY(ffmpeg_calls().isEmpty());
    QCOMPARE(temp_files(), QStringList());
}

void TestThumbTask::short_clip_in_process_uses_first_frame_data()
{
    QTest::addColumn<Writer>("writer");
    add_in_process_rows("");
}

// The default position of 3 s lies past the end of this 2 s clip. The module then takes the first
// frame instead of failing, and the result is stored as an ordinary entry.
void TestThumbTask::short_clip_in_process_uses_first_frame()
{
    QFETCH(Writer, writer);
    use(writer);
    install_ffmpeg_recorder();
    const QString clip = QDir(clips).filePath(QStringLiteral("clip2.mp4"));
    const Report report = run_task(clip);

    QCOMPARE(report.finished, 1);
    const double at_zero = ImageCompare::mean_difference(report.image, reference_frame(clip, QStringLiteral("0")));
    // 1.96 s is just before the end, so ffmpeg still finds a frame there. The comparison shows
    // that the task went back to the start and did not settle for the nearest frame it could
    // reach.
    const double at_end = ImageCompare::mean_difference(report.image, reference_frame(clip, QStringLiteral("1.96")));
    QVERIFY2(at_zero < 6.0 && at_end > 2 * at_zero,
             qPrintable(QStringLiteral("difference to 0 s %1, to the last frame %2").arg(at_zero).arg(at_end)));
    QVERIFY(QFile::exists(entry_of(clip)));
    QVERIFY(ffmpeg_calls().isEmpty());
}

void TestThumbTask::ffmpeg_writer_data()
{
    // Comes first because it also adds the columns. In the extra row the invalid expected size
    // stands for a task that has to fail.
    add_writer_rows({Writer::Ffmpeg});
    // ffmpeg has no second position to try.
    QTest::newRow("ffmpeg: clip shorter than 3 s") << Writer::Ffmpeg << "clip2.mp4" << QSize(256, 144) << QSize();
}

// The writer column is not fetched, since init() has already chosen ffmpeg for every row.
void TestThumbTask::ffmpeg_writer()
{
    QFETCH(QString, file);
    QFETCH(QSize, thumb_size);
    QFETCH(QSize, expected);

    THUMB_SIZE.store(thumb_size);
    const QString clip = QDir(clips).filePath(file);
    const Report report = run_task(clip);

    QCOMPARE(report.finished + report.failed, 1);
    QCOMPARE(temp_files(), QStringList());
    // A clip that ends before the position asked for must end in one failure with no entry behind
    // it.
    if (!expected.isValid()) {
        QCOMPARE(report.failed, 1);
        QVERIFY(!QFile::exists(entry_of(clip)));
        return;
    }
    QCOMPARE(report.finished, 1);
    QCOMPARE(report.image.size(), expected);
    const double at_three = ImageCompare::mean_difference(report.image, reference_frame(clip, QStringLiteral("3.0")));
    QVERIFY2(at_three < 6.0, qPrintable(QString::number(at_three)));
    QImageReader entry(entry_of(clip));
    QCOMPARE(entry.format(), QByteArray("jpeg"));
    // The two kinds of writer store different things: ffmpeg's entry keeps the clip's 320x180
    // whatever the thumbnail size, and the image is scaled for the report, while a module's entry
    // has the thumbnail's size.
    QCOMPARE(entry.size(), QSize(320, 180)); // the full frame
}

void TestThumbTask::ffmpeg_command_line_data()
{
    QTest::addColumn<double>("sec");
    QTest::addColumn<QString>("sec_text");

    QTest::newRow("default") << 3.0 << "3.0";
    QTest::newRow("fraction") << 2.5 << "2.5";
}

void TestThumbTask::ffmpeg_command_line()
{
    QFETCH(double, sec);
    QFETCH(QString, sec_text);

    // Exit status 0 is not enough for success: with no file written the task must still fail,
    // which the two counts below check.
    FakeProgram::install_recorder(QStringLiteral("ffmpeg"), ffmpeg_log, 0); // exits 0 and writes nothing
    // A path in another spelling reaches ffmpeg in its native form.
    const QString clip = clips + QStringLiteral("//./clip5.mp4");
    const Report report = run_task(clip, sec);

    QCOMPARE(report.failed, 1);
    QCOMPARE(report.finished, 0);
    const QList<FakeProgram::Call> calls = ffmpeg_calls();
    QCOMPARE(calls.size(), 1);
    const QStringList args = calls.first().arguments;
    // Eleven arguments up to the input, six for the output and the temporary file last, at index
    // 17. The fake scripts reach that file as their argument 18, so a change in the number of
    // arguments has to be made in them too.
    QCOMPARE(args.size(), 18);
    // The input is read from its own bytes alone: the whitelists are input
    // options, so they stand before -i, as does the decoder's one thread.
    QCOMPARE(args.mid(0, 11), (QStringList{"-y", "-ss", sec_text, "-protocol_whitelist", "file", "-format_whitelist",
                                           "mov,mp4,matroska,webm,avi", "-threads", "1", "-i",
                                           QDir(clips).filePath(QStringLiteral("clip5.mp4"))}));
    QCOMPARE(args.mid(11, 6), (QStringList{"-frames:v", "1", "-q:v", "3", "-threads", "1"}));
    // The folder is escaped because its path may contain characters that have a meaning in a
    // pattern.
    const QRegularExpression temp(QStringLiteral("^") + QRegularExpression::escape(CACHE_DIR)
                                  + QStringLiteral("/tmp_[0-9]+\\.jpg$"));
    QVERIFY2(temp.match(args.at(17)).hasMatch(), qPrintable(args.at(17)));
    QVERIFY(!QFile::exists(entry_of(clip)));
    QCOMPARE(temp_files(), QStringList());
}

void TestThumbTask::capture_second_text_data()
{
    QTest::addColumn<double>("sec");
    QTest::addColumn<QString>("text");

    // Whole seconds keep one decimal, so 3 becomes "3.0" and not "3".
    QTest::newRow("3") << 3.0 << "3.0";
    QTest::newRow("0") << 0.0 << "0.0";
    QTest::newRow("10") << 10.0 << "10.0";
    QTest::newRow("2.5") << 2.5 << "2.5";
    QTest::newRow("0.1") << 0.1 << "0.1";
    // This is the double that 0.1 + 0.2 gives. It needs all 17 digits: the shorter "0.3" would
    // read back as a different number.
    QTest::newRow("shortest round trip") << 0.30000000000000004 << "0.30000000000000004";
    QTest::newRow("small, never an exponent") << 0.0001 << "0.0001";
    // A one and twenty zeros, written out in full and followed by the usual ".0".
    QTest::newRow("large, never an exponent") << 1e20 << "100000000000000000000.0";
    QTest::newRow("negative") << -1.5 << "-1.5";
}

void TestThumbTask::capture_second_text()
{
    QFETCH(double, sec);
    QFETCH(QString, text);
    QCOMPARE(FfmpegWriter::capture_second_text(sec), text);
}

void TestThumbTask::fake_ffmpeg_outcomes_data()
{
    // In the script, ${18} is the temporary file (the program name is $0).
    // Every outcome here leaves no entry and no temporary.
    QTest::addColumn<QString>("script");

    QTest::newRow("exit 0 without writing") << "exit 0";
    QTest::newRow("exit 1 after writing part of the file") << "printf 'partial' > \"${18}\"\nexit 1";
    // $$ is the script's own process number, so the child ends by a signal and has no exit status
    // of its own.
    QTest::newRow("killed by a signal after writing") << "printf 'partial' > \"${18}\"\nkill -KILL $$";
    // Only a whole JPEG that decodes becomes the entry: a full disk or a
    // stopped ffmpeg leaves a file cut short.
    QTest::newRow("exit 0 after writing something undecodable") << "printf 'not a jpeg' > \"${18}\"\nexit 0";
    QTest::newRow("exit 0 after writing a JPEG cut short")
        << "head -c 2000 \"$REELDECK_TEST_JPEG\" > \"${18}\"\nexit 0";
    // The octal escapes are the bytes FF D8 and FF D9, which open and close a JPEG. Looking at the
    // two ends of the file would accept this one, so it takes real decoding to refuse it.
    QTest::newRow("exit 0 after writing JPEG markers around garbage")
        << "printf '\\377\\330garbage\\377\\331' > \"${18}\"\nexit 0";
    // An empty script tells the test to install a program that cannot be run.
    QTest::newRow("cannot be started") << QString();
}

void TestThumbTask::fake_ffmpeg_outcomes()
{
    QFETCH(QString, script);

    if (script.isEmpty()) {
        // Found on the search path, but its interpreter does not exist.
        const QString path = QDir(Sandbox::bin_dir()).filePath(QStringLiteral("ffmpeg"));
        ClipFactory::write_bytes(path, "#!/nonexistent/interpreter\n");
        // The file must be executable to count as a program; it is then the missing interpreter
        // that makes the start fail.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    } else {
        FakeProgram::install(QStringLiteral("ffmpeg"), script);
    }
    const QString clip = QDir(clips).filePath(QStringLiteral("clip5.mp4"));
    const Report report = run_task(clip);

    QCOMPARE(report.finished, 0);
    QCOMPARE(report.failed, 1);
    QCOMPARE(temp_files(), QStringList());
    QVERIFY(!QFile::exists(entry_of(clip)));
}

// A stop ends a grab that would run for half a minute at once: the child is
// killed, its partial temporary goes, no entry is left and the task fails.
void TestThumbTask::stop_kills_running_ffmpeg()
{
    const QString pid_file = QDir(Sandbox::root()).filePath(QStringLiteral("ffmpeg.pid"));
    // A number left in the file would end the wait below before the new child has started.
    QFile::remove(pid_file);
    // The order in the script matters. The partial file is written before the process number, so
    // once the number can be read there is a temporary to clean up. exec then turns the shell into
    // sleep under the same number, so the process killed is the one that was sleeping.
    FakeProgram::install(QStringLiteral("ffmpeg"),
                         QStringLiteral("printf 'partial' > \"${18}\"\necho $$ > %1\nexec sleep 30")
                             .arg(FakeProgram::shell_quote(pid_file)));
    const QString clip = QDir(clips).filePath(QStringLiteral("clip5.mp4"));

    // run_task() would wait for the task to end, so the task is started by hand here and can be
    // stopped half-way.
    ThumbResult emitter;
    int failed = 0;
    connect(&emitter, &ThumbResult::failed, this, [&failed] { ++failed; });
    std::stop_source source;
    auto *task = new ThumbTask(clip, &emitter, 3.0, writers(), source.get_token());
    QThreadPool::globalInstance()->start(task);
    QTRY_VERIFY_WITH_TIMEOUT(!read_all(pid_file).trimmed().isEmpty(), 10000);
    const pid_t child = pid_t(read_all(pid_file).trimmed().toInt());
    QVERIFY(child > 0);

    QElapsedTimer stopping;
    stopping.start();
    source.request_stop();
    QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
    // The child would sleep for 30 s, so an end within one second can only come from the stop.
    QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
    QCoreApplication::sendPostedEvents();

    QCOMPARE(failed, 1);
    // Signal 0 sends nothing and just asks whether the process exists. A killed child that nobody
    // had waited for would still count as existing, so -1 also shows that it was reaped.
    QCOMPARE(::kill(child, 0), -1);
    QCOMPARE(temp_files(), QStringList());
    QVERIFY(!QFile::exists(entry_of(clip)));
}

// A task that has waited for its turn may be told to stop just before its
// child starts: then nothing is started at all.
void TestThumbTask::stop_before_the_start_runs_nothing()
{
    const QString ran = QDir(Sandbox::root()).filePath(QStringLiteral("ran.txt"));
    QFile::remove(ran);
    std::stop_source source;
    source.request_stop();
    // Calls ChildProcess directly, so the token is certain to be stopped before the start. touch
    // would create the file, so its absence proves that nothing ran.
    const ChildProcess::Outcome outcome =
        ChildProcess::run({QStringLiteral("touch"), ran}, ChildProcess::Priority::Background, source.get_token());
    QVERIFY(outcome.stopped);
    QVERIFY(!outcome.started);
    QVERIFY(!outcome.succeeded());
    QVERIFY(!QFile::exists(ran));
}

// Each ffmpeg run has its memory bounded, goes first under memory
// pressure, and decodes and encodes on one thread.
void TestThumbTask::ffmpeg_runs_are_bounded()
{
    const QString seen = QDir(Sandbox::root()).filePath(QStringLiteral("bounds.txt"));
    // Writes three lines: the limit on the data segment, the score for the out-of-memory killer
    // and the arguments. cat reads its own score, which it inherits from the script. The script
    // then fails, as the figures are all that is wanted.
    FakeProgram::install(QStringLiteral("ffmpeg"),
                         QStringLiteral("{ ulimit -d; cat /proc/self/oom_score_adj; echo \"$@\"; } > %1\nexit 1")
                             .arg(FakeProgram::shell_quote(seen)));
    const Report report = run_task(QDir(clips).filePath(QStringLiteral("clip5.mp4")));
    QCOMPARE(report.failed, 1);
    const QList<QByteArray> lines = read_all(seen).trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    // The shell prints the limit in units of 1024 bytes.
    QCOMPARE(lines[0].toLongLong() * 1024, FfmpegAdmission::MEMORY_BOUND);
    // 1000 is the highest value Linux accepts here, which puts the process first in line when
    // memory runs out.
    QCOMPARE(lines[1], QByteArray("1000"));
    // echo joins the arguments with single spaces, so this split gives them back as long as none
    // contains a space itself.
    const QList<QByteArray> arguments = lines[2].split(' ');
    const qsizetype input = arguments.indexOf("-i");
    QVERIFY(input >= 2);
    QCOMPARE(arguments.mid(input - 2, 2), (QList<QByteArray>{"-threads", "1"}));
    // The last argument is the temporary file, so the output's thread option is the pair before
    // it: indices 15 and 16 of 18.
    QCOMPARE(arguments.mid(arguments.size() - 3, 2), (QList<QByteArray>{"-threads", "1"}));
}

// A child still running when its time is up is killed and counts as failed.
void TestThumbTask::child_past_its_time_is_killed()
{
    using namespace std::chrono_literals;
    // The program would run for 60 s and gets 200 ms. The empty token can never ask for a stop, so
    // the end must be put down to the time limit and not to a stop.
    const ChildProcess::Outcome outcome =
        ChildProcess::run({QStringLiteral("sleep"), QStringLiteral("60")}, ChildProcess::Priority::Background, {},
                          {0, 200ms});
    QVERIFY(outcome.started);
    QVERIFY(outcome.timed_out);
    QVERIFY(!outcome.stopped);
    QVERIFY(!outcome.succeeded());
}

void TestThumbTask::ffmpeg_input_is_null_device()
{
    const QString seen = QDir(Sandbox::root()).filePath(QStringLiteral("stdin.txt"));
    // readlink looks at its own standard input, which it has from the script, and so names what
    // the task gave to ffmpeg.
    FakeProgram::install(QStringLiteral("ffmpeg"),
                         QStringLiteral("readlink /proc/self/fd/0 > %1\nexit 1").arg(FakeProgram::shell_quote(seen)));

    // Our own standard input becomes a pipe, so inheriting it would show.
    int pipe_ends[2];
    QVERIFY(::pipe(pipe_ends) == 0);
    // Kept so that the real standard input can be put back as soon as the task is done. That
    // happens before the checks, as a failing check would otherwise leave the later tests reading
    // from the pipe.
    const int saved_stdin = ::dup(0);
    ::dup2(pipe_ends[0], 0);
    const Report report = run_task(QDir(clips).filePath(QStringLiteral("clip5.mp4")));
    ::dup2(saved_stdin, 0);
    ::close(saved_stdin);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);

    QCOMPARE(report.failed, 1);
    QCOMPARE(read_all(seen).trimmed(), QByteArray("/dev/null"));
}

// The ffmpeg runs are niced below the program, so they do not take the CPU
// from the GUI thread; the program itself keeps its priority.
void TestThumbTask::ffmpeg_yields_to_the_window()
{
    const QString seen = QDir(Sandbox::root()).filePath(QStringLiteral("nice.txt"));
    // Without arguments, nice prints the niceness it runs at.
    FakeProgram::install(QStringLiteral("ffmpeg"), QStringLiteral("nice > %1\nexit 1").arg(FakeProgram::shell_quote(seen)));
    // getpriority() may return -1 as a proper value, so an error can be told only by errno, which
    // has to be cleared first.
    errno = 0;
    const int ours = ::getpriority(PRIO_PROCESS, 0);
    QCOMPARE(errno, 0);

    const Report report = run_task(QDir(clips).filePath(QStringLiteral("clip5.mp4")));

    QCOMPARE(report.failed, 1);
    // Ten steps below the program, but no lower than 19, the end of the scale on Linux: from 0 the
    // child gets 10, from 15 it gets 19.
    QCOMPARE(read_all(seen).trimmed().toInt(), std::min(ours + 10, 19));
    QCOMPARE(::getpriority(PRIO_PROCESS, 0), ours);
}

void TestThumbTask::undecodable_videos_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<QString>("file");
    // Each pair is the row's label and the file in the clips folder.
    const QList<QPair<const char *, const char *>> files{
        {"0-byte file", "empty.mp4"}, {"truncated file", "truncated.mp4"},
        {"random bytes", "random.mp4"}, {"audio only", "audio.mp4"}};
    for (const auto &[row, file] : files) {
        const QByteArray prefix = QByteArray(": ") + row;
        // The helper streams the writer; this lambda adds the file as the second column.
        add_in_process_rows(prefix.constData(), [file = file](QTestData &data) { data << QString::fromLatin1(file); });
    }
}

void TestThumbTask::undecodable_videos()
{
    QFETCH(Writer, writer);
    QFETCH(QString, file);
    // ffmpeg stays on the list behind the module, so both have to fail before the task does.
    use(writer);

    // The real ffmpeg, behind a wrapper that counts its runs.
    FakeProgram::install(QStringLiteral("ffmpeg"), QStringLiteral("printf '%s\\0' CALL ffmpeg 0 >> %1\nexec %2 \"$@\"")
                                                       .arg(FakeProgram::shell_quote(ffmpeg_log),
                                                            FakeProgram::shell_quote(real_ffmpeg)));
    const QString clip = QDir(clips).filePath(file);
    const Report report = run_task(clip);

    QCOMPARE(report.finished, 0);
    // Two writers tried the file, yet the task must report just one failure.
    QCOMPARE(report.failed, 1);
    // The module gave nothing, so ffmpeg had its turn.
    QCOMPARE(ffmpeg_calls().size(), 1);
    QVERIFY(!QFile::exists(entry_of(clip)));
    QCOMPARE(temp_files(), QStringList());
}

void TestThumbTask::foreign_formats_under_video_suffixes_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<QString>("file");
    const QList<QPair<const char *, const char *>> files{{"HLS playlist as .mp4", "playlist.mp4"},
                                                         {"concat list as .mkv", "list.mkv"}};
    for (const auto &[row, file] : files) {
        const QByteArray prefix = QByteArray(": ") + row;
        add_in_process_rows(prefix.constData(), [file = file](QTestData &data) { data << QString::fromLatin1(file); });
        QTest::addRow("ffmpeg%s", prefix.constData()) << Writer::Ffmpeg << QString::fromLatin1(file);
    }
}

// A few bytes of text naming another local video: each writer reads the
// file's own bytes alone, so this is a failure, never the other's frame.
void TestThumbTask::foreign_formats_under_video_suffixes()
{
    QFETCH(Writer, writer);
    QFETCH(QString, file);
    use(writer);
    // Each writer on its own: a module that gives nothing does not hand over to ffmpeg.
    use_ffmpeg = writer == Writer::Ffmpeg;

    const QString folder = Sandbox::make_folder(QStringLiteral("foreign"));
    // The videos named in the texts really exist beside them. A writer that followed the names
    // would find a frame, so a failure here means that they were not followed.
    ClipFactory::make(QDir(folder).filePath(QStringLiteral("other.ts")), 5.0);
    QVERIFY(QFile::copy(QDir(clips).filePath(QStringLiteral("clip5.mp4")), QDir(folder).filePath("other.mp4")));
    ClipFactory::write_bytes(QDir(folder).filePath(QStringLiteral("playlist.mp4")),
                             "#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXTINF:5,\nother.ts\n#EXT-X-ENDLIST\n");
    ClipFactory::write_bytes(QDir(folder).filePath(QStringLiteral("list.mkv")),
                             "ffconcat version 1.0\nfile other.ts\nfile other.mp4\n");
    const QString video = QDir(folder).filePath(file);
    const Report report = run_task(video);

    QCOMPARE(report.finished, 0);
    QCOMPARE(report.failed, 1);
    QVERIFY(!QFile::exists(entry_of(video)));
    QCOMPARE(temp_files(), QStringList());
}

void TestThumbTask::neither_grabber()
{
    // init() has turned the module off already, so this leaves the list of writers empty.
    use_ffmpeg = false;
    const QString clip = QDir(clips).filePath(QStringLiteral("clip5.mp4"));
    const Report report = run_task(clip);
    QCOMPARE(report.failed, 1);
    QCOMPARE(report.finished, 0);
    QCOMPARE(files_in(CACHE_DIR, QStringLiteral("*")), QStringList());
}

void TestThumbTask::vanished_video()
{
    install_ffmpeg_recorder();
    // No clip of this name is ever made. The task must give up before it tries a writer, which the
    // empty log shows, and still report the path it was given.
    const QString clip = QDir(clips).filePath(QStringLiteral("gone.mp4"));
    const Report report = run_task(clip);
    QCOMPARE(report.failed, 1);
    QCOMPARE(report.finished, 0);
    QCOMPARE(report.path, clip);
    QVERIFY(ffmpeg_calls().isEmpty());
    QCOMPARE(files_in(CACHE_DIR, QStringLiteral("*")), QStringList());
}

void TestThumbTask::in_process_save_fails_still_finishes_data()
{
    QTest::addColumn<Writer>("writer");
    // Only a module has rows here: it has the picture in memory, while ffmpeg hands its picture
    // over as a temporary file in the cache folder.
    add_in_process_rows("");
}

void TestThumbTask::in_process_save_fails_still_finishes()
{
    QFETCH(Writer, writer);
    use(writer);
    install_ffmpeg_recorder();
    // The folder does not exist, so the entry cannot be saved. The viewer must get the image all
    // the same; init() sets CACHE_DIR back before the next row.
    CACHE_DIR = QDir(Sandbox::root()).filePath(QStringLiteral("removed-cache"));
    const QString clip = QDir(clips).filePath(QStringLiteral("clip5.mp4"));
    const Report report = run_task(clip);
    QCOMPARE(report.finished, 1);
    QCOMPARE(report.image.size(), QSize(256, 144));
    QVERIFY(!QFileInfo::exists(CACHE_DIR)); // nothing makes the folder again
    QVERIFY(ffmpeg_calls().isEmpty());
}

void TestThumbTask::failed_existence_test_fails_task()
{
    // Root is not held back by the permission bits, so the test would prove nothing.
    if (::geteuid() == 0)
        QSKIP("running as root: a folder without search permission can still be searched");
    install_ffmpeg_recorder();
    const QString clip = QDir(clips).filePath(QStringLiteral("clip5.mp4"));
    // Without the search permission, asking for the entry fails with an error instead of the
    // answer that there is none. The task must not take this for a missing entry and start a
    // writer. The permission is given back before the checks, as init() needs it to empty the
    // folder.
    QVERIFY(::chmod(QFile::encodeName(CACHE_DIR).constData(), 0600) == 0);
    const Report report = run_task(clip);
    ::chmod(QFile::encodeName(CACHE_DIR).constData(), 0700);
    QCOMPARE(report.failed, 1);
    QVERIFY(ffmpeg_calls().isEmpty());
}

void TestThumbTask::entries_land_by_rename_data()
{
    QTest::addColumn<Writer>("writer");
    add_in_process_rows(" writer");
    QTest::newRow("ffmpeg writer") << Writer::Ffmpeg;
}

void TestThumbTask::entries_land_by_rename()
{
#ifndef Q_OS_LINUX
    QSKIP("watches the cache folder with inotify");
#else
    QFETCH(Writer, writer);
    use(writer);
    const QString clip = QDir(clips).filePath(QStringLiteral("clip.mkv"));
    // inotify reports names within the watched folder, so the bare file name is what can be
    // compared.
    const QString entry_name = QFileInfo(entry_of(clip)).fileName();

    // Non-blocking, so that the reading loop below ends when no events are left instead of waiting
    // for more.
    const int watcher = ::inotify_init1(IN_NONBLOCK);
    QVERIFY(watcher >= 0);
    // The watch is set before the task starts, so that no event is missed. The three kinds tell a
    // file written in place, which is created and closed, from one moved in.
    QVERIFY(::inotify_add_watch(watcher, QFile::encodeName(CACHE_DIR).constData(),
                                IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO)
            >= 0);
    const Report report = run_task(clip);

    QHash<QString, quint32> events; // file name → every event seen for it
    // The buffer is read through an inotify_event pointer and must be aligned for that type.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(watcher, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // An event without a name has length 0 and belongs to no file in the folder.
            if (event->len)
                events[QFile::decodeName(event->name)] |= event->mask;
            // Events differ in length: a fixed part and then len bytes for the name, padding
            // included. With a fixed part of 16 bytes and a len of 32, the next event starts 48
            // bytes further on.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watcher);

    QCOMPARE(report.finished, 1);
    // Written under a temporary name, then renamed: the entry's name is
    // never a file being written.
    QCOMPARE(events.value(entry_name), quint32(IN_MOVED_TO));
    bool temp_written = false;
    for (auto it = events.cbegin(); it != events.cend(); ++it)
        temp_written |= it.key().startsWith(QLatin1String("tmp_")) && (it.value() & IN_CLOSE_WRITE);
    QVERIFY(temp_written);
#endif
}

void TestThumbTask::many_tasks_at_once_data()
{
    QTest::addColumn<Writer>("writer");
    add_in_process_rows(" writer");
    QTest::newRow("ffmpeg writer") << Writer::Ffmpeg;
}

void TestThumbTask::many_tasks_at_once()
{
    QFETCH(Writer, writer);
    use(writer);
    const bool in_process = writer != Writer::Ffmpeg;
    constexpr int COUNT = 50;

    // Each run of the real ffmpeg leaves the temporary name it was given in a file of its own.
    const QString names = Sandbox::make_folder(QStringLiteral("temp-names"));
    // Runs alive at the same time have different process numbers, so none overwrites another's
    // note. exec passes all the arguments on to the real ffmpeg.
    FakeProgram::install(QStringLiteral("ffmpeg"), QStringLiteral("printf '%s' \"${18}\" > %1/$$\nexec %2 \"$@\"")
                                                       .arg(FakeProgram::shell_quote(names),
                                                            FakeProgram::shell_quote(real_ffmpeg)));

    const QString folder = Sandbox::make_folder(QStringLiteral("many"));
    QStringList videos;
    // The copies have the same content but paths of their own, and each is to get an entry of its
    // own.
    for (int i = 0; i < COUNT; ++i) {
        videos.append(QDir(folder).filePath(QStringLiteral("video %1.mp4").arg(i)));
        QVERIFY(QFile::copy(QDir(clips).filePath(QStringLiteral("clip5.mp4")), videos.last()));
    }

    ThumbResult emitter;
    QHash<QString, int> finished;
    QHash<QString, int> failed;
    // A null image adds 100 instead of 1, so the check for exactly 1 below catches an empty
    // picture as well as a second report.
    connect(&emitter, &ThumbResult::finished, this,
            [&finished](const QString &video, const QImage &image) { finished[video] += image.isNull() ? 100 : 1; });
    connect(&emitter, &ThumbResult::failed, this, [&failed](const QString &video) { ++failed[video]; });
    for (const QString &video : videos)
        QThreadPool::globalInstance()->start(new ThumbTask(video, &emitter, 3.0, writers()));
    // The emitter is shared by all the tasks, so the counts are kept by path and read after the
    // pool is empty and the queued signals are delivered.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();

    QCOMPARE(failed.size(), 0);
    QCOMPARE(finished.size(), COUNT);
    for (const QString &video : videos) {
        QCOMPARE(finished.value(video), 1);
        QImageReader entry(entry_of(video));
        // Reads the entry in full, so one damaged by a neighbouring task would give no size and
        // fail here.
        QCOMPARE(entry.read().size(), in_process ? QSize(256, 144) : QSize(320, 180));
    }
    QCOMPARE(temp_files(), QStringList());
    if (!in_process) {
        QSet<QString> used;
        for (const QString &name : files_in(names, QStringLiteral("*")))
            used.insert(QString::fromUtf8(read_all(QDir(names).filePath(name))));
        // Two runs given the same temporary name would fall together in the set and leave it with
        // fewer than 50.
        QCOMPARE(used.size(), COUNT);
    }
}

// Many files that nothing can open, at once: each still ends in one failure,
// without bringing the process down.
void TestThumbTask::many_unreadable_files_at_once_data()
{
    QTest::addColumn<Writer>("writer");
    add_in_process_rows("");
}

void TestThumbTask::many_unreadable_files_at_once()
{
    QFETCH(Writer, writer);
    use(writer);
    // Leaves the module alone with the files, without ffmpeg behind it.
    use_ffmpeg = false;
    constexpr int COUNT = 48;

    const QString folder = Sandbox::make_folder(QStringLiteral("unreadable"));
    QStringList videos;
    for (int i = 0; i < COUNT; ++i) {
        videos.append(QDir(folder).filePath(QStringLiteral("junk %1.mp4").arg(i)));
        // Odd numbers give empty files and even ones 512 equal bytes, so number 2 is 512 bytes of
        // value 2. That makes 24 of each kind.
        ClipFactory::write_bytes(videos.last(), i % 2 ? QByteArray() : QByteArray(512, char(i)));
    }

    ThumbResult emitter;
    QHash<QString, int> failed;
    int finished = 0;
    connect(&emitter, &ThumbResult::finished, this, [&finished] { ++finished; });
    connect(&emitter, &ThumbResult::failed, this, [&failed](const QString &video) { ++failed[video]; });
    for (const QString &video : videos)
        QThreadPool::globalInstance()->start(new ThumbTask(video, &emitter, 3.0, writers()));
    // The limit turns a task that hangs into a failed test instead of an endless wait.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    QCoreApplication::sendPostedEvents();

    QCOMPARE(finished, 0);
    // 48 different paths here and a count of 1 for each below: no file is passed over and none
    // reported twice.
    QCOMPARE(failed.size(), COUNT);
    for (const QString &video : videos)
        QCOMPARE(failed.value(video), 1);
}

// The moc output is included right after this because the class with Q_OBJECT is declared in this
// source file and not in a header.
REELDECK_TEST_MAIN(TestThumbTask)
#include "tst_thumb_task.moc"
