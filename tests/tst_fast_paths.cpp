// The quick ways of making thumbnails give the thumbnails of the plain ways: reduced-size decoding of entries, 32-bit fitting of frames.
#include "cache_folder.h"
#include "clip_factory.h"
#include "globals.h"
#include "image_compare.h"
#include "read_all.h"
#include "sandbox.h"
#include "startup.h"
#include "test_main.h"
#include "thumb_image.h"
#include "thumb_provider.h"
#include "thumb_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {

// What every reader did before: the whole picture decoded, then fitted.
QImage plain_thumbnail(const QString &path, QSize size)
{
    // The reference of the entry tests. It shares scaled_thumbnail with the code under test, so a
    // fault there would shift both sides alike; frames_fit_in_32_bits therefore checks that
    // function against Qt's own scaling instead.
    return ThumbImage::scaled_thumbnail(ThumbImage::load(path), size);
}

} // namespace

// Each shortcut is run beside a slower reference and the two results are compared. initTestCase
// makes two JPEG entries once, and the picture tests read them or derive variants from them, so
// those files must stay unchanged. Where a shortcut may alter pixels, a PSNR floor bounds the
// loss; where it may not, the count of differing pixels must be zero. Some checks demand a
// difference or a certain format, to show that the shortcut was really taken.
class TestFastPaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void reduced_decode_size_data();
    void reduced_decode_size();
    void entry_thumbnails_match_plain_path_data();
    void entry_thumbnails_match_plain_path();
    void readers_decode_at_reduced_size();
    void fitted_size_is_the_scaled_thumbnails_data();
    void fitted_size_is_the_scaled_thumbnails();
    void frames_fit_in_32_bits_data();
    void frames_fit_in_32_bits();
    void images_become_pixmaps_as_they_are_data();
    void images_become_pixmaps_as_they_are();

private:
    // A real full-frame entry, as the ffmpeg writer stores it, of a clip of this frame size.
    QString ffmpeg_entry(QSize frame, const QString &name);

    QString folder;
    // 1920×1080: both sides divide by 8, so a half, a quarter and an eighth are all open to it.
    QString full_entry;
    // 1918×1078: both sides are even but neither divides by 4, so a half is the only reduction.
    QString odd_entry;
};

void TestFastPaths::initTestCase()
{
    // The entries below come from the ffmpeg writer. A failure here makes Qt Test skip the test
    // functions, which would have no entries to read.
    QVERIFY(HAS_FFMPEG);
    folder = Sandbox::make_folder(QStringLiteral("fast"));
    full_entry = ffmpeg_entry(QSize(1920, 1080), QStringLiteral("full"));
    odd_entry = ffmpeg_entry(QSize(1918, 1078), QStringLiteral("odd"));
}

void TestFastPaths::init()
{
    // The size is shared by the whole process, and Qt Test calls init before each data row.
    // readers_decode_at_reduced_size relies on this default: at 1024×576 the full HD entry would
    // be decoded whole and its check for a difference would fail.
    THUMB_SIZE.store(QSize(DEFAULT_THUMB_WIDTH, DEFAULT_THUMB_HEIGHT));
}

void TestFastPaths::fitted_size_is_the_scaled_thumbnails_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("size");

    QTest::newRow("1080p") << QSize(1920, 1080) << QSize(256, 144);
    QTest::newRow("portrait") << QSize(1080, 1920) << QSize(256, 144);
    QTest::newRow("turned 720p") << QSize(720, 1280) << QSize(256, 144);
    // The width limits this one: 200 × 256 / 8000 is 6.4, so the height depends on how the
    // fraction is dropped.
    QTest::newRow("8000×200") << QSize(8000, 200) << QSize(256, 144);
    QTest::newRow("one pixel, enlarged") << QSize(1, 1) << QSize(256, 144);
    // 2 × 256 / 4000 is 0.128, which would cut down to a height of 0 and an empty image; the
    // height has to be held at 1.
    QTest::newRow("a line, one pixel high once fitted") << QSize(4000, 2) << QSize(256, 144);
    // The height limits here: 1918 × 97 / 1078 is about 172.6, which Qt cuts to 172. Rounding to
    // nearest would give 173 and fail.
    QTest::newRow("odd sizes") << QSize(1918, 1078) << QSize(333, 97);
    QTest::newRow("smaller frame, enlarged") << QSize(160, 90) << QSize(1024, 576);
}

// The libav module scales a frame to the size the task asks for, which must
// be the size the OpenCV path's Qt scaling gives, so entries stay alike.
void TestFastPaths::fitted_size_is_the_scaled_thumbnails()
{
    QFETCH(QSize, frame);
    QFETCH(QSize, size);
    QImage image(frame, QImage::Format_RGB888);
    // Only the sizes are compared, so a flat colour will do.
    image.fill(Qt::darkCyan);
    QCOMPARE(ThumbImage::fitted_size(frame, size), ThumbImage::scaled_thumbnail(image, size).size());
}

