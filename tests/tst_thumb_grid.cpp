// Thumbnails in the grid: the model's item icons, one refresh per arrival in the main window, closing mid-generation, and a real folder filling up. GUI thread.
#include "cache_key.h"
#include "clip_factory.h"
#include "entry_of.h"
#include "exposed_main_window.h"
#include "ffmpeg_runs.h"
#include "file_status.h"
#include "gated_ffmpeg.h"
#include "globals.h"
#include "sandbox.h"
#include "settings_store.h"
#include "settle.h"
#include "startup.h"
#include "test_main.h"
#include "thumb_provider.h"
#include "thumb_provider_probe.h"
#include "video_list_model.h"
#include "video_list_view.h"
#include "video_path.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const QColor RED(220, 30, 30);

QModelIndex row_named(const QFileSystemModel &model, const QModelIndex &root, const QString &name)
{
    for (int row = 0; row < model.rowCount(root); ++row) {
        const QModelIndex index = model.index(row, 0, root);
        if (model.fileName(index) == name)
            return index;
    }
    return QModelIndex();
}

QModelIndex grid_row(ExposedMainWindow &window, const QString &name)
{
    return row_named(*window.video_model, window.video_view->rootIndex(), name);
}

int grid_rows(ExposedMainWindow &window)
{
    return window.video_model->rowCount(window.video_view->rootIndex());
}

// The fake ffmpeg alone generates, so a test decides when results arrive.
FrameWriters ffmpeg_alone()
{
    return FrameWriter::in_order(false, true);
}

std::unique_ptr<ExposedMainWindow> shown_window_at(const QString &folder, QSize thumb_size,
                                            const FrameWriters &writers = ffmpeg_alone())
{
    save_settings(folder, thumb_size.width(), thumb_size.height());
    auto window = std::make_unique<ExposedMainWindow>(writers);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qFatal("the main window was never exposed");
    return window;
}

// One dataChanged emission: the file of its one index, or why it is not a
// single-index decoration change.
QString describe_change(const QFileSystemModel &model, const QList<QVariant> &arguments)
{
    const QModelIndex top_left = arguments.at(0).value<QModelIndex>();
    const QModelIndex bottom_right = arguments.at(1).value<QModelIndex>();
    const QList<int> roles = arguments.at(2).value<QList<int>>();
    if (top_left != bottom_right)
        return QStringLiteral("a range");
    if (roles != QList<int>{Qt::DecorationRole})
        return QStringLiteral("other roles");
    return model.fileName(top_left);
}

QStringList changes_seen(const QFileSystemModel &model, const QSignalSpy &spy)
{
    QStringList seen;
    for (const QList<QVariant> &arguments : spy)
        seen.append(describe_change(model, arguments));
    seen.sort();
    return seen;
}

// Opens the gate from another thread after a long while, unless released
// first: a test whose GUI thread would wait for the held tasks then ends
// instead of hanging, and tells by is_open() that it had to wait.
class GateDeadline
{
public:
    GateDeadline(GatedFfmpeg &ffmpeg, std::chrono::seconds after)
        : opener([this, &ffmpeg, after] {
              std::unique_lock lock(mutex);
              if (!wake.wait_for(lock, after, [this] { return released; }))
                  ffmpeg.open();
          })
    {
    }
    ~GateDeadline()
    {
        {
            const std::lock_guard lock(mutex);
            released = true;
        }
        wake.notify_all();
        opener.join();
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    std::thread opener;
};

} // namespace

class TestThumbGrid : public QObject
{
    Q_OBJECT

    QString red_frame;
    std::unique_ptr<ExposedMainWindow> window;

    bool is_generating(const QString &video) const
    {
        return ThumbProviderProbe::state_of(*window->thumb_provider, video) == ThumbProviderProbe::State::Generating;
    }

    // The video's thumbnail as the grid would get it now; null while there is none.
    QPixmap remembered(const QString &video) const
    {
        const ThumbProvider::Answer answer = window->thumb_provider->get(video);
        return answer.kind == ThumbProvider::Answer::Kind::Pixmap ? answer.pixmap : QPixmap();
    }

private slots:
    void initTestCase()
    {
        red_frame = ClipFactory::write_picture(QDir(Sandbox::root()).filePath(QStringLiteral("red.jpg")),
                                               QSize(640, 360), RED);
    }

