// Naming, finding and reading cache entries.
#include "cache_folder.h"
#include "cache_key.h"
#include "cache_temporary.h"
#include "clip_factory.h"
#include "file_ops.h"
#include "file_status.h"
#include "globals.h"
#include "read_all.h"
#include "sandbox.h"
#include "temporary_sweep.h"
#include "test_main.h"
#include "thumb_image.h"
#include "thumb_task.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

// Checks how a video's cache entry gets its name, how that name is probed on disk, and how
// temporaries beside the entries are made unique, swapped in and swept. The chain runs from path,
// modification time and size to a key text, from that text to a 40-digit hex digest, and from the
// digest to a .jpg in CACHE_DIR. Pure steps are tested first with literal values, and later tests
// build on them with real files in sandbox folders. CACHE_DIR is shared global state, so a test
// that redirects it puts the old value back before it ends.
Q_DECLARE_METATYPE(Platform)

namespace {

// Sets a file's modification time to the nanosecond.
bool set_mtime(const QString &path, qint64 sec, qint64 nsec)
{
    // The access time is left alone and the modification time is set. Nanoseconds must lie in 0 to
    // 999999999, so times before 1970 are passed as a lower second plus a positive fraction: -1.5
    // s is {-2, 500000000}.
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(sec), long(nsec)}};
    // Flags of 0 make the call follow symbolic links, so a link's target would be changed, not the
    // link.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// The key, or a text no key can equal.
QString key(const QString &path)
{
    // The fallback contains characters that are not hex digits, so comparing it with a real digest
    // fails the test instead of dereferencing an empty optional.
    return ThumbTask::cache_key_for(path).value_or(QStringLiteral("<no key>"));
}

// An entry name is 40 lowercase hex digits plus the suffix. The prefix "tmp_" has characters
// outside that set, so no name can fit both this pattern and the next.
const QRegularExpression ENTRY_NAME(QStringLiteral("^[0-9a-f]{40}\\.jpg$"));
const QRegularExpression TEMP_NAME(QStringLiteral("^tmp_[0-9]+\\.jpg$"));

} // namespace

// Qt Test runs these slots in the order declared. A slot ending in _data fills a table, and the
// slot of the same name without the ending then runs once per row.
class TestThumbCache : public QObject
{
    Q_OBJECT

private slots:
    void key_text_data();
    void key_text();
    void key_of_text_data();
    void key_of_text();
    void key_from_real_file_data();
    void key_from_real_file();
    void key_follows_links_and_path_text();
    void status_failure_gives_no_key();
    void entry_probe();
    void entry_probe_failed_test_is_not_absence();
    void temp_stamps_data();
    void temp_stamps();
    void temp_names_unique_across_threads();
    void load_and_scale_data();
    void load_and_scale();
    void replace_file();
    void sweep_left_over_temporaries();
};

