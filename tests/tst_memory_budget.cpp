// The memory the process may use, from the texts of /proc and the cgroup files: parsing, group folders, shares. Any thread.
#include "memory_budget.h"

#include "ffmpeg_admission.h"
#include "test_main.h"

#include <QDir>
#include <QScopeGuard>
#include <QThread>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

// Feeds fixed texts of /proc and cgroup files to the MemoryBudget functions and compares each
// result with a value worked out by hand. The tests follow the path a reading takes: single
// values, the process's groups, the folders of those groups, the room in one group, the tightest
// room of several, and the share for decoding. Most are tables whose expected cells are
// std::optional, which this declaration lets QtTest store; an empty optional means unknown or no
// limit and differs from 0. Two tests go beyond texts: one changes the admission budget of the
// whole process and puts it back, the other reads the running machine.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// 64 bits wide, so that products such as 22000 * MIB, about 23 thousand million, do not overflow
// an int.
constexpr qint64 MIB = qint64(1) << 20;

using Opt = std::optional<qint64>;

const QByteArray MEMINFO = "MemTotal:       24661036 kB\n"
                           "MemFree:         1462604 kB\n"
                           "MemAvailable:   23187752 kB\n"
                           "Buffers:          312060 kB\n";

// A container's view: the v1 memory hierarchy shows the container's group as
// its root, the unified one is mounted as well, and a space in a mount point
// is escaped.
const QByteArray MOUNTINFO
    = "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
      "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
      "40 36 0:36 /process_api /sys/fs/cgroup/memory rw,relatime shared:5 - cgroup cgroup rw,memory\n"
      "41 36 0:37 / /sys/fs/cgroup/devices rw,relatime - cgroup cgroup rw,devices\n"
      "46 36 0:42 / /sys/fs/cgroup/uni\\040fied rw,relatime - cgroup2 cgroup2 rw\n";

// A failed check in here returns from this helper only: the failure is recorded, but the calling
// test runs on. The file is closed when the helper returns, so its text is on disk before a reader
// opens it.
void write_file(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
}

} // namespace

// QtTest runs each slot that has a matching _data slot once per row, and fetches the cells by
// column name; a renamed column must be renamed in both.
class TestMemoryBudget : public QObject
{
    Q_OBJECT

private slots:
    void values_data()
    {
        // The kind picks the parser in values(). Any kind other than meminfo, limit or count is
        // itself the key to look up in a stat text.
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Opt>("value");
        // The figure is in kB, so the result is 23187752 * 1024 = 23744258048 bytes. The cast
        // comes before the product, which would not fit an int.
        QTest::newRow("meminfo") << QByteArray("meminfo") << MEMINFO << Opt(qint64(23187752) * 1024);
        QTest::newRow("meminfo without MemAvailable (before Linux 3.14)")
            << QByteArray("meminfo") << QByteArray("MemTotal: 1000 kB\nMemFree: 500 kB\n") << Opt();
        QTest::newRow("meminfo, a unit we do not know")
            << QByteArray("meminfo") << QByteArray("MemAvailable: 5 MB\n") << Opt();
        // 734003200 is 700 * 1048576.
        QTest::newRow("v2 limit") << QByteArray("limit") << QByteArray("734003200\n") << Opt(700 * MIB);
        QTest::newRow("v2 no limit") << QByteArray("limit") << QByteArray("max\n") << Opt();
        QTest::newRow("v1 limit") << QByteArray("limit") << QByteArray("734003200\n") << Opt(700 * MIB);
        // This number is 4096 below 2^63, so it fits a qint64 and parses without error. It has to
        // be recognised as "no limit" by its size.
        QTest::newRow("v1 unlimited") << QByteArray("limit") << QByteArray("9223372036854771712\n") << Opt();
        QTest::newRow("not a number") << QByteArray("limit") << QByteArray("12ab\n") << Opt();
        QTest::newRow("empty") << QByteArray("limit") << QByteArray() << Opt();
        QTest::newRow("negative") << QByteArray("count") << QByteArray("-1\n") << Opt();
        QTest::newRow("usage") << QByteArray("count") << QByteArray("5640192\n") << Opt(5640192);
        const QByteArray v1_stat = "cache 1000\nrss 2000\ninactive_file 300\nactive_file 700\n"
                                   "total_cache 9000\ntotal_inactive_file 4000\n";
        // The key has to match the whole first word of a line: "inactive_file" is also the tail of
        // "total_inactive_file", and the two rows on this text expect 300 and 4000.
        QTest::newRow("v1 stat, the subtree's count") << QByteArray("total_inactive_file") << v1_stat << Opt(4000);
        QTest::newRow("v1 stat, the group's own count") << QByteArray("inactive_file") << v1_stat << Opt(300);
        QTest::newRow("stat, a key that is a prefix of another")
            << QByteArray("inactive") << QByteArray("inactive_file 300\n") << Opt();
    }

