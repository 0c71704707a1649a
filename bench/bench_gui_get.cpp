// Costs of a thumbnail: get on the GUI thread, reading an entry, fitting a frame. Main thread; run by `make bench`.
#include "bench_paths.h"
#include "bench_start.h"
#include "cache_folder.h"
#include "fixture_clips.h"
#include "globals.h"
#include "image_compare.h"
#include "read_all.h"
#include "sandbox.h"
#include "startup.h"
#include "thumb_image.h"
#include "thumb_provider.h"
#include "thumb_task.h"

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
        const QString clip = FixtureClips::generation_set().first();
        ThumbTask task(clip, nullptr, 3.0, FrameWriter::in_order(HAS_LIBAV, false, HAS_FFMPEG));
        QCOMPARE(task.make_thumbnail(clip, 3.0).outcome, ThumbTask::Outcome::Image);
        const QString samples = Sandbox::make_folder(QStringLiteral("entries"));
        full_entry = QDir(samples).filePath(QStringLiteral("full.jpg"));
        QVERIFY(QFile::rename(entry_of(clip), full_entry));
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
    QStringList arguments = app.arguments();
    // Without outputs of its own: the usual text, and the figures as CSV
    // for docs/benchmarks.md.
    if (!arguments.contains(QLatin1String("-o"))) {
        QDir().mkpath(BenchPaths::results());
        arguments << QStringLiteral("-o") << QStringLiteral("-,txt") << QStringLiteral("-o")
                  << QDir(BenchPaths::results()).filePath(QStringLiteral("gui_get.csv")) + QStringLiteral(",csv");
    }
    return QTest::qExec(&bench, arguments);
}

#include "bench_gui_get.moc"
