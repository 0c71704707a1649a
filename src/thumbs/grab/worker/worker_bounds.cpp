#include "worker_bounds.h"

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void WorkerBounds::settle_descriptors()
{
#if defined(__linux__)
    for (int fd = 1; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0)
            continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
#if defined(SYS_close_range)
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
        return;
#endif
    // Kernels before 5.9: the list first, then the closing, so the listing's
    // own descriptor is not closed under it.
    std::vector<int> open;
    if (DIR *listing = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(listing);
        while (const dirent *entry = ::readdir(listing)) {
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != own)
                open.push_back(fd);
        }
        ::closedir(listing);
    }
    for (const int fd : open)
        ::close(fd);
#endif
}

void WorkerBounds::keep_buffers()
{
#if defined(__GLIBC__)
    // 32 MB is glibc's most: a 4K frame (13 to 25 MB) comes from the heap and
    // is reused by the next grab; only 8K frames are still mapped apart.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    // The decoder's threads free into a few heaps, not one each.
    mallopt(M_ARENA_MAX, 2);
#endif
}

void WorkerBounds::give_back_beyond(unsigned long long kept_bytes)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    // Counted without a system call: the sandbox would refuse /proc.
    const struct mallinfo2 heap = mallinfo2();
    if (heap.fordblks > kept_bytes)
        malloc_trim(0);
#else
    (void)kept_bytes;
#endif
}

bool WorkerBounds::limit_memory(unsigned long long bytes)
{
#if defined(__linux__)
    // RLIMIT_DATA counts private writable mappings, the heap and the decoder's
    // frames; RLIMIT_AS would also count address space merely reserved
    // (malloc's arenas, thread stacks never touched). A lower limit set by
    // whoever started the program stays.
    rlimit current{};
    if (::getrlimit(RLIMIT_DATA, &current) == 0 && current.rlim_max != RLIM_INFINITY && current.rlim_max < bytes)
        bytes = current.rlim_max;
    const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    return ::setrlimit(RLIMIT_DATA, &limit) == 0;
#else
    (void)bytes;
    return true; // Windows: the job object the program puts us in
#endif
}

bool WorkerBounds::yield_to_window()
{
#if defined(__linux__)
    const int fd = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const char most[] = "1000";
    const bool written = ::write(fd, most, std::strlen(most)) == ssize_t(std::strlen(most));
    ::close(fd);
    return written;
#else
    return true;
#endif
}
