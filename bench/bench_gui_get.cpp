// Costs of a thumbnail: get on the GUI thread, reading an entry, fitting a frame. Main thread; run by `make bench`.
#include "bench_start.h"
#include "cache_folder.h"
#include "clip_factory.h"
#include "globals.h"
#include "image_compare.h"
#include "read_all.h"
#include "sandbox.h"
#include "startup.h"
#include "thumb_image.h"
#include "thumb_provider.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

namespace {

void write_all(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
             qPrintable(path));
}

QString entry_of(const QString &video)
{
    return CacheFolder::entry_path_for(video).value_or(QString());
}

// The path every reader took before: load the whole entry, then fit it.
QImage plain_load_and_fit(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.read().scaled(THUMB_SIZE.load(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

class BenchGuiGet : public QObject
{
    Q_OBJECT

    QString full_entry;  // what the ffmpeg writer stores: the whole frame
    QString small_entry; // what the OpenCV writer stores: the fitted frame
    QString videos;

private slots:
    void initTestCase()
    {
        const QString samples = Sandbox::make_folder(QStringLiteral("entries"));
        // Light temporal noise makes the frame's JPEG nearer a camera's than a flat test pattern's.
        const QString clip = ClipFactory::make(QDir(samples).filePath(QStringLiteral("clip.mp4")), 4.0,
                                               QSize(1920, 1080), {QStringLiteral("-vf"), QStringLiteral("noise=alls=6:allf=t+u")});
        // The ffmpeg writer's entry: the frame at 3 s, whole, as its command writes it.
        full_entry = QDir(samples).filePath(QStringLiteral("full.jpg"));
        ClipFactory::run({QStringLiteral("-ss"), QStringLiteral("3"), QStringLiteral("-i"), clip,
                          QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-q:v"), QStringLiteral("3"),
                          QStringLiteral("file:") + full_entry},
                         full_entry);
        small_entry = QDir(samples).filePath(QStringLiteral("small.jpg"));
        QVERIFY(ThumbImage::scaled_thumbnail(ThumbImage::load(full_entry), THUMB_SIZE.load())
                    .save(small_entry, "JPEG", 85));
        videos = Sandbox::make_folder(QStringLiteral("videos"));
    }

    // The GUI thread's part of a request: a remembered answer, or none yet.
    void get_data()
    {
        QTest::addColumn<bool>("remembered");
        QTest::newRow("remembered") << true;
        QTest::newRow("asked before, not known yet") << false;
    }

    void get()
    {
        QFETCH(bool, remembered);
        ThumbProvider provider(frame_writers());
        QStringList asked;
        if (remembered) {
            asked << QDir(videos).filePath(QStringLiteral("remembered.mp4"));
            write_all(asked.first(), QByteArray("x"));
            write_all(entry_of(asked.first()), read_all(small_entry));
        } else {
            // Held starts: nothing asked for is looked up while it is timed.
            provider.hold_starts(60 * 60 * 1000);
            for (int i = 0; i < 2000; ++i)
                asked << QDir(videos).filePath(QStringLiteral("unseen_%1.mp4").arg(i));
        }
        for (const QString &video : asked)
            provider.get(video);
        const ThumbProvider::Answer::Kind expected =
            remembered ? ThumbProvider::Answer::Kind::Pixmap : ThumbProvider::Answer::Kind::Nothing;
        QTRY_COMPARE(provider.get(asked.first()).kind, expected);
        qsizetype next = 0;
        QBENCHMARK {
            QCOMPARE(provider.get(asked.at(next++ % asked.size())).kind, expected);
        }
        provider.shutdown();
    }

    // Reading an entry on a provider's thread: the reader that decodes at
    // the thumbnail's size against a full load and fit.
    void read_entry_data()
    {
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("plain");
        QTest::newRow("full frame, load_thumbnail") << true << false;
        QTest::newRow("full frame, plain load and fit") << true << true;
        QTest::newRow("fitted, load_thumbnail") << false << false;
        QTest::newRow("fitted, plain load and fit") << false << true;
    }

    void read_entry()
    {
        QFETCH(bool, full);
        QFETCH(bool, plain);
        const QString path = full ? full_entry : small_entry;
        QImage image;
        QBENCHMARK {
            image = plain ? plain_load_and_fit(path) : ThumbImage::load_thumbnail(path, THUMB_SIZE.load());
        }
        // The quick reader must show what the plain path shows.
        const QImage quick = ThumbImage::load_thumbnail(path, THUMB_SIZE.load());
        QVERIFY(ImageCompare::psnr(quick, plain_load_and_fit(path)) >= 35.0);
    }

    // Fitting a grabbed frame (RGB888, as the modules hand it over) on a pool thread.
    void fit_frame_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("smooth fit of the RGB888 frame") << 0;
        QTest::newRow("convert to RGB32, then smooth fit") << 1;
        QTest::newRow("ThumbImage::scaled_thumbnail (the writer's)") << 2;
    }

    void fit_frame()
    {
        QFETCH(int, way);
        const QImage frame = ThumbImage::load(full_entry).convertToFormat(QImage::Format_RGB888);
        const QSize size = THUMB_SIZE.load();
        const auto fit = [&] {
            switch (way) {
            case 0:
                return frame.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            case 1:
                return frame.convertToFormat(QImage::Format_RGB32)
                    .scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            default:
                return ThumbImage::scaled_thumbnail(frame, size);
            }
        };
        QImage fitted;
        QSemaphore done;
        QThreadPool::globalInstance()->start([&] {
            QBENCHMARK {
                fitted = fit();
            }
            done.release();
        });
        done.acquire();
        // Every way gives the pixels of the direct fit.
        const QImage direct = frame.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QCOMPARE(ImageCompare::differing_pixels(direct, fitted), qint64(0));
    }
};

int main(int argc, char *argv[])
{
    if (!BenchStart::sandboxed())
        return 2;
    QGuiApplication app(argc, argv);
    BenchGuiGet bench;
    return QTest::qExec(&bench, argc, argv);
}

#include "bench_gui_get.moc"
