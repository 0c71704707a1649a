// Closes a C runtime file descriptor on either system. Any thread; shared by the modules and the worker.
#pragma once

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

// Nothing for a descriptor below 0, so an owner can call it whatever became of its own.
inline void close_descriptor(int fd)
{
    if (fd < 0)
        return;
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
}