// Rows for the text that gets hashed: native path, whole seconds and byte size joined by "|". The
// time loses its fraction, so 1700000000 s + 750000000 ns becomes 1700000000, except just short of
// the next second.
void TestThumbCache::key_text_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<qint64>("sec");
    QTest::addColumn<qint64>("nsec");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("expected");

    const qint64 MB = 1048576;
    QTest::newRow("worked example, Windows, forward slashes")
        << "C:/Users/user/Videos/clip.mp4" << Platform::Windows << qint64(1700000000) << qint64(750000000) << MB
        << "C:\\Users\\user\\Videos\\clip.mp4|1700000000|1048576";
    // Expects the same text as the row above, so both slash styles of a Windows path lead to one
    // entry.
    QTest::newRow("worked example, Windows, backslashes")
        << "C:\\Users\\user\\Videos\\clip.mp4" << Platform::Windows << qint64(1700000000) << qint64(750000000) << MB
        << "C:\\Users\\user\\Videos\\clip.mp4|1700000000|1048576";
    QTest::newRow("worked example, POSIX")
        << "/home/user/Videos/clip.mp4" << Platform::Posix << qint64(1700000000) << qint64(750000000) << MB
        << "/home/user/Videos/clip.mp4|1700000000|1048576";
    // Together with the next row this brackets the cutoff: a fraction of 999999900 ns gives
    // 1700000001, while 999999800 ns still gives 1700000000.
    QTest::newRow("100 ns short of a second counts as the second")
        << "/v/a.mp4" << Platform::Posix << qint64(1700000000) << qint64(999999900) << qint64(1)
        << "/v/a.mp4|1700000001|1";
    QTest::newRow("200 ns short of a second does not")
        << "/v/a.mp4" << Platform::Posix << qint64(1700000000) << qint64(999999800) << qint64(1)
        << "/v/a.mp4|1700000000|1";
    // A status read gives -1.5 s as -2 s + 0.5 s.
    QTest::newRow("-1.5 s truncates toward zero")
        << "/v/a.mp4" << Platform::Posix << qint64(-2) << qint64(500000000) << qint64(1) << "/v/a.mp4|-1|1";
    // Guards the correction for negative times: -2 s with no fraction must stay -2, whereas -2 s +
    // 0.5 s above moves up to -1.
    QTest::newRow("exactly -2 s") << "/v/a.mp4" << Platform::Posix << qint64(-2) << qint64(0) << qint64(1)
                                  << "/v/a.mp4|-2|1";
    // A size of zero is still written out as "0", so the text keeps its three fields.
    QTest::newRow("empty file") << "/v/a.mp4" << Platform::Posix << qint64(5) << qint64(0) << qint64(0)
                                << "/v/a.mp4|5|0";
    // The doubled slash and the "." step disappear, but letter case stays, since paths differing
    // in case can be different files.
    QTest::newRow("path text in native form, case kept")
        << "/v//Sub/./A.MP4" << Platform::Posix << qint64(5) << qint64(0) << qint64(7) << "/v/Sub/A.MP4|5|7";
    // The size is well past 4294967295, so a 32-bit conversion anywhere on the way would change
    // the text.
    QTest::newRow("large file") << "/v/a.mp4" << Platform::Posix << qint64(5) << qint64(0)
                                << qint64(12345678901234) << "/v/a.mp4|5|12345678901234";
}

// The stamp is filled by hand and the platform is passed in, so Windows and POSIX rows both run on
// any host and without touching a file.
void TestThumbCache::key_text()
{
    QFETCH(QString, path);
    QFETCH(Platform, platform);
    QFETCH(qint64, sec);
    QFETCH(qint64, nsec);
    QFETCH(qint64, size);
    QFETCH(QString, expected);

    FileStamp stamp;
    stamp.mtime_sec = sec;
    stamp.mtime_nsec = nsec;
    stamp.size = size;
    QCOMPARE(CacheKey::key_text(path, stamp, platform), expected);
}

