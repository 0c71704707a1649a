// Slow storage for one folder, as a network share behaves: preloaded (LD_PRELOAD) into the program and its children; any thread.
//
// Every file-system call on a path under SLOW_STORAGE_DIR, or on a file or
// folder opened there (or received over a socket, below), waits SLOW_STORAGE_MS milliseconds before it is made.
// With SLOW_STORAGE_LOG set, each delayed call is appended to that file as
// "<ms since boot> <process id> <thread id> <main|other> <call> <path>",
// where main is a process's first thread, so a test can
// tell which thread waited for what.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

// Descriptors numbered at or above this are left out of the table: mark_fd ignores them and
// fd_is_slow answers no, so calls on them are not delayed.
#define MAX_FDS 65536

// Set once by slow_storage_init and only read afterwards. A slow_dir_length of 0 means the delays
// are switched off, and each wrapper then goes straight to the real function.
static char slow_dir[PATH_MAX];
static size_t slow_dir_length;
static long delay_ms;
static int log_fd = -1;
// One flag for each descriptor number, all clear at the start. The opening calls and recvmsg set a
// number's flag and close or closedir clears it. Calls that get only a descriptor have nothing
// else to tell them where it came from.
static atomic_bool slow_fds[MAX_FDS];

// The logger writes through this pointer, past the write wrapper below, so that a log line cannot
// itself wait or be logged.
static ssize_t (*real_write)(int, const void *, size_t);

