// The generation task with its cache on a real full file system: a small tmpfs in a mount namespace of this process alone.
#include "clip_factory.h"
#include "globals.h"
#include "in_process_modules.h"
#include "read_all.h"
#include "sandbox.h"
#include "startup.h"
#include "thumb_result.h"
#include "thumb_task.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Why the tmpfs cannot be had here; empty when it can.
QString namespace_problem;

enum class Writer { Libav, Ffmpeg };

constexpr int VIDEOS = 6;

// Whether data is a JPEG from its start marker to its end marker that decodes.
bool whole_jpeg(const QByteArray &data)
{
    return data.startsWith("\xff\xd8") && data.endsWith("\xff\xd9") && !QImage::fromData(data, "JPEG").isNull();
}

} // namespace

Q_DECLARE_METATYPE(Writer)

class TestFullCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void full_disk_leaves_no_broken_entry_data();
    void full_disk_leaves_no_broken_entry();

private:
    struct Outcomes
    {
        int finished = 0;
        int failed = 0;
    };
    // One task per video at once, as the provider starts them.
    Outcomes run_tasks(const QStringList &videos, const FrameWriters &writers);
    // Fills the cache's file system until only free_bytes are left.
    void fill_leaving(qint64 free_bytes);
    // Every file in the cache: no temporary, and every entry whole. Returns the entries.
    QStringList check_cache();

    QString filler;
    QStringList videos;
    bool libav_built = false;
};

void TestFullCache::initTestCase()
{
    qRegisterMetaType<Writer>();
    if (!namespace_problem.isEmpty())
        QSKIP(qPrintable(namespace_problem));
    InProcessModules modules;
    QVERIFY(modules.load());
    libav_built = modules.libav;
    QVERIFY(HAS_FFMPEG);
    if (::mount("tmpfs", QFile::encodeName(CACHE_DIR).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=1m,mode=0700")
        != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno))));
    filler = QDir(CACHE_DIR).filePath(QStringLiteral("filler"));

    const QString clips = Sandbox::make_folder(QStringLiteral("clips"));
    const QString first = ClipFactory::make(QDir(clips).filePath(QStringLiteral("clip0.mp4")), 5.0);
    videos.append(first);
    for (int i = 1; i < VIDEOS; ++i) {
        videos.append(QDir(clips).filePath(QStringLiteral("clip%1.mp4").arg(i)));
        QVERIFY(QFile::copy(first, videos.last()));
    }
}

void TestFullCache::cleanupTestCase()
{
    if (namespace_problem.isEmpty())
        ::umount2(QFile::encodeName(CACHE_DIR).constData(), MNT_DETACH);
}

TestFullCache::Outcomes TestFullCache::run_tasks(const QStringList &paths, const FrameWriters &writers)
{
    ThumbResult emitter;
    Outcomes outcomes;
    connect(&emitter, &ThumbResult::finished, this, [&outcomes](const QString &, const QImage &image) {
        if (!image.isNull())
            ++outcomes.finished;
    });
    connect(&emitter, &ThumbResult::failed, this, [&outcomes] { ++outcomes.failed; });
    for (const QString &path : paths)
        QThreadPool::globalInstance()->start(new ThumbTask(path, &emitter, 3.0, writers));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    return outcomes;
}

void TestFullCache::fill_leaving(qint64 free_bytes)
{
    QFile::remove(filler);
    const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    const QByteArray block(4096, 'x');
    qint64 written = 0;
    for (;;) {
        const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
        if (n <= 0)
            break;
        written += n;
    }
    QCOMPARE(errno, ENOSPC);
    QCOMPARE(::ftruncate(fd, off_t(qMax<qint64>(0, written - free_bytes))), 0);
    ::close(fd);
    struct statvfs fs;
    QCOMPARE(::statvfs(QFile::encodeName(CACHE_DIR).constData(), &fs), 0);
    QVERIFY2(qint64(fs.f_bavail) * qint64(fs.f_frsize) <= free_bytes + 4096,
             qPrintable(QString::number(qint64(fs.f_bavail) * qint64(fs.f_frsize))));
}

QStringList TestFullCache::check_cache()
{
    QStringList entries;
    const QDir dir(CACHE_DIR);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name == QLatin1String("filler"))
            continue;
        if (name.startsWith(QLatin1String("tmp_"))) {
            QTest::qFail(qPrintable(QStringLiteral("a temporary is left: ") + name), __FILE__, __LINE__);
            continue;
        }
        if (!whole_jpeg(read_all(dir.filePath(name))))
            QTest::qFail(qPrintable(QStringLiteral("an entry that is not a whole JPEG: ") + name), __FILE__,
                         __LINE__);
        entries.append(name);
    }
    return entries;
}

void TestFullCache::full_disk_leaves_no_broken_entry_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<qint64>("free_bytes");
    for (const qint64 free_bytes : {qint64(0), qint64(6 * 1024), qint64(24 * 1024)}) {
        if (libav_built)
            QTest::addRow("libav, %lld KB free", free_bytes / 1024) << Writer::Libav << free_bytes;
        QTest::addRow("ffmpeg, %lld KB free", free_bytes / 1024) << Writer::Ffmpeg << free_bytes;
    }
}

// Writes that run out of space leave nothing under an entry's name; the
// in-process writers still hand the picture over; once there is space again
// a later run makes every entry, whole.
void TestFullCache::full_disk_leaves_no_broken_entry()
{
    QFETCH(Writer, writer);
    QFETCH(qint64, free_bytes);
    const FrameWriters writers =
        InProcessModules::writers(writer == Writer::Libav, writer == Writer::Ffmpeg);
    for (const QString &name : QDir(CACHE_DIR).entryList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(QDir(CACHE_DIR).filePath(name));

    fill_leaving(free_bytes);
    const Outcomes full = run_tasks(videos, writers);
    QCOMPARE(full.finished + full.failed, VIDEOS);
    if (writer != Writer::Ffmpeg)
        QCOMPARE(full.finished, VIDEOS); // from memory, whatever reached the disk
    const QStringList made_while_full = check_cache();
    QVERIFY2(made_while_full.size() < VIDEOS, "the disk was not full enough to matter");

    // The next run, with space again.
    QVERIFY(QFile::remove(filler));
    const Outcomes later = run_tasks(videos, writers);
    QCOMPARE(later.finished, VIDEOS);
    QCOMPARE(check_cache().size(), VIDEOS);
}

int main(int argc, char *argv[])
{
    // Made before any thread exists, so that every thread of the process
    // shares the namespace; its mounts go with the process.
    if (::geteuid() != 0)
        namespace_problem = QStringLiteral("not root: cannot make a mount namespace for the tmpfs");
    else if (::unshare(CLONE_NEWNS) != 0)
        namespace_problem = QStringLiteral("no mount namespace: ") + QString::fromLocal8Bit(std::strerror(errno));
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        namespace_problem = QStringLiteral("cannot make the mounts private: ")
                            + QString::fromLocal8Bit(std::strerror(errno));
    Sandbox::enter();
    QString startup_error;
    if (!init_process_state(&startup_error)) {
        std::fprintf(stderr, "start-up failed in the sandbox: %s\n", qPrintable(startup_error));
        return 2;
    }
    QApplication app(argc, argv);
    TestFullCache tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_full_cache.moc"