void TestThumbCache::key_of_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");

    // Digests computed outside the program (Python's hashlib over UTF-8).
    QTest::newRow("POSIX worked example")
        << "/home/user/Videos/clip.mp4|1700000000|1048576" << "610159b315bdc335085422ece76785436c8c780e";
    QTest::newRow("Windows worked example")
        << "C:\\Users\\user\\Videos\\clip.mp4|1700000000|1048576" << "fd8eabd31227c7853c8c674c87d662f529f79b37";
    // Non-ASCII letters tie the digest to UTF-8; hashing the same text in another encoding would
    // give a different key and orphan existing entries.
    QTest::newRow("Japanese names") << QString::fromUtf8("/home/user/動画/クリップ.mkv|1700000001|0")
                                    << "6f0cc227da1059f44f7aa6ff401c6dcda4a9e981";
    // A character outside the basic plane is two UTF-16 units in a QString. The valid pair must
    // become one four-byte UTF-8 sequence, unlike the unpaired halves below, which are dropped.
    QTest::newRow("surrogate pair") << QString::fromUtf8("/v/\xF0\x9F\x98\x80.mp4|-1|12")
                                    << "517b961125a13adb4d257530ea9e6d5268e210c7";
    // Unpaired surrogates add nothing: the key of "/v/ab.mp4|5|7".
    const QString lone_high = QStringLiteral("/v/a") + QChar(0xD800) + QStringLiteral("b.mp4|5|7");
    const QString lone_low = QStringLiteral("/v/a") + QChar(0xDC00) + QStringLiteral("b.mp4|5|7");
    // Both halves are present but in the wrong order, so neither has a partner and both must
    // vanish.
    const QString reversed = QStringLiteral("/v/a") + QChar(0xDC00) + QChar(0xD800) + QStringLiteral("b.mp4|5|7");
    // Here the text ends right after the high half, so the encoder has no following unit to look
    // at.
    const QString trailing = QStringLiteral("/v/ab.mp4|5|7") + QChar(0xD83D);
    // Baseline for the four rows after it, which must all reach this same digest.
    QTest::newRow("without the surrogate") << "/v/ab.mp4|5|7" << "1d47a6635cf8f2f3d9e43c7fb007bd16ca8cda14";
    QTest::newRow("lone high surrogate") << lone_high << "1d47a6635cf8f2f3d9e43c7fb007bd16ca8cda14";
    QTest::newRow("lone low surrogate") << lone_low << "1d47a6635cf8f2f3d9e43c7fb007bd16ca8cda14";
    QTest::newRow("low before high") << reversed << "1d47a6635cf8f2f3d9e43c7fb007bd16ca8cda14";
    QTest::newRow("high surrogate at the end") << trailing << "1d47a6635cf8f2f3d9e43c7fb007bd16ca8cda14";
}

void TestThumbCache::key_of_text()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QCOMPARE(CacheKey::key_of_text(text), key);
}

// The rounding cases of key_text_data again, this time stored in a real file and read back through
// the file system.
void TestThumbCache::key_from_real_file_data()
{
    QTest::addColumn<qint64>("sec");
    QTest::addColumn<qint64>("nsec");
    QTest::addColumn<QString>("time_text");

    QTest::newRow("rounds up") << qint64(1700000000) << qint64(999999900) << "1700000001";
    QTest::newRow("stays") << qint64(1700000000) << qint64(999999800) << "1700000000";
    QTest::newRow("before 1970") << qint64(-2) << qint64(500000000) << "-1";
}

void TestThumbCache::key_from_real_file()
{
    QFETCH(qint64, sec);
    QFETCH(qint64, nsec);
    QFETCH(QString, time_text);

    const QString dir = Sandbox::make_folder(QStringLiteral("real"));
    const QString video = ClipFactory::write_bytes(QDir(dir).filePath(QStringLiteral("v.mp4")), QByteArray(1234, 'v'));
    // The time is set after the content is written, because writing would move it again.
    QVERIFY(set_mtime(video, sec, nsec));

    // The expected key goes through key_of_text, which has its own test against fixed digests.
    // What is checked here is that the path, the time and the 1234 bytes just written reach the
    // text correctly.
    const QString expected_key = CacheKey::key_of_text(video + QStringLiteral("|") + time_text + QStringLiteral("|1234"));
    QCOMPARE(key(video), expected_key);
    const std::optional<QString> entry = ThumbTask(video, nullptr).cache_file_for(video);
    QVERIFY(entry);
    QCOMPARE(*entry, QDir(CACHE_DIR).filePath(expected_key + QStringLiteral(".jpg")));
    QVERIFY(ENTRY_NAME.match(QFileInfo(*entry).fileName()).hasMatch());
}