    void init()
    {
        for (const QString &name : QDir(CACHE_DIR).entryList(QDir::Files))
            QFile::remove(QDir(CACHE_DIR).filePath(name));
    }

    void cleanup()
    {
        window.reset();
        settle();
    }

    void suffix_rule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("asked");
        QTest::newRow("upper case") << "CLIP.MP4" << true;
        QTest::newRow("mixed case") << "movie.Mkv" << true;
        QTest::newRow("last dot counts") << "take.2.avi" << true;
        QTest::newRow("m4v") << "x.m4v" << true;
        QTest::newRow("mov") << "x.mov" << true;
        QTest::newRow("suffix alone as name") << ".mp4" << false;
        QTest::newRow("name ending in a dot") << "clip." << false;
        QTest::newRow("other video type") << "a.mpg" << false;
        QTest::newRow("partial download") << "clip.mp4.part" << false;
        QTest::newRow("no dot") << "mp4" << false;
    }

    // Only the five suffixes reach the provider; the rest keep the file-type icon.
    void suffix_rule()
    {
        QFETCH(QString, name);
        QFETCH(bool, asked);
        const QString folder = Sandbox::make_folder(QStringLiteral("suffixes"));
        const QString path = ClipFactory::write_bytes(QDir(folder).filePath(name), "not a video");
        ThumbProvider provider(ffmpeg_alone());
        VideoListModel model(&provider);
        // Holds every task until it goes, which is before the provider waits for them.
        GatedFfmpeg ffmpeg;
        // Hidden files too, so that ".mp4" is listed and its icon asked for.
        model.setFilter(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        const QModelIndex root = model.setRootPath(folder);
        QTRY_COMPARE(model.rowCount(root), 1);
        const QModelIndex item = model.index(0, 0, root);
        QCOMPARE(model.fileName(item), name);

        const QVariant decoration = model.data(item, Qt::DecorationRole);
        QVERIFY(decoration.isValid()); // a thumbnail is still coming, or never will: the file-type icon
        QCOMPARE(ThumbProviderProbe::state_of(provider, path) != ThumbProviderProbe::State::Unseen, asked);
        QCOMPARE(model.data(item, Qt::DisplayRole).toString(), name);
        if (!asked)
            QVERIFY(ThumbProviderProbe::idle(provider));
    }

    // No icon at all once the look-up has found the file gone while its row
    // stands, and asked again later.
    void video_deleted_before_its_first_request()
    {
        const QString folder = Sandbox::make_folder(QStringLiteral("deleted"));
        const QString video = ClipFactory::write_bytes(QDir(folder).filePath(QStringLiteral("gone.mp4")), "v");
        ThumbProvider provider(ffmpeg_alone());
        QSignalSpy changed(&provider, &ThumbProvider::changed);
        VideoListModel model(&provider);
        // The row stays as it would until the model hears of the deletion.
        model.setOption(QFileSystemModel::DontWatchForChanges);
        GatedFfmpeg ffmpeg;
        const QModelIndex root = model.setRootPath(folder);
        QTRY_COMPARE(model.rowCount(root), 1);
        const QModelIndex item = model.index(0, 0, root);

        QVERIFY(QFile::remove(video));
        QVERIFY(model.data(item, Qt::DecorationRole).isValid()); // the file-type icon until the look-up tells
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(!model.data(item, Qt::DecorationRole).isValid());
        QTRY_VERIFY(ThumbProviderProbe::idle(provider)); // the request looked again
        QCOMPARE(ThumbProviderProbe::state_of(provider, video), ThumbProviderProbe::State::Unreadable);
        QVERIFY(ffmpeg.calls().isEmpty());

        ClipFactory::write_bytes(video, "back");
        QVERIFY(!model.data(item, Qt::DecorationRole).isValid());
        QTRY_COMPARE(ffmpeg.calls().size(), 1);
        QCOMPARE(ThumbProviderProbe::state_of(provider, video), ThumbProviderProbe::State::Generating);
        QVERIFY(model.data(item, Qt::DecorationRole).isValid());
        QCOMPARE(changed.count(), 1);
    }

    // Each arrival refreshes its own item alone, with the thumbnail already in place.
    void one_refresh_per_arrival()
    {
        GatedFfmpeg ffmpeg(red_frame);
        const QString folder = Sandbox::make_folder(QStringLiteral("arrivals"));
        const QStringList names{QStringLiteral("a.mp4"), QStringLiteral("b.mkv"), QStringLiteral("c.mov")};
        for (const QString &name : names)
            ClipFactory::write_bytes(QDir(folder).filePath(name), name.toUtf8());
        window = shown_window_at(folder, QSize(128, 72));
        QTRY_COMPARE(grid_rows(*window), 3);
        // Asked for by painting; as many run at once as there are pool threads.
        const int running = std::min({3, QThreadPool::globalInstance()->maxThreadCount(),
                                      FfmpegRuns::at_once()});
        QTRY_COMPARE(ffmpeg.calls().size(), running);

        QSignalSpy data_changed(window->video_model.get(), &QAbstractItemModel::dataChanged);
        // What the grid shows at the moment each change is signalled.
        QStringList icons_at_change;
        connect(window->video_model.get(), &QAbstractItemModel::dataChanged, this,
                [this, &icons_at_change](const QModelIndex &index) {
                    const QIcon icon = qvariant_cast<QIcon>(window->video_model->data(index, Qt::DecorationRole));
                    const QImage image = icon.pixmap(QSize(128, 72)).toImage();
                    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
                    icons_at_change.append(centre.red() > 180 && centre.green() < 80 ? QStringLiteral("thumbnail")
                                                                                     : QStringLiteral("other"));
                });
        QSignalSpy changed(window->thumb_provider.get(), &ThumbProvider::changed);
        ffmpeg.open();
        QTRY_COMPARE(changed.count(), 3);
        settle();
        QTest::qWait(100);

        QCOMPARE(changes_seen(*window->video_model, data_changed), names);
        QCOMPARE(icons_at_change, QStringList(3, QStringLiteral("thumbnail")));
        QCOMPARE(ffmpeg.calls().size(), 3);
    }

    // The item that a thumbnail arrives for must be as large as the thumbnail,
    // or the grid repaints, and takes clicks on, only part of it until the
    // next layout.
    void arrived_thumbnail_fits_its_item()
    {
        GatedFfmpeg ffmpeg(red_frame);
        const QString folder = Sandbox::make_folder(QStringLiteral("fit"));
        for (const char *name : {"a.mp4", "b.mp4"})
            ClipFactory::write_bytes(QDir(folder).filePath(QString::fromLatin1(name)), name);
        window = shown_window_at(folder, QSize(128, 72));
        QTRY_COMPARE(ffmpeg.calls().size(), 2);
        QSignalSpy changed(window->thumb_provider.get(), &ThumbProvider::changed);
        ffmpeg.open();
        QTRY_COMPARE(changed.count(), 2);
        QCoreApplication::processEvents();

        const QRect item = window->video_view->visualRect(grid_row(*window, QStringLiteral("a.mp4")));
        // Uniform item sizes are measured once per layout, here before any
        // thumbnail had arrived: the item must still have room for one.
        QVERIFY2(item.width() >= 128 && item.height() >= 72,
                 qPrintable(QStringLiteral("item %1x%2").arg(item.width()).arg(item.height())));
    }

    // A result for a folder left meanwhile touches no row; going back shows it from memory.
    void result_for_a_folder_not_shown()
    {
        GatedFfmpeg ffmpeg(red_frame);
        const QString first = Sandbox::make_folder(QStringLiteral("away/first"));
        const QString second = Sandbox::make_folder(QStringLiteral("away/second"));
        const QString left = ClipFactory::write_bytes(QDir(first).filePath(QStringLiteral("left.mp4")), "1");
        const QString here = ClipFactory::write_bytes(QDir(second).filePath(QStringLiteral("here.mp4")), "2");
        window = shown_window_at(first, QSize(128, 72));
        QTRY_VERIFY(is_generating(left));

        window->set_root(second);
        QTRY_VERIFY(is_generating(here));
        QSignalSpy data_changed(window->video_model.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy changed(window->thumb_provider.get(), &ThumbProvider::changed);
        ffmpeg.open();
        QTRY_COMPARE(changed.count(), 2);
        settle();
        QTest::qWait(100);
        QCOMPARE(changes_seen(*window->video_model, data_changed), QStringList{QStringLiteral("here.mp4")});

        // Its entry gone, the video could only be shown again from memory.
        QVERIFY(QFile::remove(entry_of(left)));
        window->set_root(first);
        QTRY_VERIFY(grid_row(*window, QStringLiteral("left.mp4")).isValid());
        const QVariant decoration = window->video_model->data(grid_row(*window, QStringLiteral("left.mp4")),
                                                              Qt::DecorationRole);
        QVERIFY(decoration.canConvert<QIcon>());
        const QImage shown = qvariant_cast<QIcon>(decoration).pixmap(QSize(128, 72)).toImage();
        QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2).red() > 180, true);
        QVERIFY(ThumbProviderProbe::idle(*window->thumb_provider));
        settle();
        QCOMPARE(ffmpeg.calls().size(), 2);
        QVERIFY(!QFile::exists(entry_of(left)));
    }

    void arrival_finds_its_row_data()
    {
        QTest::addColumn<QString>("arrived"); // relative to the folder shown; "~" is the sandbox
        QTest::addColumn<QString>("refreshed"); // the row refreshed, or none
        QTest::newRow("a video shown") << "b.mp4" << "b.mp4";
        QTest::newRow("a video shown, repeated separator") << "/b.mp4" << "b.mp4";
        QTest::newRow("a video shown, dot component") << "./b.mp4" << "b.mp4";
        QTest::newRow("a subfolder's video, listed before") << "sub/inner.mp4" << "";
        QTest::newRow("a video of a folder never listed") << "~/elsewhere/far.mp4" << "";
        QTest::newRow("a name the folder does not hold") << "missing.mp4" << "";
        QTest::newRow("up and back down") << "sub/../b.mp4" << "";
    }

    // A result refreshes its own row alone, found under the folder shown, and
    // looking it up adds nothing to the model.
    void arrival_finds_its_row()
    {
        QFETCH(QString, arrived);
        QFETCH(QString, refreshed);
        GatedFfmpeg ffmpeg(red_frame);
        const QString folder = Sandbox::make_folder(QStringLiteral("rows"));
        for (const char *name : {"a.mp4", "b.mp4", "c.mp4"})
            ClipFactory::write_bytes(QDir(folder).filePath(QString::fromLatin1(name)), name);
        QDir(folder).mkdir(QStringLiteral("sub"));
        ClipFactory::write_bytes(QDir(folder).filePath(QStringLiteral("sub/inner.mp4")), "inner");
        const QString elsewhere = Sandbox::make_folder(QStringLiteral("elsewhere"));
        ClipFactory::write_bytes(QDir(elsewhere).filePath(QStringLiteral("far.mp4")), "far");
        window = shown_window_at(QDir(folder).filePath(QStringLiteral("sub")), QSize(128, 72));
        QTRY_VERIFY(grid_row(*window, QStringLiteral("inner.mp4")).isValid());
        window->set_root(folder);
        for (const char *name : {"a.mp4", "b.mp4", "c.mp4"})
            QTRY_VERIFY(grid_row(*window, QString::fromLatin1(name)).isValid());
        QCoreApplication::processEvents();

        QSignalSpy data_changed(window->video_model.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(window->video_model.get(), &QAbstractItemModel::rowsInserted);
        const QString path = arrived.startsWith(QLatin1Char('~'))
                                 ? Sandbox::root() + arrived.mid(1)
                                 : folder + QLatin1Char('/') + arrived;
        emit window->thumb_provider->changed(path);
        QCOMPARE(changes_seen(*window->video_model, data_changed),
                 refreshed.isEmpty() ? QStringList() : QStringList{refreshed});
        QCOMPARE(inserted.count(), 0);
    }

    // The file model shows the first hundred files it finds before the rest:
    // the first tasks are for the screen of the sorted folder all the same.
    void first_tasks_for_the_sorted_first_screen()
    {
        GatedFfmpeg ffmpeg(red_frame);
        const QString folder = Sandbox::make_folder(QStringLiteral("unsorted"));
        // Made in a scrambled order, so that the order the folder is read in
        // is not the sorted one, whatever the file system.
        const int files = 400;
        for (int i = 0; i < files; ++i) {
            const int n = (i * 277) % files;
            ClipFactory::write_bytes(QDir(folder).filePath(QStringLiteral("v%1.mp4").arg(n, 3, 10, QLatin1Char('0'))),
                                     QByteArray::number(n));
        }
        window = shown_window_at(folder, QSize(256, 144));
        QTRY_COMPARE(grid_rows(*window), files);
        const auto first_shown = [this] {
            const QStringList shown = window->video_view->visible_file_paths();
            return shown.isEmpty() ? QString() : QFileInfo(shown.first()).fileName();
        };
        QTRY_COMPARE(first_shown(), QStringLiteral("v000.mp4"));
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        // Runs beyond what the memory budget admits side by side wait in their tasks.
        const int running = std::min(threads, FfmpegRuns::at_once());
        QStringList screen;
        for (const QString &path : window->video_view->visible_file_paths())
            screen.append(QFileInfo(path).fileName());
        const int expected = qMin(running, int(screen.size()));
        QTRY_VERIFY(ffmpeg.calls().size() >= expected);
        QTest::qWait(200);
        int on_screen = 0;
        for (const FakeProgram::Call &call : ffmpeg.calls())
            on_screen += screen.contains(QFileInfo(call.arguments.at(10)).fileName());
        QCOMPARE(on_screen, expected);
        ffmpeg.open();
    }

    void window_paints_while_tasks_are_held_data()
    {
        QTest::addColumn<int>("threads"); // the pool's size; 0: as Qt sets it
        QTest::addColumn<QSize>("thumb_size");
        QTest::newRow("2 threads, smallest size") << 2 << QSize(64, 36);
        QTest::newRow("2 threads, default size") << 2 << QSize(256, 144);
        QTest::newRow("2 threads, largest size") << 2 << QSize(1024, 576);
        QTest::newRow("all threads, default size") << 0 << QSize(256, 144);
        QTest::newRow("all threads, largest size") << 0 << QSize(1024, 576);
    }

    // Qt's raster painting and image code share the global pool with the
    // tasks, and the GUI thread waits for its jobs there: with every pool
    // thread generating, the window must still paint selected thumbnails,
    // and entries must still be looked up and read, without waiting for a
    // task to end.
    void window_paints_while_tasks_are_held()
    {
        QFETCH(int, threads);
        QFETCH(QSize, thumb_size);
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads_at_start = pool->maxThreadCount();
        if (threads > 0)
            pool->setMaxThreadCount(threads);
        const auto restore = qScopeGuard([pool, threads_at_start] { pool->setMaxThreadCount(threads_at_start); });
        threads = pool->maxThreadCount();
        // Runs beyond what the memory budget admits side by side wait in their tasks.
        const int running = std::min(threads, FfmpegRuns::at_once());

        GatedFfmpeg ffmpeg(red_frame);
        const GateDeadline deadline(ffmpeg, std::chrono::seconds(20));
        const QString folder = Sandbox::make_folder(QStringLiteral("held"));
        for (int i = 0; i < 4 * threads; ++i)
            ClipFactory::write_bytes(QDir(folder).filePath(QStringLiteral("v%1.mp4").arg(i, 3, 10, QLatin1Char('0'))),
                                     QByteArray::number(i));

        window = shown_window_at(folder, thumb_size);
        QTRY_COMPARE(grid_rows(*window), 4 * threads);
        // Asked for as painting on the way down would ask, when fewer fit on screen.
        for (int row = 0; row < 4 * threads; ++row)
            window->video_model->data(window->video_model->index(row, 0, window->video_view->rootIndex()),
                                      Qt::DecorationRole);
        QTRY_COMPARE(ffmpeg.calls().size(), running);

        // Videos with full-frame entries, as if another run had made them,
        // appear once the tasks hold every thread.
        // Each is made beside the folder and moved in with its entry in place,
        // so that no look-up can find it before its entry.
        const QString outside = Sandbox::make_folder(QStringLiteral("held_outside"));
        QStringList with_entries;
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("z%1.mp4").arg(i);
            const QString made = ClipFactory::write_bytes(QDir(outside).filePath(name), "z");
            const QString video = QDir(folder).filePath(name);
            const QString key = CacheKey::key_of_text(CacheKey::key_text(video, *FileStatus::read(made)));
            ClipFactory::write_picture(QDir(CACHE_DIR).filePath(key + QStringLiteral(".jpg")), QSize(1920, 1080), RED);
            QVERIFY(QFile::rename(made, video));
            with_entries.append(video);
        }
        QTRY_COMPARE(grid_rows(*window), 4 * threads + 3);

        for (const QString &video : with_entries)
            window->thumb_provider->get(video);
        window->video_view->selectAll();
        window->resize(1600, 1000);
        const QImage shot = window->grab().toImage();
        QVERIFY(!shot.isNull());
        for (const QString &video : with_entries)
            QTRY_VERIFY(!remembered(video).isNull());
        QVERIFY2(!ffmpeg.is_open(), "painting or reading entries had to wait for the tasks");
        QCOMPARE(ffmpeg.calls().size(), running);
        ffmpeg.open();
    }

    // Closing the window drops the tasks not yet started and stops the
    // running ones at once: their ffmpeg is killed, nothing is waited for,
    // and no temporary file is left.
    void closing_while_generating()
    {
        GatedFfmpeg ffmpeg(QString(), 30.0, true);
        const QString folder = Sandbox::make_folder(QStringLiteral("closing"));
        for (int i = 0; i < 150; ++i)
            ClipFactory::write_bytes(QDir(folder).filePath(QStringLiteral("v%1.mp4").arg(i, 3, 10, QLatin1Char('0'))),
                                     QByteArray::number(i));
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        // Runs beyond what the memory budget admits side by side wait in their tasks.
        const int running = std::min(threads, FfmpegRuns::at_once());
        window = shown_window_at(folder, QSize(64, 36));
        QTRY_COMPARE(ffmpeg.calls().size(), running);

        QElapsedTimer clock;
        clock.start();
        window->close();
        window.reset();
        QVERIFY2(clock.elapsed() < 500, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
        QVERIFY2(QThreadPool::globalInstance()->waitForDone(1000), "a stopped task ran on");
        const qsizetype ran = ffmpeg.calls().size();
        QVERIFY2(ran <= threads, qPrintable(QStringLiteral("%1 grabs for %2 threads").arg(ran).arg(threads)));
        QTest::qWait(200);
        QCOMPARE(ffmpeg.calls().size(), ran);
        QCOMPARE(QDir(CACHE_DIR).entryList(QDir::Files), QStringList());
    }

    // The real grabbers on real clips: every item ends with its thumbnail and its entry.
    void real_folder_fills_with_thumbnails()
    {
        QVERIFY(!frame_writers().empty());
        const QString folder = Sandbox::make_folder(QStringLiteral("real"));
        QStringList videos;
        for (int i = 0; i < 20; ++i)
            videos.append(ClipFactory::make(QDir(folder).filePath(QStringLiteral("clip%1.mp4").arg(i)), 4.0));
        window = shown_window_at(folder, QSize(128, 72), frame_writers());
        QTRY_COMPARE(grid_rows(*window), 20);

        const auto all_shown = [this, &videos] {
            for (const QString &video : videos) {
                if (remembered(video).isNull())
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(all_shown(), 60000);

        for (const QString &video : videos) {
            QVERIFY2(QFile::exists(entry_of(video)), qPrintable(video));
            const QPixmap pixmap = remembered(video);
            QCOMPARE(pixmap.size(), QSize(128, 72));
            // A picture, not the black that stands for a failure.
            const QImage image = pixmap.toImage();
            const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
            QVERIFY2(centre.red() + centre.green() + centre.blue() > 60, qPrintable(video));
            const QModelIndex item = grid_row(*window, QFileInfo(video).fileName());
            QVERIFY(!qvariant_cast<QIcon>(window->video_model->data(item, Qt::DecorationRole)).isNull());
        }
    }
};

REELDECK_TEST_MAIN(TestThumbGrid)
#include "tst_thumb_grid.moc"