QString TestFastPaths::ffmpeg_entry(QSize frame, const QString &name)
{
    // The clip lasts 1 s, so the frame is asked for at 0.5 s below, not at the 3.0 given to the
    // task.
    const QString clip = ClipFactory::make(QDir(folder).filePath(name + QStringLiteral(".mp4")), 1.0, frame,
                                           {QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                            QStringLiteral("-preset"), QStringLiteral("ultrafast")});
    ThumbTask task(clip, nullptr, 3.0, FrameWriter::in_order(false, true));
    const ThumbTask::Result made = task.make_thumbnail(clip, 0.5);
    // qFatal ends the run. QVERIFY cannot be used here, as it returns without a value and this
    // function returns a QString.
    if (made.outcome != ThumbTask::Outcome::Image)
        qFatal("the ffmpeg writer made no entry for %s", qPrintable(clip));
    // Kept out of the cache, so the tests below meet it only where they put it.
    const QString kept = QDir(folder).filePath(name + QStringLiteral(".jpg"));
    // QFile::rename does not overwrite, so a file left under this name would make it fail.
    QFile::remove(kept);
    if (!QFile::rename(*task.cache_file_for(clip), kept))
        qFatal("cannot keep the entry of %s", qPrintable(clip));
    return kept;
}

// The expected size is the smallest of an eighth, a quarter, a half or the whole that divides both
// sides exactly and still covers the fitted thumbnail. Decoding below that size would mean
// enlarging a blurred picture.
void TestFastPaths::reduced_decode_size_data()
{
    QTest::addColumn<QSize>("full");
    QTest::addColumn<QSize>("thumb_size");
    QTest::addColumn<QSize>("expected");

    // An eighth would be 240×135, less than the 256×144 thumbnail.
    QTest::newRow("full HD to the default size: a quarter") << QSize(1920, 1080) << QSize(256, 144) << QSize(480, 270);
    QTest::newRow("full HD to the smallest size: an eighth") << QSize(1920, 1080) << QSize(64, 36) << QSize(240, 135);
    // Half would be 960×540, less than 1024×576.
    QTest::newRow("full HD to the largest size: whole") << QSize(1920, 1080) << QSize(1024, 576) << QSize(1920, 1080);
    // 1918 and 1078 divide by 2 only.
    QTest::newRow("sides that halve only: a half") << QSize(1918, 1078) << QSize(256, 144) << QSize(959, 539);
    QTest::newRow("odd sides: whole") << QSize(1919, 1079) << QSize(256, 144) << QSize(1919, 1079);
    // The fitted thumbnail is 81×144, which 135×240 covers. Comparing with the full 256×144 box
    // instead would reject the eighth, as 135 is less than 256.
    QTest::newRow("a tall picture fits by its height") << QSize(1080, 1920) << QSize(256, 144) << QSize(135, 240);
    QTest::newRow("an entry already small: whole") << QSize(256, 144) << QSize(256, 144) << QSize(256, 144);
    QTest::newRow("an entry smaller than the thumbnail: whole") << QSize(64, 36) << QSize(1024, 576) << QSize(64, 36);
    // An invalid size has to come back as an invalid size.
    QTest::newRow("not a picture") << QSize() << QSize(256, 144) << QSize();
}

void TestFastPaths::reduced_decode_size()
{
    QFETCH(QSize, full);
    QFETCH(QSize, thumb_size);
    QFETCH(QSize, expected);
    QCOMPARE(ThumbImage::reduced_decode_size(full, thumb_size), expected);
}

void TestFastPaths::entry_thumbnails_match_plain_path_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("thumb_size");
    QTest::addColumn<QString>("pixels"); // "same" as the plain path, "reduced" (so not quite the same), or "any"

    QTest::newRow("full frame, default size") << "full" << QSize(256, 144) << "reduced";
    QTest::newRow("full frame, smallest size") << "full" << QSize(64, 36) << "reduced";
    QTest::newRow("full frame, largest size") << "full" << QSize(1024, 576) << "same";
    // The fit is 300×168, so a quarter, 480×270, is enough although 270 is less than the box's
    // height of 300.
    QTest::newRow("full frame, square size") << "full" << QSize(300, 300) << "reduced";
    QTest::newRow("full frame of sides that halve only") << "odd" << QSize(256, 144) << "reduced";
    QTest::newRow("OpenCV-sized entry scaled up") << "small" << QSize(1024, 576) << "same";
    QTest::newRow("a PNG under the entry's name") << "png" << QSize(256, 144) << "same";
    QTest::newRow("an entry cut short") << "cut" << QSize(256, 144) << "any";
}

