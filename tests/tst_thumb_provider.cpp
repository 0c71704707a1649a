// The thumbnail provider on the real pool: memory, disk hits, one task per video, failures, size changes, unreadable videos, shutdown. GUI thread.
#include "clip_factory.h"
#include "gated_ffmpeg.h"
#include "globals.h"
#include "sandbox.h"
#include "test_main.h"
#include "thumb_cache.h"
#include "thumb_image.h"
#include "thumb_provider.h"
#include "video_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using Kind = ThumbProvider::Answer::Kind;

namespace {

const QColor BLUE(20, 40, 220);
const QColor RED(220, 30, 30);

QString entry_of(const QString &video)
{
    return ThumbCache::entry_path_for(video).value_or(QString());
}

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 && qAbs(a.blue() - b.blue()) <= 8;
}

QColor centre_of(const QPixmap &pixmap)
{
    return pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2);
}

// Every task started so far has run and its report has been handled.
void settle()
{
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::sendPostedEvents();
}

void set_mode(const QString &path, mode_t mode)
{
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// Takes search permission away from a folder while it lives. Root searches
// any folder all the same, so a root test process also runs meanwhile under
// an unprivileged effective user id, which the folders above let through.
class SearchDenied
{
public:
    explicit SearchDenied(const QString &folder) : folder(folder)
    {
        set_mode(folder, 0600);
        if (::geteuid() == 0) {
            set_mode(Sandbox::root(), 0711);
            switched = ::seteuid(65534) == 0;
            holds = switched;
        } else {
            holds = true;
        }
    }
    ~SearchDenied()
    {
        if (switched)
            (void)::seteuid(0);
        set_mode(Sandbox::root(), 0700);
        set_mode(folder, 0755);
    }
    SearchDenied(const SearchDenied &) = delete;
    SearchDenied &operator=(const SearchDenied &) = delete;

    bool holds = false;

private:
    QString folder;
    bool switched = false;
};

} // namespace

class TestThumbProvider : public QObject
{
    Q_OBJECT

    QString clips;
    QString red_frame; // what the gated ffmpeg hands over as the grabbed frame
    QString cache_dir;
    std::unique_ptr<ThumbProvider> provider;

    QString clip(const char *name) const { return QDir(clips).filePath(QString::fromLatin1(name)); }
    bool is_pending(const QString &video) const { return provider->pending.contains(VideoPath::identity_key(video)); }
    bool is_remembered(const QString &video) const
    {
        return provider->mem_cache.contains(VideoPath::identity_key(video));
    }

private slots:
    void initTestCase()
    {
        cache_dir = CACHE_DIR;
        clips = Sandbox::make_folder(QStringLiteral("clips"));
        for (const char *name : {"a.mp4", "b.mp4"})
            ClipFactory::make(clip(name), 1.0);
        red_frame = ClipFactory::write_picture(QDir(Sandbox::root()).filePath(QStringLiteral("red.jpg")),
                                               QSize(640, 360), RED);
    }

    void init()
    {
        // Generation goes through the fake ffmpeg alone, so a test decides when it ends.
        HAS_LIBAV = false;
        HAS_OPENCV = false;
        HAS_FFMPEG = true;
        CACHE_DIR = cache_dir;
        THUMB_SIZE.store(QSize(DEFAULT_THUMB_WIDTH, DEFAULT_THUMB_HEIGHT));
        for (const QString &name : QDir(CACHE_DIR).entryList(QDir::Files))
            QFile::remove(QDir(CACHE_DIR).filePath(name));
        provider = std::make_unique<ThumbProvider>();
    }

    void cleanup()
    {
        provider.reset();
        settle();
    }

    void entry_on_disk_data()
    {
        QTest::addColumn<QSize>("entry_size"); // invalid: an entry that does not decode
        QTest::newRow("full-size entry, scaled down") << QSize(640, 360);
        QTest::newRow("entry made at a smaller size, scaled up") << QSize(64, 36);
        QTest::newRow("entry that does not decode") << QSize();
    }

