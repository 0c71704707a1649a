/*
 * Works out how many bytes decoding may hold from what the system reports as free.
 * read_available() gathers two figures, the machine's and the control group's, and decode_share()
 * turns them into one. For the group, membership() gives the process's path, mounts() the place
 * where the hierarchy is visible, group_folders() joins the two into a list of folders, and
 * group_room() takes the tightest room among them. An empty optional stands for unknown or
 * unlimited, and least() passes over it.
 */
#include "memory_budget.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// v1 reports "no limit" as the largest count rounded down to a page; any
// value this large is no limit a machine could reach.
constexpr qint64 NO_LIMIT_FROM = qint64(1) << 62;
// A floor, so that a share is never 0 (no bound): one grab is still let through alone.
constexpr qint64 LEAST_SHARE = qint64(32) << 20;
// The files read are a few kilobytes; anything larger is not what we expect.
constexpr qint64 MOST_READ = 1 << 20;

// Negative text is refused like text that is no number: "-1" gives nothing, not a limit below
// zero.
std::optional<qint64> number(const QByteArray &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

// Octal escapes (\040 for a space) as mountinfo writes its paths.
QString unescaped(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // An escape needs three digits after the backslash: in "a\040b", 6 bytes long, i is 1 and
        // the last digit is at 4. Whatever does not parse as one is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && code < 256) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    // Decoded only when all bytes are together, since one character may be spread over several
    // escapes.
    return QFile::decodeName(out);
}

std::optional<QByteArray> read_text(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // /proc and cgroup files report no size: read to their end.
    const QByteArray text = file.read(MOST_READ);
    // read() returns an empty array on failure as well as for an empty file; only the error state
    // tells them apart.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return text;
}

std::optional<qint64> least(std::optional<qint64> a, std::optional<qint64> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

} // namespace

std::optional<qint64> MemoryBudget::mem_available(const QByteArray &meminfo)
{
    for (const QByteArray &line : meminfo.split('\n')) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        // 13 is the length of the label. "MemAvailable:   2048 kB" leaves "2048" and "kB", so
        // 2097152 bytes; value() gives empty text for a missing field, which counts as plain
        // bytes.
        const QList<QByteArray> fields = line.mid(13).simplified().split(' ');
        const std::optional<qint64> value = number(fields.value(0));
        if (!value)
            return std::nullopt;
        const QByteArray unit = fields.value(1).toLower();
        if (unit == "kb")
            return *value * 1024;
        if (unit.isEmpty())
            return *value;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<qint64> MemoryBudget::limit_value(const QByteArray &text)
{
    if (text.trimmed() == "max")
        return std::nullopt;
    const std::optional<qint64> value = number(text);
    if (!value || *value >= NO_LIMIT_FROM)
        return std::nullopt;
    return value;
}

std::optional<qint64> MemoryBudget::count_value(const QByteArray &text)
{
    return number(text);
}

std::optional<qint64> MemoryBudget::stat_value(const QByteArray &stat, const QByteArray &key)
{
    for (const QByteArray &line : stat.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The whole key has to match, so asking for "inactive_file" does not pick up
        // "total_inactive_file".
        if (fields.size() == 2 && fields[0] == key)
            return number(fields[1]);
    }
    return std::nullopt;
}

MemoryBudget::Membership MemoryBudget::membership(const QByteArray &proc_self_cgroup)
{
    Membership found;
    for (const QByteArray &line : proc_self_cgroup.split('\n')) {
        // "id:controllers:path"; the path may hold colons of its own.
        const qsizetype first = line.indexOf(':');
        // Only the first two colons divide the line: "0::/a:b" gives id "0", no controllers and
        // the path "/a:b".
        const qsizetype second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (second < 0)
            continue;
        const QByteArray id = line.left(first);
        const QList<QByteArray> controllers = line.mid(first + 1, second - first - 1).split(',');
        const QString path = QFile::decodeName(line.mid(second + 1));
        if (!path.startsWith(QLatin1Char('/')))
            continue;
        // Splitting empty text gives a list of one empty item, not an empty list, hence the odd
        // comparison.
        if (id == "0" && controllers == QList<QByteArray>{QByteArray()})
            found.v2 = path;
        else if (controllers.contains("memory"))
            found.v1_memory = path;
    }
    return found;
}

MemoryBudget::Mounts MemoryBudget::mounts(const QByteArray &mountinfo)
{
    Mounts found;
    for (const QByteArray &line : mountinfo.split('\n')) {
        // "id parent major:minor root mount-point options [optional...] - type source super-options"
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields varies, so the type is found from the lone "-". Six fixed
        // fields come before it, which makes 6 its lowest index. Splitting at spaces works because
        // spaces inside paths are escaped.
        const qsizetype separator = fields.indexOf(QByteArray("-"));
        if (separator < 6 || separator + 3 >= fields.size())
            continue;
        const QByteArray &type = fields[separator + 1];
        const Mount mount{unescaped(fields[4]), unescaped(fields[3])};
        // The last mount of a hierarchy is the one seen at its mount point.
        if (type == "cgroup2")
            found.v2 = mount;
        else if (type == "cgroup" && fields[separator + 3].trimmed().split(',').contains("memory"))
            found.v1_memory = mount;
    }
    return found;
}

// Lists the group's own folder first, then each parent up to the mount point, since a limit set on
// a parent binds too. With root "/x", mount point "/m" and path "/x/a/b" the result is "/m/a/b",
// "/m/a", "/m". The slash in the prefix test keeps "/xy" from passing as a child of "/x".
QStringList MemoryBudget::group_folders(const Mount &mount, const QString &path)
{
    QString relative;
    if (mount.root == QLatin1String("/"))
        relative = path;
    else if (path == mount.root || path.startsWith(mount.root + QLatin1Char('/')))
        relative = path.mid(mount.root.size());
    else
        return {};
    QStringList folders;
    QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // cleanPath() would resolve ".." and could climb out of the mount, to folders that are not
    // this group's.
    if (parts.contains(QLatin1String("..")))
        return {};
    for (;;) {
        folders.append(parts.isEmpty() ? mount.mount_point
                                       : QDir::cleanPath(mount.mount_point + QLatin1Char('/')
                                                         + parts.join(QLatin1Char('/'))));
        if (parts.isEmpty())
            break;
        parts.removeLast();
    }
    return folders;
}

// Reclaimable file cache does not count as held: limit 1000, usage 700 and reclaimable 200 leave
// 500. Capping reclaimable at the usage keeps the room from exceeding the limit, and usage above
// the limit gives 0.
std::optional<qint64> MemoryBudget::room(std::optional<qint64> limit, std::optional<qint64> usage,
                                         std::optional<qint64> reclaimable)
{
    if (!limit)
        return std::nullopt;
    // Unknown use counts as none: the limit itself still binds.
    const qint64 held = std::max<qint64>(usage.value_or(0) - std::min(reclaimable.value_or(0), usage.value_or(0)), 0);
    return std::max<qint64>(*limit - held, 0);
}

std::optional<qint64> MemoryBudget::group_room(const QStringList &folders, Version version)
{
    std::optional<qint64> found;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        const char *limit_file = version == Version::V1 ? "memory.limit_in_bytes" : "memory.max";
        const char *usage_file = version == Version::V1 ? "memory.usage_in_bytes" : "memory.current";
        const std::optional<QByteArray> limit_text = read_text(dir.filePath(QLatin1String(limit_file)));
        // A level without a readable limit file is passed over; the other levels still count.
        if (!limit_text)
            continue;
        const std::optional<qint64> limit = limit_value(*limit_text);
        if (!limit)
            continue;
        const std::optional<QByteArray> usage_text = read_text(dir.filePath(QLatin1String(usage_file)));
        const std::optional<QByteArray> stat = read_text(dir.filePath(QStringLiteral("memory.stat")));
        std::optional<qint64> reclaimable;
        if (stat) {
            // v1 gives the group's own counts and, with "total_", its subtree's,
            // which is what its usage counts; v2's counts are the subtree's.
            reclaimable = version == Version::V1 ? stat_value(*stat, "total_inactive_file") : std::nullopt;
            // Reached by v2 on every pass, and by v1 when its subtree count is absent.
            if (!reclaimable)
                reclaimable = stat_value(*stat, "inactive_file");
        }
        // Compares the room left, not the limits: a limit of 100 with 10 used leaves 90, but a
        // parent's 200 with 150 used leaves 50, and 50 wins.
        found = least(found, room(limit, usage_text ? count_value(*usage_text) : std::nullopt, reclaimable));
    }
    return found;
}

MemoryBudget::Available MemoryBudget::read_available()
{
    Available available;
#ifdef Q_OS_WIN
    MEMORYSTATUSEX status;
    // The call fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status))
        available.machine = qint64(std::min<unsigned long long>(status.ullAvailPhys, NO_LIMIT_FROM));
#else
    if (const std::optional<QByteArray> meminfo = read_text(QStringLiteral("/proc/meminfo")))
        available.machine = mem_available(*meminfo);
    const std::optional<QByteArray> groups = read_text(QStringLiteral("/proc/self/cgroup"));
    const std::optional<QByteArray> mountinfo = read_text(QStringLiteral("/proc/self/mountinfo"));
    // Without both files the group's folders cannot be located; the machine's figure is still
    // returned.
    if (!groups || !mountinfo)
        return available;
    // Both hierarchies may be mounted at once, so each is tried and the smaller room is kept.
    const Membership member = membership(*groups);
    const Mounts mounted = mounts(*mountinfo);
    if (member.v1_memory && mounted.v1_memory)
        available.group = least(available.group, group_room(group_folders(*mounted.v1_memory, *member.v1_memory),
                                                            Version::V1));
    if (member.v2 && mounted.v2)
        available.group = least(available.group, group_room(group_folders(*mounted.v2, *member.v2), Version::V2));
#endif
    return available;
}

// own_growth comes off both figures first; the group's remainder is then taken whole, the
// machine's halved. In MiB, group 1000, machine 3000 and growth 200 give 800 against 1400, so 800.
std::optional<qint64> MemoryBudget::decode_share(const Available &available, qint64 own_growth)
{
    std::optional<qint64> share;
    if (available.group)
        share = *available.group - own_growth;
    if (available.machine)
        share = least(share, (*available.machine - own_growth) / 2);
    if (!share)
        return std::nullopt;
    // The subtraction can go below zero: a group room of 100 MiB with a growth of 200 MiB gives
    // -100, raised here to 32 MiB.
    return std::max(*share, LEAST_SHARE);
}