// The key depends on the path as spelled, after native cleaning, plus the time and size of the
// file it leads to. Spellings are not resolved to one real file.
void TestThumbCache::key_follows_links_and_path_text()
{
    const QString dir = Sandbox::make_folder(QStringLiteral("links"));
    const QString video = ClipFactory::write_bytes(QDir(dir).filePath(QStringLiteral("v.mp4")), QByteArray(10, 'v'));
    QVERIFY(set_mtime(video, 1600000000, 0));
    const QString link = QDir(dir).filePath(QStringLiteral("link.mp4"));
    QVERIFY(QFile::link(video, link));

    // The link's own path text with the target's time and size.
    QCOMPARE(key(link), CacheKey::key_of_text(link + QStringLiteral("|1600000000|10")));
    // Time and size are the same for both, so the difference comes from the path text alone.
    QVERIFY(key(link) != key(video));

    // Another spelling of the same file is another entry ...
    const QString spelled = dir + QStringLiteral("/./v.mp4");
    QCOMPARE(key(spelled), key(video)); // ... unless the native form is the same
    // Unlike the "." step above, a detour through ".." is expected to give a key of its own,
    // although it leads back to the same folder.
    const QString upward = dir + QStringLiteral("/../links/v.mp4");
    QVERIFY(key(upward) != key(video));

    // A new time is a new name; rewriting within the same second at the same size is not.
    const QString before = key(video);
    // 0.4 s later still truncates to 1600000000 and the size is still 10, so the key must not
    // move.
    QVERIFY(set_mtime(video, 1600000000, 400000000));
    QCOMPARE(key(video), before);
    // One whole second later the text holds 1600000001, and the old entry is no longer found under
    // the new key.
    QVERIFY(set_mtime(video, 1600000001, 0));
    QVERIFY(key(video) != before);
}

// Without a readable status there is no time or size to build a key from. The result must be an
// empty optional with an error text, not a key made from defaults.
void TestThumbCache::status_failure_gives_no_key()
{
    QString error;
    const QString missing = Sandbox::make_folder(QStringLiteral("gone")) + QStringLiteral("/missing.mp4");
    QVERIFY(!CacheFolder::key_for(missing, &error));
    QVERIFY(!error.isEmpty());
    // The same failure must come through ThumbTask as an empty optional too.
    QVERIFY(!ThumbTask(missing, nullptr).cache_file_for(missing));
}

// A reader's test of an entry, as make_thumbnail makes it: name it, then probe the name.
static PathState entry_state(const QString &video)
{
    // The optional is dereferenced directly, so callers pass a video that exists.
    return FileStatus::probe(*ThumbTask(video, nullptr).cache_file_for(video));
}

// Walks one entry from absent to present, then checks the two neighbouring cases: a temporary's
// name, and a cache folder that does not exist.
void TestThumbCache::entry_probe()
{
    const QString dir = Sandbox::make_folder(QStringLiteral("lookup"));
    const QString video = ClipFactory::write_bytes(QDir(dir).filePath(QStringLiteral("v.mp4")), QByteArray(10, 'v'));

    QCOMPARE(entry_state(video), PathState::Absent);
    // CacheFolder and ThumbTask must agree on the name; otherwise an entry written under one would
    // be missed by the other.
    const QString entry = *CacheFolder::entry_path_for(video);
    QCOMPARE(*ThumbTask(video, nullptr).cache_file_for(video), entry);

    // One byte that is no image is enough for Present, because the probe asks whether the path
    // exists, not whether it can be decoded.
    ClipFactory::write_bytes(entry, "x");
    QCOMPARE(entry_state(video), PathState::Present);

    // A temporary file is never an entry, whatever it holds.
    const QString temp = CacheFolder::new_temp_path();
    QVERIFY(TEMP_NAME.match(QFileInfo(temp).fileName()).hasMatch());
    QVERIFY(!ENTRY_NAME.match(QFileInfo(temp).fileName()).hasMatch());

    // A cache folder missing on the way is absence, not a failed test.
    const QString saved = CACHE_DIR;
    CACHE_DIR = dir + QStringLiteral("/no/such/cache");
    const PathState missing_folder = entry_state(video);
    // Restored before the comparison: a failing QCOMPARE returns from the function at once and
    // would leave later tests with the wrong folder.
    CACHE_DIR = saved;
    QCOMPARE(missing_folder, PathState::Absent);
}