    // Answered at once from the entry, remembered, and never read again.
    void entry_on_disk()
    {
        QFETCH(QSize, entry_size);
        GatedFfmpeg ffmpeg(red_frame, 0.0, true);
        QSignalSpy changed(provider.get(), &ThumbProvider::changed);
        const QString video = QDir(Sandbox::make_folder(QStringLiteral("on_disk"))).filePath(QStringLiteral("v.mp4"));
        QVERIFY(QFile::copy(clip("a.mp4"), video));
        const QString entry = entry_of(video);
        if (entry_size.isValid())
            ClipFactory::write_picture(entry, entry_size, BLUE);
        else
            ClipFactory::write_bytes(entry, QByteArray("\xFF\xD8\xFF not a picture", 18));

        const ThumbProvider::Answer first = provider->get(video);
        QCOMPARE(first.kind, Kind::Pixmap);
        if (entry_size.isValid()) {
            QCOMPARE(first.pixmap.size(), QSize(256, 144));
            QVERIFY(near(centre_of(first.pixmap), BLUE));
        } else {
            QVERIFY(first.pixmap.isNull());
        }
        QVERIFY(is_remembered(video));
        QVERIFY(!is_pending(video));

        // Neither the video nor its entry is looked at again.
        QVERIFY(QFile::remove(video));
        QVERIFY(QFile::remove(entry));
        for (int i = 0; i < 3; ++i) {
            const ThumbProvider::Answer later = provider->get(video);
            QCOMPARE(later.kind, Kind::Pixmap);
            QCOMPARE(later.pixmap.isNull(), !entry_size.isValid());
            QCOMPARE(later.pixmap.cacheKey(), first.pixmap.cacheKey());
        }

        settle();
        QCOMPARE(changed.count(), 0); // no task reported, so none was started
        QVERIFY(ffmpeg.calls().isEmpty());
    }

