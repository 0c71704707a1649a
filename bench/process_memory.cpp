/*
 * Takes one figure from the kernel's status text and the other from the allocator's counters.
 */
#include "process_memory.h"

#include <QFile>
#include <QList>

#include <malloc.h>

qint64 ProcessMemory::rss_bytes()
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // "VmRSS:  1234 kB" leaves "1234", which gives 1263616 bytes.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).simplified().split(' ').first().toLongLong() * 1024; // kB
    }
    return 0;
}

qint64 ProcessMemory::heap_in_use_bytes()
{
    // Its fields are size_t, where mallinfo's int fields wrap on large heaps.
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
}