// Being unable to look is reported as Error, so a reader can tell it from an entry that is really
// missing.
void TestThumbCache::entry_probe_failed_test_is_not_absence()
{
    if (::geteuid() == 0)
        QSKIP("running as root: a folder without search permission can still be searched");
    const QString dir = Sandbox::make_folder(QStringLiteral("locked"));
    const QString video = ClipFactory::write_bytes(QDir(dir).filePath(QStringLiteral("v.mp4")), QByteArray(10, 'v'));
    const QString cache = QDir(dir).filePath(QStringLiteral("cache"));
    QVERIFY(QDir().mkpath(cache));

    const QString saved = CACHE_DIR;
    CACHE_DIR = cache;
    // Looking up a name inside a folder needs its execute bit. With 0600 the status call on the
    // entry is refused rather than answered with "no such file".
    QVERIFY(::chmod(QFile::encodeName(cache).constData(), 0600) == 0); // read, but no search
    const PathState found = entry_state(video);
    ::chmod(QFile::encodeName(cache).constData(), 0700);
    // Permissions and CACHE_DIR are both put back before the comparison, which may leave the
    // function early.
    CACHE_DIR = saved;
    QCOMPARE(found, PathState::Error);
}

// The stamp is the larger of now and last + 1: 250 against 101 gives 250, while 100 or 40 against
// 101 gives 101. Names thus keep rising when the clock stalls or is set back.
void TestThumbCache::temp_stamps_data()
{
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("clock ahead") << qint64(100) << qint64(250) << qint64(250);
    QTest::newRow("clock not moved") << qint64(100) << qint64(100) << qint64(101);
    QTest::newRow("clock behind") << qint64(100) << qint64(40) << qint64(101);
}

void TestThumbCache::temp_stamps()
{
    QFETCH(qint64, last);
    QFETCH(qint64, now);
    QFETCH(qint64, expected);
    std::atomic<qint64> counter{last};
    QCOMPARE(CacheFolder::next_unique_stamp(counter, now), expected);
    // The counter must end up holding the stamp handed out, since the next call works from it.
    QCOMPARE(counter.load(), expected);
}

// Eight threads draw 2000 names each with no pause, so many calls fall close together and
// uniqueness has to come from the shared counter, not the clock.
void TestThumbCache::temp_names_unique_across_threads()
{
    constexpr int THREADS = 8;
    constexpr int EACH = 2000;
    // Sized before any thread starts and never resized, so each thread can append to its own list
    // without a lock.
    std::vector<QStringList> names(THREADS);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back(QThread::create([&names, t] {
            for (int i = 0; i < EACH; ++i)
                names[t].append(CacheFolder::new_temp_path());
        }));
        threads.back()->start();
    }
    // The lists are read only after all threads have finished; reading earlier would race with the
    // appends.
    for (auto &thread : threads)
        thread->wait();

    QSet<QString> seen;
    for (const QStringList &list : names) {
        for (const QString &name : list) {
            QCOMPARE(QFileInfo(name).absolutePath(), QDir(CACHE_DIR).absolutePath());
            QVERIFY2(TEMP_NAME.match(QFileInfo(name).fileName()).hasMatch(), qPrintable(name));
            seen.insert(name);
        }
    }
    // The set drops duplicates, so a single repeated name leaves it below 16000.
    QCOMPARE(seen.size(), THREADS * EACH);
}