void TestFastPaths::entry_thumbnails_match_plain_path()
{
    QFETCH(QString, kind);
    QFETCH(QSize, thumb_size);
    QFETCH(QString, pixels);

    // The kinds small, png and cut start from the full entry here and get a path of their own
    // below.
    QString path = kind == QLatin1String("odd") ? odd_entry : full_entry;
    if (kind == QLatin1String("small")) {
        path = QDir(folder).filePath(QStringLiteral("small.jpg"));
        // A stand-alone JPEG of 256×144. Enlarging it to 1024×576 leaves nothing to reduce, so
        // both ways must agree in every pixel.
        QVERIFY(plain_thumbnail(full_entry, QSize(256, 144)).save(path, "JPEG", 85));
    } else if (kind == QLatin1String("png")) {
        path = QDir(folder).filePath(QStringLiteral("png.jpg"));
        // The format is given explicitly, so PNG bytes end up under a .jpg name. The reader has to
        // cope with content that does not match the suffix.
        QVERIFY(ThumbImage::load(full_entry).save(path, "PNG"));
    } else if (kind == QLatin1String("cut")) {
        // Whether 600 bytes still decode to something is left open; the two ways only have to
        // agree on it.
        path = ClipFactory::write_bytes(QDir(folder).filePath(QStringLiteral("cut.jpg")),
                                        read_all(full_entry).left(600));
    }

    const QImage plain = plain_thumbnail(path, thumb_size);
    const QImage quick = ThumbImage::load_thumbnail(path, thumb_size);
    // Both null or both pictures. Null images end the row below, as they have no pixels to
    // compare.
    QCOMPARE(quick.isNull(), plain.isNull());
    if (plain.isNull())
        return;
    // Still a thumbnail fitted within the size, and close to the plain one.
    QCOMPARE(quick.size(), plain.size());
    const double db = ImageCompare::psnr(quick, plain);
    // Reduced decoding followed by scaling is not exact, so a floor of 35 dB is set in place of
    // equality. It applies to the "same" and "any" rows as well.
    QVERIFY2(db >= 35.0, qPrintable(QStringLiteral("PSNR %1 dB").arg(db)));
    // "same" shows that a whole decode was used. "reduced" needs at least one differing pixel,
    // since a perfect match would mean that the shortcut was skipped.
    if (pixels == QLatin1String("same"))
        QCOMPARE(ImageCompare::differing_pixels(quick, plain), qint64(0));
    else if (pixels == QLatin1String("reduced"))
        QVERIFY2(ImageCompare::differing_pixels(quick, plain) > 0, "the entry was decoded whole");
}

void TestFastPaths::readers_decode_at_reduced_size()
{
    // Both readers of an entry, the provider on the GUI thread and a task
    // that finds the entry, give what load_thumbnail gives.
    const QString video = ClipFactory::write_bytes(QDir(folder).filePath(QStringLiteral("video.mp4")), "x");
    const QString entry = *CacheFolder::entry_path_for(video);
    // QFile::copy refuses to overwrite an existing file.
    QFile::remove(entry);
    QVERIFY(QFile::copy(full_entry, entry));
    const QImage expected = ThumbImage::load_thumbnail(entry, THUMB_SIZE.load());
    // Without a difference here, the equalities below would also hold for a reader that decodes
    // the whole entry.
    QVERIFY(ImageCompare::differing_pixels(expected, plain_thumbnail(entry, THUMB_SIZE.load())) > 0);

    ThumbTask task(video, nullptr);
    const ThumbTask::Result made = task.make_thumbnail(video, 3.0);
    QCOMPARE(made.outcome, ThumbTask::Outcome::Image);
    QCOMPARE(ImageCompare::differing_pixels(made.image, expected), qint64(0));

    ThumbProvider provider(frame_writers());
    // The spy is connected before the first get, so the signal that get leads to cannot be missed.
    QSignalSpy changed(&provider, &ThumbProvider::changed);
    // The first get answers Nothing. QTRY_COMPARE then runs the event loop until changed arrives,
    // and the second get has the pixmap.
    QCOMPARE(provider.get(video).kind, ThumbProvider::Answer::Kind::Nothing);
    QTRY_COMPARE(changed.count(), 1);
    const ThumbProvider::Answer answer = provider.get(video);
    QCOMPARE(answer.kind, ThumbProvider::Answer::Kind::Pixmap);
    QCOMPARE(ImageCompare::differing_pixels(answer.pixmap.toImage(), expected), qint64(0));
}