// Runs when the library is loaded, before main, and so again in each program that a child executes
// with the same environment. Without a folder or a delay it returns early with slow_dir_length at
// 0.
__attribute__((constructor)) static void slow_storage_init(void)
{
    // RTLD_NEXT looks past this library for the next definition of the name. A plain reference to
    // write would find the wrapper defined here.
    real_write = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    const char *dir = getenv("SLOW_STORAGE_DIR");
    const char *ms = getenv("SLOW_STORAGE_MS");
    if (!dir || !*dir || !ms)
        return;
    // Text that is not a number gives 0, and under_slow_dir takes a delay of 0 or less as switched
    // off.
    delay_ms = strtol(ms, NULL, 10);
    snprintf(slow_dir, sizeof slow_dir, "%s", dir);
    slow_dir_length = strlen(slow_dir);
    // under_slow_dir expects the folder's name to end right where a slash or the end of the path
    // follows, so "/mnt/share/" is kept as "/mnt/share", with length 10.
    while (slow_dir_length > 1 && slow_dir[slow_dir_length - 1] == '/')
        slow_dir[--slow_dir_length] = '\0';
    const char *log = getenv("SLOW_STORAGE_LOG");
    if (log && *log) {
        // Opened past the wrapper, so the log's descriptor is not marked slow even if the file is
        // in the slow folder. O_APPEND puts the lines of several processes after one another, and
        // O_CLOEXEC leaves each new program to open the log for itself.
        int (*real_open)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
        log_fd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
}

// Compares text only: the path is taken as the caller wrote it, with no links followed and no
// relative path completed. A null path is not slow, and the real call gets to deal with it.
static int under_slow_dir(const char *path)
{
    if (!path || slow_dir_length == 0 || delay_ms <= 0)
        return 0;
    if (strncmp(path, slow_dir, slow_dir_length) != 0)
        return 0;
    // The prefix alone is not enough. For "/mnt/share", the path "/mnt/share/a.mp4" has a slash at
    // index 10 and is slow, while "/mnt/shared" has a 'd' there and is not.
    return path[slow_dir_length] == '\0' || path[slow_dir_length] == '/';
}

// Relaxed order is enough here and in mark_fd, since a flag stands alone and no other data is
// published through it.
static int fd_is_slow(int fd)
{
    return fd >= 0 && fd < MAX_FDS && atomic_load_explicit(&slow_fds[fd], memory_order_relaxed);
}

// Takes the result of an open unchecked: a failed one is negative and changes nothing. Storing 0
// matters as much as storing 1, because the system hands out the same numbers again.
static void mark_fd(int fd, int slow)
{
    if (fd >= 0 && fd < MAX_FDS)
        atomic_store_explicit(&slow_fds[fd], slow != 0, memory_order_relaxed);
}

// Called before the real function, so the delay comes ahead of the file-system access. The line is
// written before the sleep, and its time is therefore when the wait began.
static void wait_and_log(const char *call, const char *path)
{
    if (log_fd >= 0 && real_write) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // In a process's first thread the thread id equals the process id, which is how "main" is
        // told from "other" below.
        const pid_t tid = (pid_t)syscall(SYS_gettid);
        char line[PATH_MAX + 128];
        // The time is in whole milliseconds: 12 s and 345678901 ns give 12345. Calls that know
        // only a descriptor pass no path and are logged with "-".
        const int length = snprintf(line, sizeof line, "%lld %d %d %s %s %s\n",
                                    (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000, (int)getpid(), (int)tid,
                                    tid == getpid() ? "main" : "other", call, path ? path : "-");
        // snprintf returns the length the full text would have had, which may be more than the
        // buffer holds. The cap keeps the write inside line, without the closing zero.
        if (length > 0)
            real_write(log_fd, line, (size_t)(length < (int)sizeof line ? length : (int)sizeof line - 1));
    }
    // Split in two because tv_nsec must stay below one second: 1500 ms become 1 s and 500000000
    // ns.
    const struct timespec pause = {delay_ms / 1000, (delay_ms % 1000) * 1000000};
    nanosleep(&pause, NULL);
}

// A path relative to a folder opened under the slow folder is slow too.
static int at_is_slow(int dirfd, const char *path)
{
    if (!path)
        return 0;
    // An absolute path makes the system ignore dirfd, so the path alone decides.
    if (path[0] == '/')
        return under_slow_dir(path);
    // Relative to the current folder, a path counts as not slow. An empty path, as statx takes
    // with AT_EMPTY_PATH to mean the descriptor itself, also ends here and follows that
    // descriptor's flag.
    return dirfd != AT_FDCWD && fd_is_slow(dirfd);
}

// The C library's own function of that name, looked up on first use.
#define REAL(name)                                                                                              \
    static __typeof__(name) *real_##name;                                                                       \
    if (!real_##name)                                                                                           \
    real_##name = (__typeof__(name) *)dlsym(RTLD_NEXT, #name)

// A caller passes a mode only with flags that can create a file. Reading an argument that was not
// passed is undefined, so without these bits the mode is 0, which the real call ignores.
static mode_t mode_argument(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

// The path is judged before the open and the result marked after it, so later reads on the
// descriptor wait as well. The mark is stored for fast paths too, which clears whatever flag the
// number had before. REAL may run in two threads at once; both then store the same address.
#define DEFINE_OPEN(name)                                                                                       \
    int name(const char *path, int flags, ...)                                                                  \
    {                                                                                                           \
        REAL(name);                                                                                             \
        va_list args;                                                                                           \
        va_start(args, flags);                                                                                  \
        const mode_t mode = mode_argument(flags, args);                                                         \
        va_end(args);                                                                                           \
        const int slow = under_slow_dir(path);                                                                  \
        if (slow)                                                                                               \
            wait_and_log(#name, path);                                                                          \
        const int fd = real_##name(path, flags, mode);                                                          \
        mark_fd(fd, slow);                                                                                      \
        return fd;                                                                                              \
    }
// Both names are needed, since a program built for large files calls the one ending in 64.
DEFINE_OPEN(open)
DEFINE_OPEN(open64)

#define DEFINE_OPENAT(name)                                                                                     \
    int name(int dirfd, const char *path, int flags, ...)                                                       \
    {                                                                                                           \
        REAL(name);                                                                                             \
        va_list args;                                                                                           \
        va_start(args, flags);                                                                                  \
        const mode_t mode = mode_argument(flags, args);                                                         \
        va_end(args);                                                                                           \
        const int slow = at_is_slow(dirfd, path);                                                               \
        if (slow)                                                                                               \
            wait_and_log(#name, path);                                                                          \
        const int fd = real_##name(dirfd, path, flags, mode);                                                   \
        mark_fd(fd, slow);                                                                                      \
        return fd;                                                                                              \
    }
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)

// The fortified forms that _FORTIFY_SOURCE builds call.
int __open_2(const char *path, int flags)
{
    // Goes through the wrapper above, so the call waits, marks its descriptor and is logged as
    // "open". These forms carry no mode, because they stand for calls made without one.
    return open(path, flags);
}
int __open64_2(const char *path, int flags)
{
    return open64(path, flags);
}
int __openat_2(int dirfd, const char *path, int flags)
{
    return openat(dirfd, path, flags);
}
int __openat64_2(int dirfd, const char *path, int flags)
{
    return openat64(dirfd, path, flags);
}

int close(int fd)
{
    REAL(close);
    // Cleared before the real close. Once that returns, another thread may be given the same
    // number for a slow file, and clearing it then would wipe out the new mark.
    mark_fd(fd, 0);
    return real_close(fd);
}

// A descriptor handed over a socket (a decoding worker's video) is slow when
// it names a file under the slow folder; where its name cannot be read (the
// worker's sandbox refuses it), every received one is.
static void mark_received(const struct msghdr *message)
{
    // With the delays off, under_slow_dir would refuse every name anyway; this also keeps an
    // unreadable name from marking a descriptor.
    if (slow_dir_length == 0 || delay_ms <= 0)
        return;
    for (struct cmsghdr *part = CMSG_FIRSTHDR(message); part; part = CMSG_NXTHDR((struct msghdr *)message, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len counts the header as well, and CMSG_LEN(0) is the header alone. On a 64-bit
        // system two descriptors give (24 - 16) / 4 = 2.
        const size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            // Copied out byte by byte, since the control data need not be aligned for an int.
            memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof fd);
            char link[64], target[PATH_MAX];
            snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            // The bare system call goes past the wrappers here, so finding the name neither waits
            // nor is logged. It adds no closing zero, hence the byte kept free for the one below.
            const long length = syscall(SYS_readlinkat, AT_FDCWD, link, target, sizeof target - 1);
            if (length < 0) {
                mark_fd(fd, 1);
                continue;
            }
            target[length] = '\0';
            // A socket or pipe reads as a name such as "socket:[123]", which does not match the
            // folder, so its flag is cleared.
            mark_fd(fd, under_slow_dir(target));
        }
    }
}

ssize_t recvmsg(int fd, struct msghdr *message, int flags)
{
    REAL(recvmsg);
    const ssize_t got = real_recvmsg(fd, message, flags);
    // Only a successful call has filled in the control data. The marks are set before the caller
    // gets its descriptors, so its first read on one already waits.
    if (got >= 0 && message)
        mark_received(message);
    return got;
}

// A call that waits first when slow holds, logged with path.
#define DEFINE_CALL(name, ret, params, args, slow, path)                                                        \
    ret name params                                                                                             \
    {                                                                                                           \
        REAL(name);                                                                                             \
        if (slow)                                                                                               \
            wait_and_log(#name, path);                                                                          \
        return real_##name args;                                                                                \
    }
// The path argument is the name of one of the parameters in params, so the test and the log both
// use what the caller passed.
#define DEFINE_PATH_CALL(name, ret, params, args, path)                                                         \
    DEFINE_CALL(name, ret, params, args, under_slow_dir(path), path)
#define DEFINE_AT_CALL(name, ret, params, args, dirfd, path)                                                    \
    DEFINE_CALL(name, ret, params, args, at_is_slow(dirfd, path), path)
// For calls that get a descriptor and no path: the flag left by the opening call decides.
#define DEFINE_FD_CALL(name, ret, params, args, fd) DEFINE_CALL(name, ret, params, args, fd_is_slow(fd), NULL)

// Each line gives the name, the return type, the parameters, the arguments to pass on and the path
// that decides. rename and renameat are judged by the old name alone.
DEFINE_PATH_CALL(stat, int, (const char *p, struct stat *b), (p, b), p)
DEFINE_PATH_CALL(stat64, int, (const char *p, struct stat64 *b), (p, b), p)
DEFINE_PATH_CALL(lstat, int, (const char *p, struct stat *b), (p, b), p)
DEFINE_PATH_CALL(lstat64, int, (const char *p, struct stat64 *b), (p, b), p)
DEFINE_PATH_CALL(access, int, (const char *p, int m), (p, m), p)
DEFINE_PATH_CALL(readlink, ssize_t, (const char *p, char *b, size_t n), (p, b, n), p)
DEFINE_PATH_CALL(unlink, int, (const char *p), (p), p)
DEFINE_PATH_CALL(mkdir, int, (const char *p, mode_t m), (p, m), p)
DEFINE_PATH_CALL(realpath, char *, (const char *p, char *r), (p, r), p)
DEFINE_PATH_CALL(rename, int, (const char *a, const char *b), (a, b), a)

DEFINE_AT_CALL(fstatat, int, (int d, const char *p, struct stat *b, int f), (d, p, b, f), d, p)
DEFINE_AT_CALL(fstatat64, int, (int d, const char *p, struct stat64 *b, int f), (d, p, b, f), d, p)
DEFINE_AT_CALL(statx, int, (int d, const char *p, int f, unsigned int m, struct statx *b), (d, p, f, m, b), d, p)
DEFINE_AT_CALL(faccessat, int, (int d, const char *p, int m, int f), (d, p, m, f), d, p)
DEFINE_AT_CALL(readlinkat, ssize_t, (int d, const char *p, char *b, size_t n), (d, p, b, n), d, p)
DEFINE_AT_CALL(unlinkat, int, (int d, const char *p, int f), (d, p, f), d, p)
DEFINE_AT_CALL(renameat, int, (int d, const char *p, int e, const char *q), (d, p, e, q), d, p)

DEFINE_FD_CALL(read, ssize_t, (int f, void *b, size_t n), (f, b, n), f)
DEFINE_FD_CALL(pread, ssize_t, (int f, void *b, size_t n, off_t o), (f, b, n, o), f)
DEFINE_FD_CALL(pread64, ssize_t, (int f, void *b, size_t n, off64_t o), (f, b, n, o), f)
DEFINE_FD_CALL(readv, ssize_t, (int f, const struct iovec *v, int n), (f, v, n), f)
DEFINE_FD_CALL(write, ssize_t, (int f, const void *b, size_t n), (f, b, n), f)
DEFINE_FD_CALL(pwrite, ssize_t, (int f, const void *b, size_t n, off_t o), (f, b, n, o), f)
DEFINE_FD_CALL(pwrite64, ssize_t, (int f, const void *b, size_t n, off64_t o), (f, b, n, o), f)
DEFINE_FD_CALL(fstat, int, (int f, struct stat *b), (f, b), f)
DEFINE_FD_CALL(fstat64, int, (int f, struct stat64 *b), (f, b), f)
DEFINE_FD_CALL(getdents64, ssize_t, (int f, void *b, size_t n), (f, b, n), f)

// readdir fills its buffer with one getdents64 call inside the C library,
// which is not seen here: a folder's listing waits once per batch of the
// size such a call returns on a share.
#define ENTRIES_PER_CALL 64

static int dir_is_slow(DIR *dir)
{
    // The stream reads through the descriptor that dirfd returns, so the flag set when the folder
    // was opened holds for its listing.
    return dir && fd_is_slow(dirfd(dir));
}

DIR *fdopendir(int fd)
{
    REAL(fdopendir);
    // The stream takes over this same descriptor, flag included, so there is nothing to mark again
    // for readdir.
    if (fd_is_slow(fd))
        wait_and_log("fdopendir", NULL);
    return real_fdopendir(fd);
}

// Counts per thread and across folders, so no locking is needed. Starting from 0, a thread that
// makes 150 calls on slow folders waits at calls 0, 64 and 128.
static _Thread_local unsigned long entries_read;

// The test for a slow folder comes first, so entries of other folders do not advance the count.
// The last call, which returns null at the end of a folder, counts like the rest.
#define DEFINE_READDIR(name, entry)                                                                             \
    struct entry *name(DIR *dir)                                                                                \
    {                                                                                                           \
        REAL(name);                                                                                             \
        if (dir_is_slow(dir) && entries_read++ % ENTRIES_PER_CALL == 0)                                         \
            wait_and_log(#name, NULL);                                                                          \
        return real_##name(dir);                                                                                \
    }
// Both forms share entries_read, so a thread that mixes them still waits once in 64 calls.
DEFINE_READDIR(readdir, dirent)
DEFINE_READDIR(readdir64, dirent64)

// opendir opens the folder inside the C library, past open() above: the
// folder's descriptor is marked here.
DIR *opendir(const char *path)
{
    REAL(opendir);
    const int slow = under_slow_dir(path);
    if (slow)
        wait_and_log("opendir", path);
    DIR *dir = real_opendir(path);
    // Only an opened stream has a descriptor to mark; after a failure dir is null and is returned
    // as it is.
    if (dir && slow)
        mark_fd(dirfd(dir), 1);
    return dir;
}

int closedir(DIR *dir)
{
    REAL(closedir);
    // The descriptor has to be asked for while the stream still exists. As in close, the flag goes
    // before the number can be given out again.
    mark_fd(dirfd(dir), 0);
    return real_closedir(dir);
}