void TestThumbCache::load_and_scale_data()
{
    QTest::addColumn<QSize>("stored");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QString>("file_name");
    QTest::addColumn<QSize>("thumb_size");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("full frame scaled down") << QSize(1920, 1080) << QByteArray("JPEG") << "a.jpg" << QSize(256, 144)
                                            << QSize(256, 144);
    QTest::newRow("small entry scaled up") << QSize(64, 36) << QByteArray("JPEG") << "b.jpg" << QSize(256, 144)
                                           << QSize(256, 144);
    // The smaller scale factor wins: 256/400 = 0.64 against 144/100 = 1.44, giving 256 x 64.
    QTest::newRow("aspect kept, width bound") << QSize(400, 100) << QByteArray("JPEG") << "c.jpg"
                                              << QSize(256, 144) << QSize(256, 64);
    // Here the height limits: 144/100 = 1.44 against 256/100 = 2.56, giving 144 x 144.
    QTest::newRow("aspect kept, height bound") << QSize(100, 100) << QByteArray("JPEG") << "d.jpg"
                                               << QSize(256, 144) << QSize(144, 144);
    QTest::newRow("another thumbnail size") << QSize(320, 180) << QByteArray("JPEG") << "e.jpg" << QSize(1024, 576)
                                            << QSize(1024, 576);
    QTest::newRow("format from the content, not the name") << QSize(320, 180) << QByteArray("PNG") << "f.jpg"
                                                           << QSize(256, 144) << QSize(256, 144);
    // An invalid stored size tells the test to write broken bytes, and an invalid expected size
    // means a null thumbnail.
    QTest::newRow("not an image") << QSize() << QByteArray() << "g.jpg" << QSize(256, 144) << QSize();
}

void TestThumbCache::load_and_scale()
{
    QFETCH(QSize, stored);
    QFETCH(QByteArray, format);
    QFETCH(QString, file_name);
    QFETCH(QSize, thumb_size);
    QFETCH(QSize, expected);

    const QString path = QDir(Sandbox::make_folder(QStringLiteral("images"))).filePath(file_name);
    if (stored.isValid()) {
        QImage image(stored, QImage::Format_RGB32);
        image.fill(QColor(30, 160, 90));
        // The format is passed explicitly, so the PNG row really puts PNG data under a .jpg name.
        QVERIFY(image.save(path, format.constData(), 90));
    } else {
        // Four bytes that open like a JPEG plus ten of text make the 14. A loader that judges by
        // the start alone would be fooled; decoding has to fail and give a null image.
        ClipFactory::write_bytes(path, QByteArray("\xFF\xD8\xFF\xE0 cut short", 14));
    }

    const QImage loaded = ThumbImage::load(path);
    QCOMPARE(loaded.isNull(), !stored.isValid());
    // Also called with a null image, which must come back as a null thumbnail.
    const QImage thumb = ThumbImage::scaled_thumbnail(loaded, thumb_size);
    QCOMPARE(thumb.isNull(), !expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(thumb.size(), expected);
        const QColor centre = thumb.pixelColor(thumb.width() / 2, thumb.height() / 2);
        // JPEG is lossy and scaling can shift values slightly, so green may be anywhere from 156
        // to 164 around the filled 160.
        QVERIFY(qAbs(centre.green() - 160) <= 4);
    }
}

void TestThumbCache::replace_file()
{
    const QString dir = Sandbox::make_folder(QStringLiteral("replace"));
    const QString from = ClipFactory::write_bytes(QDir(dir).filePath(QStringLiteral("tmp_1.jpg")), "new");
    // The old content is longer than the new, so reading back exactly "new" shows the file was
    // replaced as a whole, with no old tail left.
    const QString to = ClipFactory::write_bytes(QDir(dir).filePath(QStringLiteral("entry.jpg")), "old content");

    QVERIFY(FileOps::replace_file(from, to));
    QVERIFY(!QFile::exists(from));
    QFile entry(to);
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QCOMPARE(entry.readAll(), QByteArray("new"));

    QString error;
    // The first call moved the source away, so the same call now has nothing to move and must fail
    // with a text.
    QVERIFY(!FileOps::replace_file(from, to, &error));
    QVERIFY(!error.isEmpty());
}

