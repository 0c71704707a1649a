// The thumbnail provider on the real pool: memory, disk hits, one task per video, failures, size changes, unreadable videos, the memory budget, shutdown. GUI thread.
#include "clip_factory.h"
#include "entry_of.h"
#include "ffmpeg_runs.h"
#include "gated_ffmpeg.h"
#include "globals.h"
#include "sandbox.h"
#include "settle.h"
#include "test_main.h"
#include "thumb_provider.h"
#include "thumb_provider_probe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using Kind = ThumbProvider::Answer::Kind;
using State = ThumbProviderProbe::State;

namespace {

const QColor BLUE(20, 40, 220);
const QColor RED(220, 30, 30);

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 && qAbs(a.blue() - b.blue()) <= 8;
}

QColor centre_of(const QPixmap &pixmap)
{
    return pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2);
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

// Generation goes through the fake ffmpeg alone, so a test decides when it ends.
FrameWriters ffmpeg_alone()
{
    return FrameWriter::in_order(false, true);
}

} // namespace

class TestThumbProvider : public QObject
{
    Q_OBJECT

    QString clips;
    QString red_frame; // what the gated ffmpeg hands over as the grabbed frame
    QString cache_dir;
    std::unique_ptr<ThumbProvider> provider;

    QString clip(const char *name) const { return QDir(clips).filePath(QString::fromLatin1(name)); }
    QString video_in(const QString &folder, const QString &name, const QByteArray &bytes) const
    {
        return ClipFactory::write_bytes(QDir(folder).filePath(name), bytes);
    }

    // The answer once the look-up or generation that the first request
    // started has reported.
    ThumbProvider::Answer answer_when_known(const QString &video)
    {
        ThumbProvider::Answer answer = provider->get(video);
        QElapsedTimer clock;
        clock.start();
        while (answer.kind == Kind::Nothing && clock.elapsed() < 30000) {
            QTest::qWait(5);
            answer = provider->get(video);
        }
        return answer;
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
        CACHE_DIR = cache_dir;
        THUMB_SIZE.store(QSize(DEFAULT_THUMB_WIDTH, DEFAULT_THUMB_HEIGHT));
        for (const QString &name : QDir(CACHE_DIR).entryList(QDir::Files | QDir::System | QDir::AllDirs
                                                             | QDir::NoDotAndDotDot)) {
            const QString path = QDir(CACHE_DIR).filePath(name);
            if (!QFile::remove(path))
                QDir(path).removeRecursively();
        }
        provider = std::make_unique<ThumbProvider>(ffmpeg_alone());
    }

    void cleanup()
    {
        provider.reset();
        settle();
    }

