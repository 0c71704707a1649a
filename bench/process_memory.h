// Memory and thread figures of this process or of another process and its children, read from /proc. Any thread.
#pragma once

#include <QtGlobal>

class ProcessMemory
{
public:
    // The most this process has held resident (VmHWM).
    static qint64 peak_rss_bytes();
    // What this process holds resident now.
    static qint64 rss_bytes();
    // Bytes the C heap has handed out and not taken back (small and mapped blocks).
    static qint64 heap_in_use_bytes();

    struct Tree
    {
        qint64 rss_bytes = 0; // summed over the process and its descendants
        int threads = 0;      // likewise
        int processes = 0;
    };
    // A snapshot of pid and every process descended from it.
    static Tree tree(qint64 pid);
};