// A temporary that nobody holds was left by a dead run and goes; one that a
// live writer holds, in another process or this one, stays until it is let go.
void TestThumbCache::sweep_left_over_temporaries()
{
    const QString saved_cache = CACHE_DIR;
    CACHE_DIR = Sandbox::make_folder(QStringLiteral("sweep"));
    // A guard is used because many checks follow, and any failing one returns early; later tests
    // still get the original folder.
    const auto restore = qScopeGuard([&saved_cache] { CACHE_DIR = saved_cache; });
    const QDir dir(CACHE_DIR);
    const auto write = [&dir](const char *name) { ClipFactory::write_bytes(dir.filePath(QLatin1String(name)), "part"); };

    write("tmp_100.jpg"); // a dead run's
    write("tmp_200.jpg"); // a live instance's, locked below
    // Not temporaries, or not files: never touched.
    const QString entry = QStringLiteral("0123456789abcdef0123456789abcdef01234567.jpg");
    write(qPrintable(entry));
    // This name and the next miss the digits-only pattern, one by a letter and one by having no
    // digits, so the sweep must pass them over.
    write("tmp_12a.jpg");
    write("tmp_.jpg");
    // The link's name does fit the pattern. Its target lies outside the cache folder, so following
    // the link would reach a file that is not the cache's.
    const QString outside = QDir(Sandbox::make_folder(QStringLiteral("sweep-outside"))).filePath("target.jpg");
    ClipFactory::write_bytes(outside, "keep");
    QVERIFY(QFile::link(outside, dir.filePath(QStringLiteral("tmp_300.jpg"))));
    // A FIFO whose name fits. Opening it plainly for reading would block until a writer came, so
    // the sweep must neither hang on it nor remove it.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("tmp_400.jpg"))).constData(), 0600), 0);

    QProcess holder;
    // The shell opens the file as descriptor 9, takes an exclusive lock, reports it and then waits
    // in read. The lock lasts as long as that descriptor is open, so the process stands in for a
    // live writer.
    holder.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 9<\"$1\" && flock -x 9 && echo locked && read x"),
                  QStringLiteral("sh"), dir.filePath(QStringLiteral("tmp_200.jpg"))});
    // The sweep may start only once "locked" has arrived; before that the file might not be locked
    // yet and would count as left over.
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readAllStandardOutput(), QByteArray("locked\n"));
    // Held through a pointer so the test can choose the moment it is let go, while the folder is
    // still being watched.
    auto own = std::make_unique<CacheTemporary>();
    QVERIFY(own->created());
    const QString own_name = QFileInfo(own->path()).fileName();

    // The one removal is tmp_100.jpg; the set compared below shows that everything else stayed.
    QCOMPARE(TemporarySweep::remove_left_over(CACHE_DIR), 1);
    // QDir::System is needed for the FIFO to be listed; with QDir::Files alone it would look as if
    // it had been removed.
    const QStringList all = dir.entryList(QDir::Files | QDir::System | QDir::Hidden);
    QCOMPARE(QSet<QString>(all.cbegin(), all.cend()),
             (QSet<QString>{QStringLiteral("tmp_200.jpg"), own_name, entry, QStringLiteral("tmp_12a.jpg"),
                            QStringLiteral("tmp_.jpg"), QStringLiteral("tmp_300.jpg"), QStringLiteral("tmp_400.jpg")}));
    QCOMPARE(read_all(outside), QByteArray("keep"));

    // Let go, they are left-overs like any other; the writer removes its own.
    holder.closeWriteChannel();
    // Closing the input ends read, the shell exits, and its lock goes with it. Waiting for the
    // exit ensures the lock is gone before the next sweep.
    QVERIFY(holder.waitForFinished(10000));
    // Now the one removal is tmp_200.jpg, while this process still holds its own temporary.
    QCOMPARE(TemporarySweep::remove_left_over(CACHE_DIR), 1);
    QVERIFY(!dir.exists(QStringLiteral("tmp_200.jpg")));
    QVERIFY(dir.exists(own_name));
    // Destroying the object deletes its file without help from a sweep.
    own.reset();
    QVERIFY(!dir.exists(own_name));
}

// The .moc include after this is needed because a class with Q_OBJECT is defined in a .cpp file.
REELDECK_TEST_MAIN(TestThumbCache)
#include "tst_thumb_cache.moc"
