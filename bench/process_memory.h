// Memory figures of this process, from the C heap and /proc/self/status. Any thread.
#pragma once

#include <QtGlobal>

class ProcessMemory
{
public:
    // What this process holds resident now.
    static qint64 rss_bytes();
    // Bytes the C heap has handed out and not taken back (small and mapped blocks).
    static qint64 heap_in_use_bytes();
};
