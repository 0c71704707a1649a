/*
 * Gathers memory and thread figures from the kernel and the C library, with sizes turned into
 * bytes. What comes from a status file goes through status_field, which gives 0 for a file or key
 * it cannot find, so a 0 may mean unknown. tree() first maps parents to children over the whole of
 * /proc, then walks down from the given process and adds up the figures.
 */
#include "process_memory.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The value of "Key:" in /proc/<pid>/status, in the file's own unit.
qint64 status_field(const QString &status_path, const QByteArray &key)
{
    QFile file(status_path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key)) {
            // A line such as "VmRSS:   1234 kB" is cut to "1234 kB" and gives 1234; the callers
            // multiply sizes by 1024.
            const QList<QByteArray> parts = line.mid(key.size()).simplified().split(' ');
            return parts.isEmpty() ? 0 : parts.first().toLongLong();
        }
    }
    return 0;
}

} // namespace

qint64 ProcessMemory::peak_rss_bytes()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    return qint64(usage.ru_maxrss) * 1024; // kilobytes on Linux
}

qint64 ProcessMemory::rss_bytes()
{
    return status_field(QStringLiteral("/proc/self/status"), "VmRSS:") * 1024;
}

qint64 ProcessMemory::heap_in_use_bytes()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
}

ProcessMemory::Tree ProcessMemory::tree(qint64 pid)
{
    // Parent of every process, from /proc/<pid>/stat (the field after the
    // parenthesised command name, which may itself hold spaces).
    QHash<qint64, QList<qint64>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 id = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
        // A process may end between the listing and this read; it is then left out.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0)
            continue;
        // From "7 (a b) S 1 ..." this leaves "S 1 ...", so field 0 is the state and field 1 the
        // parent's id.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1)
            children[fields.at(1).toLongLong()].append(id);
    }
    Tree result;
    QList<qint64> todo{pid};
    while (!todo.isEmpty()) {
        const qint64 id = todo.takeLast();
        const QString status = QStringLiteral("/proc/%1/status").arg(id);
        result.rss_bytes += status_field(status, "VmRSS:") * 1024;
        result.threads += int(status_field(status, "Threads:"));
        ++result.processes;
        // A process without children adds an empty list, so the walk ends once the leaves are
        // done.
        todo.append(children.value(id));
    }
    return result;
}