// The rows mark two ways into 32-bit fitting: a reduction to less than half, or any reduction of a
// large frame. 513×289 is just past twice 256×144 and converts, while 512×288 is exactly twice and
// does not. 1024×1024 has 1,048,576 pixels and converts; 1000×1000 has 1,000,000 and does not,
// though both shrink to 576×576.
void TestFastPaths::frames_fit_in_32_bits_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("thumb_size");
    QTest::addColumn<bool>("converted"); // whether the fit runs on 32-bit pixels

    QTest::newRow("full HD to the default size") << QSize(1920, 1080) << QSize(256, 144) << true;
    QTest::newRow("full HD to the largest size") << QSize(1920, 1080) << QSize(1024, 576) << true;
    QTest::newRow("just over half") << QSize(513, 289) << QSize(256, 144) << true;
    QTest::newRow("exactly half") << QSize(512, 288) << QSize(256, 144) << false;
    QTest::newRow("a megapixel, mildly reduced") << QSize(1024, 1024) << QSize(1024, 576) << true;
    QTest::newRow("under a megapixel, mildly reduced") << QSize(1000, 1000) << QSize(1024, 576) << false;
    QTest::newRow("small frame, mildly reduced") << QSize(320, 180) << QSize(256, 144) << false;
    QTest::newRow("small frame scaled up") << QSize(320, 180) << QSize(1024, 576) << false;
    QTest::newRow("already the thumbnail's size") << QSize(256, 144) << QSize(256, 144) << false;
}

void TestFastPaths::frames_fit_in_32_bits()
{
    QFETCH(QSize, frame);
    QFETCH(QSize, thumb_size);
    QFETCH(bool, converted);

    // A real picture, brought to the frame's size and to the grabber's format.
    const QImage rgb888 = ThumbImage::load(full_entry)
                              .scaled(frame, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB888);
    // Qt's scaling of the 24-bit image is the reference. The pixels must be identical whether or
    // not the fit converts first.
    const QImage direct = rgb888.scaled(thumb_size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QImage fitted = ThumbImage::scaled_thumbnail(rgb888, thumb_size);
    QCOMPARE(fitted.size(), direct.size());
    QCOMPARE(ImageCompare::differing_pixels(fitted, direct), qint64(0));
    // The format is the trace of the path taken: RGB32 after a conversion, otherwise whatever Qt's
    // direct scaling returned.
    QCOMPARE(fitted.format(), converted ? QImage::Format_RGB32 : direct.format());
}

void TestFastPaths::images_become_pixmaps_as_they_are_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("an OpenCV frame") << int(QImage::Format_RGB888);
    QTest::newRow("a grey entry") << int(QImage::Format_Grayscale8);
    QTest::newRow("a colour entry") << int(QImage::Format_RGB32);
    QTest::newRow("a picture with alpha") << int(QImage::Format_ARGB32);
}

// A thumbnail made ready for display becomes a pixmap without any conversion
// on the GUI thread (Qt would hand large ones to the global pool and wait),
// and looks as the image itself would.
void TestFastPaths::images_become_pixmaps_as_they_are()
{
    QFETCH(int, format);
    QImage source = ThumbImage::load(full_entry)
                        .scaled(QSize(1024, 576), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format(format));
    // The entry is a JPEG and so opaque. Half-transparent colour on every other row makes the
    // alpha format count, as a lost or wrongly multiplied alpha would change those rows.
    if (source.hasAlphaChannel()) {
        for (int y = 0; y < source.height(); y += 2)
            for (int x = 0; x < source.width(); ++x)
                source.setPixelColor(x, y, QColor(10, 200, 30, 128));
    }
    // The pixmap is asked only for the format this platform uses; its uninitialised pixels are
    // never read.
    const QImage::Format display = QPixmap(1, 1).toImage().format();
    const QImage ready = ThumbImage::for_display(source, display);
    const QPixmap pixmap = QPixmap::fromImage(ready);
    // This compares addresses, not pixels: the pixmap must hold the very buffer of ready. Any
    // conversion or copy in fromImage would give another address.
    QCOMPARE(pixmap.toImage().constBits(), ready.constBits());
    // Here Qt converts the untouched source by itself. Both results are brought to ARGB32, so that
    // only how they look is compared and not how they are stored.
    const QImage expected = QPixmap::fromImage(source).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(pixmap.toImage().convertToFormat(QImage::Format_ARGB32), expected);
    // A null image has to pass through as null.
    QVERIFY(ThumbImage::for_display(QImage(), display).isNull());
}

// The Q_OBJECT class is declared in a source file, not a header, so its moc output has to be
// included here as well.
REELDECK_TEST_MAIN(TestFastPaths)
#include "tst_fast_paths.moc"