    void one_task_until_the_result()
    {
        GatedFfmpeg ffmpeg(red_frame);
        QSignalSpy changed(provider.get(), &ThumbProvider::changed);
        const QString video = clip("a.mp4");

        QCOMPARE(provider->get(video).kind, Kind::Nothing);
        QVERIFY(is_pending(video));
        QVERIFY(!is_remembered(video));
        QTRY_COMPARE(ffmpeg.calls().size(), 1);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(provider->get(video).kind, Kind::Nothing);

        ffmpeg.open();
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), video);
        QVERIFY(!is_pending(video));
        // The result is in place by the time changed is seen.
        const ThumbProvider::Answer answer = provider->get(video);
        QCOMPARE(answer.kind, Kind::Pixmap);
        QCOMPARE(answer.pixmap.size(), QSize(256, 144));
        QVERIFY(near(centre_of(answer.pixmap), RED));
        QVERIFY(QFile::exists(entry_of(video)));

        settle();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(ffmpeg.calls().size(), 1);
    }

    void failure_placeholder_data()
    {
        QTest::addColumn<QSize>("size_at_request");
        QTest::addColumn<QSize>("size_at_handling");
        QTest::newRow("size unchanged") << QSize(256, 144) << QSize(256, 144);
        QTest::newRow("size changed while generating") << QSize(256, 144) << QSize(100, 300);
        QTest::newRow("smallest size") << QSize(64, 36) << QSize(64, 36);
    }

    // Opaque black at the size in force when the failure is handled, and never retried.
    void failure_placeholder()
    {
        QFETCH(QSize, size_at_request);
        QFETCH(QSize, size_at_handling);
        GatedFfmpeg ffmpeg; // fails once the gate opens
        QSignalSpy changed(provider.get(), &ThumbProvider::changed);
        const QString video = clip("b.mp4");
        THUMB_SIZE.store(size_at_request);

        QCOMPARE(provider->get(video).kind, Kind::Nothing);
        QTRY_COMPARE(ffmpeg.calls().size(), 1);
        THUMB_SIZE.store(size_at_handling);
        ffmpeg.open();
        QTRY_COMPARE(changed.count(), 1);

        const ThumbProvider::Answer answer = provider->get(video);
        QCOMPARE(answer.kind, Kind::Pixmap);
        QCOMPARE(answer.pixmap.size(), size_at_handling);
        const QImage image = answer.pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        int other_pixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                other_pixels += image.pixel(x, y) != qRgba(0, 0, 0, 255);
        QCOMPARE(other_pixels, 0);

        THUMB_SIZE.store(QSize(300, 300));
        QCOMPARE(provider->get(video).pixmap.size(), size_at_handling);
        settle();
        QCOMPARE(ffmpeg.calls().size(), 1);
        QCOMPARE(changed.count(), 1);
    }

    void size_change_applies_to_new_pixmaps_only()
    {
        const QString a = clip("a.mp4");
        const QString b = clip("b.mp4");
        ClipFactory::write_picture(entry_of(a), QSize(640, 360), BLUE);
        ClipFactory::write_picture(entry_of(b), QSize(640, 360), BLUE);

        QCOMPARE(provider->get(a).pixmap.size(), QSize(256, 144));
        THUMB_SIZE.store(QSize(128, 128));
        QCOMPARE(provider->get(a).pixmap.size(), QSize(256, 144));
        QCOMPARE(provider->get(b).pixmap.size(), QSize(128, 72));
    }

    void unreadable_data()
    {
        QTest::addColumn<bool>("video_missing"); // else the entry's existence test fails
        QTest::newRow("video missing") << true;
        QTest::newRow("cache folder cannot be searched") << false;
    }

    // No answer at all, nothing remembered or pending, and asked again next time.
    void unreadable()
    {
        QFETCH(bool, video_missing);
        GatedFfmpeg ffmpeg(red_frame, 0.0, true);
        QSignalSpy changed(provider.get(), &ThumbProvider::changed);
        const QString folder = Sandbox::make_folder(QStringLiteral("unreadable"));
        const QString video = QDir(folder).filePath(QStringLiteral("v.mp4"));
        CACHE_DIR = QDir(folder).filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkpath(CACHE_DIR));

        ThumbProvider::Answer answer;
        if (video_missing) {
            answer = provider->get(video);
        } else {
            QVERIFY(QFile::copy(clip("a.mp4"), video));
            const SearchDenied denied(CACHE_DIR);
            if (!denied.holds)
                QSKIP("cannot take an unprivileged user id to make the existence test fail");
            answer = provider->get(video);
        }
        QCOMPARE(answer.kind, Kind::Unreadable);
        QVERIFY(answer.pixmap.isNull());
        QVERIFY(provider->mem_cache.isEmpty());
        QVERIFY(provider->pending.isEmpty());
        settle();
        QCOMPARE(changed.count(), 0);

        if (video_missing)
            QVERIFY(QFile::copy(clip("a.mp4"), video));
        QCOMPARE(provider->get(video).kind, Kind::Nothing);
        QVERIFY(is_pending(video));
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(provider->get(video).kind, Kind::Pixmap);
    }

    // An entry written meanwhile is used at once; the task's own result then replaces it.
    void entry_appears_while_generating()
    {
        GatedFfmpeg ffmpeg(red_frame);
        QSignalSpy changed(provider.get(), &ThumbProvider::changed);
        const QString video = clip("a.mp4");

        QCOMPARE(provider->get(video).kind, Kind::Nothing);
        QTRY_COMPARE(ffmpeg.calls().size(), 1);
        ClipFactory::write_picture(entry_of(video), QSize(640, 360), BLUE);

        const ThumbProvider::Answer from_disk = provider->get(video);
        QCOMPARE(from_disk.kind, Kind::Pixmap);
        QVERIFY(near(centre_of(from_disk.pixmap), BLUE));
        QVERIFY(is_remembered(video));
        QVERIFY(is_pending(video));
        QCOMPARE(changed.count(), 0);

        ffmpeg.open();
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(!is_pending(video));
        QVERIFY(near(centre_of(provider->get(video).pixmap), RED));
        settle();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(ffmpeg.calls().size(), 1);
    }

    void same_video_by_other_spellings_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::newRow("repeated separator") << QStringLiteral("%1//%2");
        QTest::newRow("dot component") << QStringLiteral("%1/./%2");
    }

    void same_video_by_other_spellings()
    {
        QFETCH(QString, spelling);
        GatedFfmpeg ffmpeg(red_frame);
        QSignalSpy changed(provider.get(), &ThumbProvider::changed);
        const QString folder = Sandbox::make_folder(QStringLiteral("spellings"));
        const QString video = QDir(folder).filePath(QStringLiteral("v.mp4"));
        const QString other = spelling.arg(folder, QStringLiteral("v.mp4"));
        QVERIFY(QFile::copy(clip("a.mp4"), video));

        QCOMPARE(provider->get(video).kind, Kind::Nothing);
        QCOMPARE(provider->get(other).kind, Kind::Nothing);
        QCOMPARE(provider->pending.size(), 1);
        ffmpeg.open();
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(QFile::remove(video));
        QCOMPARE(provider->get(other).kind, Kind::Pixmap);
        QVERIFY(provider->pending.isEmpty());
        settle();
        QCOMPARE(ffmpeg.calls().size(), 1);
    }

    // Every pool thread generates; the other videos wait their turn and
    // each still gets exactly one task.
    void tasks_fill_the_pool()
    {
        GatedFfmpeg ffmpeg(red_frame);
        QSignalSpy changed(provider.get(), &ThumbProvider::changed);
        const QString folder = Sandbox::make_folder(QStringLiteral("turns"));
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        QCOMPARE(provider->running_limit(), threads);
        QStringList videos;
        for (int i = 0; i < 3 * threads; ++i) {
            videos.append(ClipFactory::write_bytes(QDir(folder).filePath(QStringLiteral("v%1.mp4").arg(i)),
                                                   QByteArray::number(i)));
            QCOMPARE(provider->get(videos.last()).kind, Kind::Nothing);
        }
        QTRY_COMPARE(ffmpeg.calls().size(), threads);
        QTest::qWait(300);
        QCOMPARE(ffmpeg.calls().size(), threads);
        QCOMPARE(provider->pending.size(), videos.size());

        ffmpeg.open();
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), videos.size(), 30000);
        QStringList reported;
        for (const QList<QVariant> &arguments : changed)
            reported.append(arguments.at(0).toString());
        reported.sort();
        videos.sort();
        QCOMPARE(reported, videos);
        QVERIFY(provider->pending.isEmpty());
        settle();
        QCOMPARE(ffmpeg.calls().size(), videos.size());
    }

    void start_order_data()
    {
        // Videos v0..v5 are asked for in turn, v0 starting at once on the one
        // pool thread; then the re-asked ones again, and the grid shows "shown".
        QTest::addColumn<QList<int>>("asked_again");
        QTest::addColumn<QList<int>>("shown");
        QTest::addColumn<QList<int>>("expected"); // the order of the grabs
        QTest::newRow("nothing shown: most recently asked first")
            << QList<int>{} << QList<int>{} << QList<int>{0, 5, 4, 3, 2, 1};
        QTest::newRow("those shown first, in the order of the screen")
            << QList<int>{} << QList<int>{4, 1, 2} << QList<int>{0, 4, 1, 2, 5, 3};
        QTest::newRow("asked again: asked most recently")
            << QList<int>{2, 1} << QList<int>{} << QList<int>{0, 1, 2, 5, 4, 3};
        QTest::newRow("shown, and running or done: skipped")
            << QList<int>{} << QList<int>{0, 3} << QList<int>{0, 3, 5, 4, 2, 1};
    }

    // The next task to start is for a video on screen, else for the one asked
    // for last; however they are asked, each video gets one task.
    void start_order()
    {
        QFETCH(QList<int>, asked_again);
        QFETCH(QList<int>, shown);
        QFETCH(QList<int>, expected);
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        const auto restore = qScopeGuard([pool, threads] { pool->setMaxThreadCount(threads); });
        provider = std::make_unique<ThumbProvider>();

        GatedFfmpeg ffmpeg(red_frame);
        QSignalSpy changed(provider.get(), &ThumbProvider::changed);
        const QString folder = Sandbox::make_folder(QStringLiteral("order"));
        QStringList videos;
        for (int i = 0; i < 6; ++i) {
            videos.append(ClipFactory::write_bytes(QDir(folder).filePath(QStringLiteral("v%1.mp4").arg(i)),
                                                   QByteArray::number(i)));
            QCOMPARE(provider->get(videos.last()).kind, Kind::Nothing);
        }
        QTRY_COMPARE(ffmpeg.calls().size(), 1);
        for (const int i : asked_again)
            QCOMPARE(provider->get(videos.at(i)).kind, Kind::Nothing);
        QStringList on_screen;
        for (const int i : shown)
            on_screen.append(videos.at(i));
        provider->visible_videos = [on_screen] { return on_screen; };

        ffmpeg.open();
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), videos.size(), 30000);
        settle();
        QList<int> grabbed;
        for (const FakeProgram::Call &call : ffmpeg.calls())
            grabbed.append(videos.indexOf(call.arguments.at(4)));
        QCOMPARE(grabbed, expected);
    }

    // A disk hit decodes the entries of every video on screen that is neither
    // remembered nor generating, each as a request of its own would, and
    // starts nothing.
    void entries_on_screen_decoded_together()
    {
        GatedFfmpeg ffmpeg(red_frame);
        const QString folder = Sandbox::make_folder(QStringLiteral("screen"));
        const auto video = [&folder](const char *name) {
            return ClipFactory::write_bytes(QDir(folder).filePath(QString::fromLatin1(name)), name);
        };
        const QStringList with_entries{video("e0.mp4"), video("e1.mp4"), video("e2.mp4"), video("e3.mp4")};
        const QString generating = video("generating.mp4");
        const QString without_entry = video("none.mp4");
        const QString gone = video("gone.mp4");
        QCOMPARE(provider->get(generating).kind, Kind::Nothing);
        QTRY_COMPARE(ffmpeg.calls().size(), 1);
        const QList<QColor> colours{BLUE, RED, QColor(20, 200, 40), QColor(240, 240, 20)};
        for (int i = 0; i < with_entries.size(); ++i)
            ClipFactory::write_picture(entry_of(with_entries.at(i)), QSize(1920, 1080), colours.at(i));
        ClipFactory::write_picture(entry_of(generating), QSize(640, 360), BLUE);
        ClipFactory::write_picture(entry_of(gone), QSize(640, 360), BLUE);
        QVERIFY(QFile::remove(gone));
        // What a request of its own gives each of them.
        QList<QImage> alone;
        for (const QString &one : with_entries)
            alone.append(ThumbImage::load_thumbnail(entry_of(one), THUMB_SIZE.load()));

        const QStringList on_screen{with_entries.at(0), generating, with_entries.at(1), without_entry,
                                    gone, with_entries.at(2), with_entries.at(3)};
        provider->visible_videos = [on_screen] { return on_screen; };
        QCOMPARE(provider->get(with_entries.at(2)).kind, Kind::Pixmap);

        QCOMPARE(provider->mem_cache.size(), with_entries.size());
        for (const QString &other : {generating, without_entry, gone})
            QVERIFY2(!is_remembered(other), qPrintable(other));
        QCOMPARE(provider->pending.size(), 1);
        // Answered from memory from now on: the entries may go.
        for (int i = 0; i < with_entries.size(); ++i) {
            QVERIFY(QFile::remove(entry_of(with_entries.at(i))));
            const ThumbProvider::Answer answer = provider->get(with_entries.at(i));
            QCOMPARE(answer.kind, Kind::Pixmap);
            QCOMPARE(answer.pixmap.toImage().convertToFormat(alone.at(i).format()), alone.at(i));
        }
        QCOMPARE(ffmpeg.calls().size(), 1);
        ffmpeg.open();
    }

    // Tasks not yet started are dropped and running ones waited for, so none
    // outlives the result object it reports through.
    void destruction_with_tasks_waiting_and_running()
    {
        GatedFfmpeg ffmpeg(QString(), 1.0, true);
        const QString folder = Sandbox::make_folder(QStringLiteral("many"));
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        const int videos = threads * 8;
        for (int i = 0; i < videos; ++i) {
            const QString video = ClipFactory::write_bytes(QDir(folder).filePath(QStringLiteral("v%1.mp4").arg(i)),
                                                           QByteArray::number(i));
            QCOMPARE(provider->get(video).kind, Kind::Nothing);
        }
        QCOMPARE(provider->pending.size(), videos);
        QTRY_VERIFY(!ffmpeg.calls().isEmpty());

        provider.reset();
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        const qsizetype ran = ffmpeg.calls().size();
        QVERIFY2(ran <= threads, qPrintable(QStringLiteral("%1 grabs for %2 threads").arg(ran).arg(threads)));

        // Reports posted by the last tasks go nowhere, and nothing runs later.
        QTest::qWait(200);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(ffmpeg.calls().size(), ran);
    }
};

REELDECK_TEST_MAIN(TestThumbProvider)
#include "tst_thumb_provider.moc"
