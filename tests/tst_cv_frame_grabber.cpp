// Loading the OpenCV module at run time: which files load, and what the program does without one.
#include "clip_factory.h"
#include "cv_frame_grabber.h"
#include "globals.h"
#include "sandbox.h"
#include "test_main.h"
#include "thumb_cache.h"
#include "thumb_image.h"
#include "thumb_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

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

private:
    // A folder holding only the given file under the module's name.
    QString folder_with_module(const QString &name, const QString &source);

    QString bin_folder;
};

void TestCvFrameGrabber::initTestCase()
{
    bin_folder = QCoreApplication::applicationDirPath();
#ifdef REELDECK_CVGRAB_BUILT
    // Built next to the tests, so start-up must have found and loaded it.
    QVERIFY(HAS_OPENCV);
#else
    QVERIFY(!HAS_OPENCV);
#endif
}

QString TestCvFrameGrabber::folder_with_module(const QString &name, const QString &source)
{
    const QString folder = Sandbox::make_folder(name);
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
        folders = {folder_with_module(QStringLiteral("absent2"), QString()), broken, bin_folder};
    }

    qputenv("FAKE_CVGRAB_INIT", init_mode);
    const bool loaded = CvFrameGrabber::load(folders);
    qunsetenv("FAKE_CVGRAB_INIT");
    QCOMPARE(loaded, loads);
    QCOMPARE(CvFrameGrabber::loaded(), loads);

    // A failed load leaves nothing half-usable behind.
    if (!loads) {
        CvFrameGrabber::Capture capture;
        QCOMPARE(capture.open(QStringLiteral("/nonexistent.mp4")), CvFrameGrabber::Status::Error);
    }
}

void TestCvFrameGrabber::without_module_ffmpeg_still_makes_thumbnails()
{
    HAS_OPENCV = CvFrameGrabber::load({folder_with_module(QStringLiteral("none"), QString())});
    QVERIFY(!HAS_OPENCV);
    QVERIFY(HAS_FFMPEG);
    const QString clip =
        ClipFactory::make(QDir(Sandbox::make_folder(QStringLiteral("clips"))).filePath(QStringLiteral("a.mp4")));

    ThumbTask task(clip, nullptr);
    const ThumbTask::Result result = task.make_thumbnail(clip, 3.0);
    QCOMPARE(result.outcome, ThumbTask::Outcome::Image);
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
    QVERIFY2(qAbs(pixel.red() - 0xE0) <= 6 && qAbs(pixel.green() - 0x30) <= 6 && qAbs(pixel.blue() - 0x10) <= 6,
             qPrintable(pixel.name()));
    capture.release();

    QCOMPARE(capture.open(QDir(folder).filePath(QStringLiteral("missing.mp4"))), CvFrameGrabber::Status::NotOpened);
    const QString junk = ClipFactory::write_bytes(QDir(folder).filePath(QStringLiteral("junk.mp4")),
                                                  QByteArray(2000, 'x'));
    // OpenCV and FFmpeg would complain about this file on standard error.
    const QString err_path = QDir(folder).filePath(QStringLiteral("stderr.txt"));
    std::fflush(stderr);
    const int saved_err = ::dup(2);
    const int err_file = ::open(QFile::encodeName(err_path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err_file, 2);
    const CvFrameGrabber::Status junk_status = capture.open(junk);
    std::fflush(stderr);
    ::dup2(saved_err, 2);
    ::close(saved_err);
    ::close(err_file);
    QCOMPARE(junk_status, CvFrameGrabber::Status::NotOpened);
    QFile err(err_path);
    QVERIFY(err.open(QIODevice::ReadOnly));
    QCOMPARE(err.readAll(), QByteArray());
#endif
}

REELDECK_TEST_MAIN(TestCvFrameGrabber)
#include "tst_cv_frame_grabber.moc"