    void values()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QByteArray, text);
        QFETCH(Opt, value);
        Opt found;
        if (kind == "meminfo")
            found = MemoryBudget::mem_available(text);
        else if (kind == "limit")
            found = MemoryBudget::limit_value(text);
        else if (kind == "count")
            found = MemoryBudget::count_value(text);
        else
            found = MemoryBudget::stat_value(text, kind);
        QCOMPARE(found, value);
    }

    void membership_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("v1");
        QTest::addColumn<QString>("v2"); // empty: none
        QTest::newRow("v1 with the unified hierarchy beside it")
            << QByteArray("9:name=systemd:/\n8:pids:/\n4:memory:/process_api/1278c8\n3:cpuset:/\n0::/\n")
            << QStringLiteral("/process_api/1278c8") << QStringLiteral("/");
        QTest::newRow("v2 only") << QByteArray("0::/user.slice/user-1000.slice/session-2.scope\n") << QString()
                                 << QStringLiteral("/user.slice/user-1000.slice/session-2.scope");
        // Only the first two colons separate fields; the rest of the line is the path, colons
        // included. The controller field is a list, in which memory may stand beside others.
        QTest::newRow("memory joined with another controller, a colon in the path")
            << QByteArray("4:cpu,memory:/a:b\n") << QStringLiteral("/a:b") << QString();
        QTest::newRow("named hierarchy is not the unified one")
            << QByteArray("1:name=systemd:/x\n") << QString() << QString();
        // Neither line may pass for the unified hierarchy, although "::" has an empty controller
        // field just as "0::/" has.
        QTest::newRow("garbage") << QByteArray("memory\n::\n") << QString() << QString();
    }

    void membership()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, v1);
        QFETCH(QString, v2);
        const MemoryBudget::Membership found = MemoryBudget::membership(text);
        // An absent entry is turned into an empty string here, matching the empty cells of the
        // table.
        QCOMPARE(found.v1_memory.value_or(QString()), v1);
        QCOMPARE(found.v2.value_or(QString()), v2);
    }

    void mounts_and_folders()
    {
        const MemoryBudget::Mounts found = MemoryBudget::mounts(MOUNTINFO);
        // QVERIFY leaves the test when the entry is absent, so the dereferences below never touch
        // an empty optional.
        QVERIFY(found.v1_memory);
        QCOMPARE(found.v1_memory->mount_point, QStringLiteral("/sys/fs/cgroup/memory"));
        // The root is the part of the hierarchy that the mount shows. Group paths start with it,
        // folder paths do not, so group_folders has to take it off.
        QCOMPARE(found.v1_memory->root, QStringLiteral("/process_api"));
        QVERIFY(found.v2);
        // \040 is the octal code of a space, 32 in decimal. Left escaped, the path would name no
        // existing folder.
        QCOMPARE(found.v2->mount_point, QStringLiteral("/sys/fs/cgroup/uni fied"));

        // The group's own folder first, then its parents up to what the mount shows.
        QCOMPARE(MemoryBudget::group_folders(*found.v1_memory, QStringLiteral("/process_api/abc/def")),
                 (QStringList{"/sys/fs/cgroup/memory/abc/def", "/sys/fs/cgroup/memory/abc", "/sys/fs/cgroup/memory"}));
        // A group that is the mount's root itself has the mount point as its one folder.
        QCOMPARE(MemoryBudget::group_folders(*found.v1_memory, QStringLiteral("/process_api")),
                 QStringList{"/sys/fs/cgroup/memory"});
        // Outside the mount's root (a name that merely starts the same, too): not visible here.
        QCOMPARE(MemoryBudget::group_folders(*found.v1_memory, QStringLiteral("/process_apix/abc")), QStringList());
        QCOMPARE(MemoryBudget::group_folders(*found.v1_memory, QStringLiteral("/other")), QStringList());
        QCOMPARE(MemoryBudget::group_folders(*found.v2, QStringLiteral("/")), QStringList{"/sys/fs/cgroup/uni fied"});
        // A path that climbs out with ".." lies above what the mount shows, so it must not be
        // joined to the mount point.
        QCOMPARE(MemoryBudget::group_folders(*found.v2, QStringLiteral("/../x")), QStringList());

        QVERIFY(!MemoryBudget::mounts("26 32 0:24 / /proc rw - proc proc rw\n").v1_memory);
    }

    void room_data()
    {
        QTest::addColumn<Opt>("limit");
        QTest::addColumn<Opt>("usage");
        QTest::addColumn<Opt>("reclaimable");
        QTest::addColumn<Opt>("room");
        // Without a limit the room is unknown rather than 0, even though the use is known.
        QTest::newRow("no limit") << Opt() << Opt(100) << Opt() << Opt();
        QTest::newRow("use taken away") << Opt(700) << Opt(100) << Opt() << Opt(600);
        // Only use that cannot be reclaimed counts: 650 - 400 = 250, and 700 - 250 = 450.
        QTest::newRow("page cache that can go is room") << Opt(700) << Opt(650) << Opt(400) << Opt(450);
        // The use left after reclaiming stops at 0: 100 - 400 would be -300 and give 1000, more
        // than the limit.
        QTest::newRow("reclaimable beyond the use") << Opt(700) << Opt(100) << Opt(400) << Opt(700);
        // 700 - 800 is raised to 0, so callers get no negative room.
        QTest::newRow("over the limit") << Opt(700) << Opt(800) << Opt() << Opt(0);
        QTest::newRow("use unknown") << Opt(700) << Opt() << Opt() << Opt(700);
    }

    void room()
    {
        QFETCH(Opt, limit);
        QFETCH(Opt, usage);
        QFETCH(Opt, reclaimable);
        QFETCH(Opt, room);
        QCOMPARE(MemoryBudget::room(limit, usage, reclaimable), room);
    }

    // Files laid out as each version lays out a group and its parent: the
    // tighter level binds, wherever it is.
    void group_room_data()
    {
        QTest::addColumn<bool>("v1");
        QTest::addColumn<QByteArray>("child_limit");
        QTest::addColumn<QByteArray>("parent_limit");
        QTest::addColumn<Opt>("room");
        QTest::newRow("v1, the group's own limit")
            << true << QByteArray("734003200\n") << QByteArray("9223372036854771712\n") << Opt(700 * MIB - 50 * MIB);
        // The parent uses 90 MB, 10 of them reclaimable, so 500 - 80 = 420 MB are left. Reading
        // v1's inactive_file, which is 0 for the parent, would give 410.
        QTest::newRow("v1, a parent's limit") << true << QByteArray("9223372036854771712\n")
                                              << QByteArray("524288000\n") << Opt(500 * MIB - 80 * MIB);
        QTest::newRow("v1, no limit") << true << QByteArray("9223372036854771712\n")
                                      << QByteArray("9223372036854771712\n") << Opt();
        QTest::newRow("v2, the group's own limit")
            << false << QByteArray("734003200\n") << QByteArray("max\n") << Opt(700 * MIB - 50 * MIB);
        QTest::newRow("v2, a parent's limit") << false << QByteArray("max\n") << QByteArray("524288000\n")
                                              << Opt(500 * MIB - 80 * MIB);
    }

    void group_room()
    {
        QFETCH(bool, v1);
        QFETCH(QByteArray, child_limit);
        QFETCH(QByteArray, parent_limit);
        QFETCH(Opt, room);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString parent = dir.path();
        const QString child = dir.filePath(QStringLiteral("child"));
        // The folder has to exist before write_file, since QFile creates no folders.
        QVERIFY(QDir().mkdir(child));
        const QString limit_file = v1 ? QStringLiteral("memory.limit_in_bytes") : QStringLiteral("memory.max");
        const QString usage_file = v1 ? QStringLiteral("memory.usage_in_bytes") : QStringLiteral("memory.current");
        // The child holds 60 MB with 10 of page cache that can go; the parent, its child's and 30 more.
        write_file(QDir(child).filePath(limit_file), child_limit);
        write_file(QDir(child).filePath(usage_file), QByteArray::number(60 * MIB));
        // The child has no groups below it, so its own count and its total are equal under v1.
        write_file(QDir(child).filePath(QStringLiteral("memory.stat")),
                   v1 ? "inactive_file " + QByteArray::number(10 * MIB) + "\ntotal_inactive_file "
                            + QByteArray::number(10 * MIB) + "\n"
                      : "anon 1\ninactive_file " + QByteArray::number(10 * MIB) + "\n");
        write_file(QDir(parent).filePath(limit_file), parent_limit);
        write_file(QDir(parent).filePath(usage_file), QByteArray::number(90 * MIB));
        // v1's own count leaves out the child's cache: its total counts it.
        write_file(QDir(parent).filePath(QStringLiteral("memory.stat")),
                   v1 ? "inactive_file 0\ntotal_inactive_file " + QByteArray::number(10 * MIB) + "\n"
                      : "inactive_file " + QByteArray::number(10 * MIB) + "\n");
        // The group comes first and its parent after it, the order in which group_folders returns
        // them.
        QCOMPARE(MemoryBudget::group_room({child, parent},
                                          v1 ? MemoryBudget::Version::V1 : MemoryBudget::Version::V2),
                 room);
    }

    void decode_share_data()
    {
        QTest::addColumn<Opt>("group");
        QTest::addColumn<Opt>("machine");
        QTest::addColumn<Opt>("share");
        const qint64 growth = 352 * MIB;
        // The group leaves 690 - 352 = 338 MB and the machine (22000 - 352) / 2 = 10824 MB; the
        // smaller one is the share.
        QTest::newRow("a 700 MB group on a large machine") << Opt(690 * MIB) << Opt(22000 * MIB) << Opt(690 * MIB - growth);
        // (4352 - 352) / 2 = 2000: the growth is taken off before halving.
        QTest::newRow("the machine alone: half of what is left") << Opt() << Opt(4352 * MIB) << Opt(2000 * MIB);
        // Here the machine is the tighter one: (1352 - 352) / 2 = 500 MB against 8000 - 352 = 7648
        // MB.
        QTest::newRow("a loose group on a full machine") << Opt(8000 * MIB) << Opt(1352 * MIB) << Opt(500 * MIB);
        // 200 - 352 is negative, so the share becomes 32 MB. An answer of 0 would be read as no
        // bound if it were passed to FfmpegAdmission::set_budget.
        QTest::newRow("less than the program's growth: the floor, never 0")
            << Opt(200 * MIB) << Opt(22000 * MIB) << Opt(32 * MIB);
        QTest::newRow("nothing known") << Opt() << Opt() << Opt();
    }

    void decode_share()
    {
        QFETCH(Opt, group);
        QFETCH(Opt, machine);
        QFETCH(Opt, share);
        // The growth has to equal the one in decode_share_data, from which the expected shares
        // were worked out.
        QCOMPARE(MemoryBudget::decode_share({group, machine}, 352 * MIB), share);
    }

    // Every run decodes and encodes on one thread, and is booked at a
    // one-thread run's peak: as many run at once as those fit the share.
    void ffmpeg_command_bounded()
    {
        const qint64 budget_at_start = FfmpegAdmission::budget();
        // The budget outlives this test, so the guard restores it even when a failed check returns
        // early.
        const auto restore = qScopeGuard([&] { FfmpegAdmission::set_budget(budget_at_start); });
        const QStringList command{"ffmpeg", "-y", "-ss", "3.0", "-i", "/v/a.mp4", "-frames:v", "1", "out.jpg"};
        // An ffmpeg option applies to the next file named after it, so -threads is needed twice:
        // before -i for the decoder and before the output for the encoder.
        QCOMPARE(FfmpegAdmission::bounded(command),
                 (QStringList{"ffmpeg", "-y", "-ss", "3.0", "-threads", "1", "-i", "/v/a.mp4", "-frames:v", "1",
                              "-threads", "1", "out.jpg"}));

        // 15 runs in 11000 MB, as expected below, put one run at roughly 700 MB. So 338 MB holds
        // less than one, yet one must still be admitted or no work would ever start.
        FfmpegAdmission::set_budget(338 * MIB);
        QCOMPARE(FfmpegAdmission::runs_at_once(), 1);
        FfmpegAdmission::set_budget(11000 * MIB);
        QCOMPARE(FfmpegAdmission::runs_at_once(), 15);
        // A budget of 0 stands for no bound, not for no runs.
        FfmpegAdmission::set_budget(0);
        QVERIFY(FfmpegAdmission::runs_at_once() > 1000);
    }

#ifdef Q_OS_LINUX
    // The reader on this machine: whatever its groups, no more than the machine has.
    void read_here()
    {
        const MemoryBudget::Available here = MemoryBudget::read_available();
        QVERIFY(here.machine);
        QVERIFY(*here.machine > 0);
        QFile meminfo(QStringLiteral("/proc/meminfo"));
        QVERIFY(meminfo.open(QIODevice::ReadOnly));
        // The first line of /proc/meminfo is MemTotal; the check after this one fails the test if
        // it is not.
        const QByteArray total_line = meminfo.readAll().split('\n').value(0);
        QVERIFY(total_line.startsWith("MemTotal:"));
        // mid(9) skips "MemTotal:", and the first word left is the number in kB, hence the factor
        // 1024.
        QVERIFY(*here.machine <= total_line.mid(9).trimmed().split(' ').value(0).toLongLong() * 1024);
    }
#endif
};

REELDECK_TEST_MAIN(TestMemoryBudget)
#include "tst_memory_budget.moc"