    void entry_on_disk_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("thumbnail"); // invalid: remembered without a picture
        QTest::newRow("full-size entry, scaled down") << "640x360" << QSize(256, 144);
        QTest::newRow("entry made at a smaller size, scaled up") << "64x36" << QSize(256, 144);
        QTest::newRow("entry that does not decode") << "garbage" << QSize();
        // A reader of a FIFO would wait for a writer for ever.
        QTest::newRow("FIFO under the entry's name") << "fifo" << QSize();
        QTest::newRow("folder under the entry's name") << "folder" << QSize();
    }

    // Looked up away from the request, answered through changed, remembered,
    // and never read again; no task is started.
    void entry_on_disk()
    {
        QFETCH(QString, kind);
        QFETCH(QSize, thumbnail);
        GatedFfmpeg ffmpeg(red_frame, 0.0, true);
        QSignalSpy changed(provider.get(), &ThumbProvider::changed);
        const QString video = QDir(Sandbox::make_folder(QStringLiteral("on_disk"))).filePath(QStringLiteral("v.mp4"));
        QVERIFY(QFile::copy(clip("a.mp4"), video));
        const QString entry = entry_of(video);
        if (kind == QLatin1String("garbage"))
            ClipFactory::write_bytes(entry, QByteArray("\xFF\xD8\xFF not a picture", 18));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(entry).constData(), 0644), 0);
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(entry));
        else
            ClipFactory::write_picture(entry, kind == QLatin1String("64x36") ? QSize(64, 36) : QSize(640, 360), BLUE);

        QCOMPARE(provider->get(video).kind, Kind::Nothing);
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), video);
        const ThumbProvider::Answer first = provider->get(video);
        QCOMPARE(first.kind, Kind::Pixmap);
        if (thumbnail.isValid()) {
            QCOMPARE(first.pixmap.size(), thumbnail);
            QVERIFY(near(centre_of(first.pixmap), BLUE));
        } else {
            QVERIFY(first.pixmap.isNull());
        }
        QCOMPARE(ThumbProviderProbe::state_of(*provider, video), State::Remembered);
        QVERIFY(ThumbProviderProbe::idle(*provider));

        // Neither the video nor its entry is looked at again.
        QVERIFY(QFile::remove(video));
        if (!QFile::remove(entry))
            QVERIFY(QDir().rmdir(entry));
        for (int i = 0; i < 3; ++i) {
            const ThumbProvider::Answer later = provider->get(video);
            QCOMPARE(later.kind, Kind::Pixmap);
            QCOMPARE(later.pixmap.isNull(), !thumbnail.isValid());
            QCOMPARE(later.pixmap.cacheKey(), first.pixmap.cacheKey());
        }

        settle();
        QCOMPARE(changed.count(), 1);
        QVERIFY(ffmpeg.calls().isEmpty());
    }

    void one_task_until_the_result()
    {
        GatedFfmpeg ffmpeg(red_frame);
        QSignalSpy changed(provider.get(), &ThumbProvider::changed);
        const QString video = clip("a.mp4");

        QCOMPARE(provider->get(video).kind, Kind::Nothing);
        QTRY_COMPARE(ffmpeg.calls().size(), 1);
        QCOMPARE(ThumbProviderProbe::state_of(*provider, video), State::Generating);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(provider->get(video).kind, Kind::Nothing);
        QVERIFY(!ThumbProviderProbe::idle(*provider));
        QCOMPARE(changed.count(), 0); // finding no entry changes nothing in the grid

        ffmpeg.open();
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), video);
        QCOMPARE(ThumbProviderProbe::state_of(*provider, video), State::Remembered);
        // The result is in place by the time changed is seen.
        const ThumbProvider::Answer answer = provider->get(video);
        QCOMPARE(answer.kind, Kind::Pixmap);
        QCOMPARE(answer.pixmap.size(), QSize(256, 144));
        QVERIFY(near(centre_of(answer.pixmap), RED));
        QVERIFY(QFile::exists(entry_of(video)));

        settle();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(ffmpeg.calls().size(), 1);
        QVERIFY(ThumbProviderProbe::idle(*provider));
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

        QCOMPARE(answer_when_known(a).pixmap.size(), QSize(256, 144));
        THUMB_SIZE.store(QSize(128, 128));
        QCOMPARE(provider->get(a).pixmap.size(), QSize(256, 144));
        QCOMPARE(answer_when_known(b).pixmap.size(), QSize(128, 72));
    }

    void unreadable_data()
    {
        QTest::addColumn<bool>("video_missing"); // else the entry's existence test fails
        QTest::newRow("video missing") << true;
        QTest::newRow("cache folder cannot be searched") << false;
    }

    // No decoration once the look-up has told, nothing remembered or
    // generated, and looked up again on the next request.
    void unreadable()
    {
        QFETCH(bool, video_missing);
        GatedFfmpeg ffmpeg(red_frame, 0.0, true);
        QSignalSpy changed(provider.get(), &ThumbProvider::changed);
        const QString folder = Sandbox::make_folder(QStringLiteral("unreadable"));
        const QString video = QDir(folder).filePath(QStringLiteral("v.mp4"));
        CACHE_DIR = QDir(folder).filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkpath(CACHE_DIR));

        std::optional<SearchDenied> denied;
        if (!video_missing) {
            QVERIFY(QFile::copy(clip("a.mp4"), video));
            denied.emplace(CACHE_DIR);
            if (!denied->holds)
                QSKIP("cannot take an unprivileged user id to make the existence test fail");
        }
        QCOMPARE(provider->get(video).kind, Kind::Nothing);
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), video);
        QCOMPARE(ThumbProviderProbe::state_of(*provider, video), State::Unreadable);
        QVERIFY(ThumbProviderProbe::idle(*provider));
        // Every request now gives no decoration while it has the video looked up again.
        QCOMPARE(provider->get(video).kind, Kind::Unreadable);
        QTRY_VERIFY(ThumbProviderProbe::idle(*provider));
        QCOMPARE(provider->get(video).kind, Kind::Unreadable);
        QTRY_VERIFY(ThumbProviderProbe::idle(*provider));
        QTest::qWait(50);
        QCOMPARE(changed.count(), 1); // still unreadable: nothing changed
        QVERIFY(ffmpeg.calls().isEmpty());

        if (video_missing)
            QVERIFY(QFile::copy(clip("a.mp4"), video));
        denied.reset();
        QCOMPARE(provider->get(video).kind, Kind::Unreadable);
        QTRY_COMPARE(changed.count(), 2);
        QCOMPARE(provider->get(video).kind, Kind::Pixmap);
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
        QTRY_COMPARE(ffmpeg.calls().size(), 1);
        QCOMPARE(ThumbProviderProbe::state_of(*provider, other), State::Generating);
        ffmpeg.open();
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(QFile::remove(video));
        QCOMPARE(provider->get(other).kind, Kind::Pixmap);
        QVERIFY(ThumbProviderProbe::idle(*provider));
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
        // Runs beyond what the memory budget admits side by side wait in their tasks.
        const int running = std::min(threads, FfmpegRuns::at_once());
        QCOMPARE(ThumbProviderProbe::running_limit(*provider), threads);
        QStringList videos;
        for (int i = 0; i < 3 * threads; ++i) {
            videos.append(video_in(folder, QStringLiteral("v%1.mp4").arg(i), QByteArray::number(i)));
            QCOMPARE(provider->get(videos.last()).kind, Kind::Nothing);
        }
        QTRY_COMPARE(ffmpeg.calls().size(), running);
        const auto count_in = [&](State state) {
            return std::count_if(videos.cbegin(), videos.cend(), [&](const QString &video) {
                return ThumbProviderProbe::state_of(*provider, video) == state;
            });
        };
        QTRY_COMPARE(count_in(State::Waiting), videos.size() - threads);
        QTest::qWait(300);
        QCOMPARE(ffmpeg.calls().size(), running);
        QCOMPARE(count_in(State::Generating), threads);

        ffmpeg.open();
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), videos.size(), 30000);
        QStringList reported;
        for (const QList<QVariant> &arguments : changed)
            reported.append(arguments.at(0).toString());
        reported.sort();
        videos.sort();
        QCOMPARE(reported, videos);
        QVERIFY(ThumbProviderProbe::idle(*provider));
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
    // for last, whatever order their look-ups end in; each video gets one task.
    void start_order()
    {
        QFETCH(QList<int>, asked_again);
        QFETCH(QList<int>, shown);
        QFETCH(QList<int>, expected);
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        const auto restore = qScopeGuard([pool, threads] { pool->setMaxThreadCount(threads); });
        provider = std::make_unique<ThumbProvider>(ffmpeg_alone());

        GatedFfmpeg ffmpeg(red_frame);
        QSignalSpy changed(provider.get(), &ThumbProvider::changed);
        const QString folder = Sandbox::make_folder(QStringLiteral("order"));
        QStringList videos;
        for (int i = 0; i < 6; ++i)
            videos.append(video_in(folder, QStringLiteral("v%1.mp4").arg(i), QByteArray::number(i)));
        QCOMPARE(provider->get(videos.at(0)).kind, Kind::Nothing);
        QTRY_COMPARE(ffmpeg.calls().size(), 1);
        for (int i = 1; i < 6; ++i)
            QCOMPARE(provider->get(videos.at(i)).kind, Kind::Nothing);
        for (int i = 1; i < 6; ++i)
            QTRY_COMPARE(ThumbProviderProbe::state_of(*provider, videos.at(i)), State::Waiting);
        for (const int i : asked_again)
            QCOMPARE(provider->get(videos.at(i)).kind, Kind::Nothing);
        QStringList on_screen;
        for (const int i : shown)
            on_screen.append(videos.at(i));
        provider->set_visible_source([on_screen] { return on_screen; });

        ffmpeg.open();
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), videos.size(), 30000);
        settle();
        QList<int> grabbed;
        for (const FakeProgram::Call &call : ffmpeg.calls())
            grabbed.append(videos.indexOf(call.arguments.at(10)));
        QCOMPARE(grabbed, expected);
    }

    void every_request_starts_data()
    {
        QTest::addColumn<bool>("hold_ends_by_timer");
        QTest::addColumn<bool>("reports_while_held");
        QTest::newRow("released by the listing") << false << false;
        QTest::newRow("released by the time limit") << true << false;
        QTest::newRow("results arriving while held") << false << true;
    }

    // A folder listed in batches while starts are held, the hold ending
    // between them, and results delivered late by a busy event loop: every
    // video the grid asked for is generated in the end, once.
    void every_request_starts()
    {
        QFETCH(bool, hold_ends_by_timer);
        QFETCH(bool, reports_while_held);
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(2);
        const auto restore = qScopeGuard([pool, threads] { pool->setMaxThreadCount(threads); });
        provider = std::make_unique<ThumbProvider>(ffmpeg_alone());
        GatedFfmpeg ffmpeg(red_frame, 0.0, !reports_while_held);
        QSignalSpy changed(provider.get(), &ThumbProvider::changed);
        const QString folder = Sandbox::make_folder(QStringLiteral("batches"));
        QStringList first_batch, second_batch;
        for (int i = 0; i < 5; ++i) {
            first_batch.append(video_in(folder, QStringLiteral("z%1.mp4").arg(i), "z" + QByteArray::number(i)));
            second_batch.append(video_in(folder, QStringLiteral("a%1.mp4").arg(i), "a" + QByteArray::number(i)));
        }
        QStringList screen = first_batch;
        provider->set_visible_source([&screen] { return screen; });

        if (reports_while_held) {
            // Two generations run when the hold begins, and report during it.
            for (int i = 3; i < 5; ++i)
                provider->get(first_batch.at(i));
            QTRY_COMPARE(ffmpeg.calls().size(), 2);
        }
        provider->hold_starts(hold_ends_by_timer ? 150 : 60000);
        for (const QString &video : first_batch)
            provider->get(video);
        if (reports_while_held) {
            ffmpeg.open();
            QTRY_COMPARE(changed.count(), 2);
        }
        // A slow event loop: nothing is delivered for a while.
        QThread::msleep(100);
        if (!hold_ends_by_timer)
            provider->release_starts();
        // The rest of the folder arrives, sorted ahead of the first batch.
        screen = second_batch + first_batch.mid(0, 2);
        for (const QString &video : second_batch)
            provider->get(video);
        QThread::msleep(100);

        const QStringList all = first_batch + second_batch;
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), all.size(), 30000);
        for (const QString &video : all)
            QCOMPARE(ThumbProviderProbe::state_of(*provider, video), State::Remembered);
        settle();
        QCOMPARE(ffmpeg.calls().size(), all.size());
    }

    // Beyond the budget the pixels of the least recently shown thumbnails
    // with an entry are let go and read again from the entry when asked for;
    // a failure placeholder keeps its pixels; no video is generated again.
    void memory_budget()
    {
        const qint64 one = qint64(DEFAULT_THUMB_WIDTH) * DEFAULT_THUMB_HEIGHT * 4;
        provider = std::make_unique<ThumbProvider>(ffmpeg_alone(), 3 * one); // the placeholder and two more
        GatedFfmpeg ffmpeg(QString(), 0.0, true); // every generation fails
        QSignalSpy changed(provider.get(), &ThumbProvider::changed);
        const QString folder = Sandbox::make_folder(QStringLiteral("budget"));
        const QList<QColor> colours{BLUE, RED, QColor(20, 200, 40)};
        QStringList with_entries;
        for (int i = 0; i < colours.size(); ++i) {
            with_entries.append(video_in(folder, QStringLiteral("e%1.mp4").arg(i), QByteArray::number(i)));
            ClipFactory::write_picture(entry_of(with_entries.last()), QSize(640, 360), colours.at(i));
        }
        const QString failing = video_in(folder, QStringLiteral("failing.mp4"), "f");

        QCOMPARE(answer_when_known(failing).pixmap.size(), QSize(256, 144));
        QList<qint64> first_keys;
        for (const QString &video : with_entries)
            first_keys.append(answer_when_known(video).pixmap.cacheKey());
        // e0 was shown least recently: its pixels went when e2 came.
        const int changes = changed.count();
        QCOMPARE(provider->get(with_entries.at(0)).kind, Kind::Nothing);
        QCOMPARE(ThumbProviderProbe::state_of(*provider, with_entries.at(0)), State::LookingUp);
        QTRY_COMPARE(changed.count(), changes + 1);
        const ThumbProvider::Answer again = provider->get(with_entries.at(0));
        QCOMPARE(again.kind, Kind::Pixmap);
        QVERIFY(again.pixmap.cacheKey() != first_keys.at(0));
        QVERIFY(near(centre_of(again.pixmap), BLUE));
        QCOMPARE(again.pixmap.size(), QSize(256, 144));

        // The placeholder kept its pixels throughout; e1 has now gone in turn.
        QCOMPARE(provider->get(failing).kind, Kind::Pixmap);
        QCOMPARE(provider->get(with_entries.at(2)).pixmap.cacheKey(), first_keys.at(2));
        // An entry gone meanwhile: still remembered, without a picture.
        QVERIFY(QFile::remove(entry_of(with_entries.at(1))));
        QCOMPARE(provider->get(with_entries.at(1)).kind, Kind::Nothing);
        QTRY_COMPARE(changed.count(), changes + 2);
        const ThumbProvider::Answer gone = provider->get(with_entries.at(1));
        QCOMPARE(gone.kind, Kind::Pixmap);
        QVERIFY(gone.pixmap.isNull());
        settle();
        QCOMPARE(ffmpeg.calls().size(), 1); // the failing video's one try
    }

    // Tasks not yet started are dropped, running ones stopped at once (their
    // ffmpeg killed), and the provider goes without waiting for any; nothing
    // is left in the cache.
    void shutdown_with_tasks_waiting_and_running()
    {
        GatedFfmpeg ffmpeg(red_frame); // each grab waits at the gate until killed
        const QString folder = Sandbox::make_folder(QStringLiteral("many"));
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        // Runs beyond what the memory budget admits side by side wait in their tasks.
        const int running = std::min(threads, FfmpegRuns::at_once());
        const int videos = threads * 4;
        for (int i = 0; i < videos; ++i)
            QCOMPARE(provider->get(video_in(folder, QStringLiteral("v%1.mp4").arg(i), QByteArray::number(i))).kind,
                     Kind::Nothing);
        QTRY_COMPARE(ffmpeg.calls().size(), running);

        QElapsedTimer clock;
        clock.start();
        provider.reset();
        QVERIFY2(clock.elapsed() < 200, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
        QVERIFY2(QThreadPool::globalInstance()->waitForDone(1000), "a task outlived the stop by far");
        QVERIFY(!ffmpeg.is_open());
        // Reports posted by the stopped tasks go nowhere, and nothing runs later.
        QTest::qWait(200);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(ffmpeg.calls().size(), running);
        QCOMPARE(QDir(CACHE_DIR).entryList(QDir::Files), QStringList());
    }
};

REELDECK_TEST_MAIN(TestThumbProvider)
#include "tst_thumb_provider.moc"
