// The C library's fortified open() would be an inline wrapper, not the function defined here.
#undef _FORTIFY_SOURCE
#include "handed_open.h"

#if defined(__linux__) && defined(__GLIBC__)
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The name and the descriptor of the grab in progress. The name is written
// before the descriptor is published, and cleared after it is withdrawn.
constexpr size_t NAME_SPACE = 64;
char agreed_name[NAME_SPACE] = {};
std::atomic<int> handed_fd{-1};

constexpr int NOT_OURS = -2;

int answered(const char *path, int flags)
{
    const int fd = handed_fd.load(std::memory_order_acquire);
    if (fd < 0 || !path || std::strcmp(path, agreed_name) != 0)
        return NOT_OURS;
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_DIRECTORY))) {
        errno = EACCES;
        return -1;
    }
    const int copy = ::fcntl(fd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
    if (copy >= 0 && ::lseek(copy, 0, SEEK_SET) != 0) {
        ::close(copy);
        errno = EIO;
        return -1;
    }
    return copy;
}

mode_t mode_of(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int)) : 0;
}

int kernel_openat(int folder, const char *path, int flags, mode_t mode)
{
    return int(::syscall(SYS_openat, folder, path, flags, mode));
}

} // namespace

// The names the C library opens by (the 64 ones are those of large-file
// builds) differ only in where a relative path counts from; each takes its
// mode as the C library does, only where the flags ask for one.
#define REELDECK_HANDED_OPEN(name, folder, ...)                          \
    int name(__VA_ARGS__ const char *path, int flags, ...)              \
    {                                                                    \
        va_list arguments;                                               \
        va_start(arguments, flags);                                      \
        const mode_t mode = mode_of(flags, arguments);                   \
        va_end(arguments);                                               \
        const int fd = answered(path, flags);                            \
        return fd != NOT_OURS ? fd : kernel_openat(folder, path, flags, mode); \
    }

extern "C" {

REELDECK_HANDED_OPEN(open, AT_FDCWD)
REELDECK_HANDED_OPEN(open64, AT_FDCWD)
REELDECK_HANDED_OPEN(openat, at, int at, )
REELDECK_HANDED_OPEN(openat64, at, int at, )

} // extern "C"

HandedOpen::HandedOpen(int fd, const std::string &name_for_probe)
{
    // The suffix alone, and only of letters and digits: nothing of the
    // name can turn the agreed one into a protocol or another path.
    std::string suffix;
    const auto dot = name_for_probe.find_last_of('.');
    if (dot != std::string::npos && name_for_probe.size() - dot <= 9) {
        suffix = name_for_probe.substr(dot);
        for (size_t i = 1; i < suffix.size(); ++i) {
            if (!std::isalnum(static_cast<unsigned char>(suffix[i]))) {
                suffix.clear();
                break;
            }
        }
    }
    agreed = "/reeldeck-worker/handed-video" + suffix;
    std::memset(agreed_name, 0, sizeof agreed_name);
    std::memcpy(agreed_name, agreed.c_str(), std::min(agreed.size(), sizeof agreed_name - 1));
    handed_fd.store(fd, std::memory_order_release);
}

HandedOpen::~HandedOpen()
{
    handed_fd.store(-1, std::memory_order_release);
    std::memset(agreed_name, 0, sizeof agreed_name);
}

bool HandedOpen::effective()
{
    return dlsym(RTLD_DEFAULT, "open64") == reinterpret_cast<void *>(&open64)
           && dlsym(RTLD_DEFAULT, "open") == reinterpret_cast<void *>(&open);
}

#else

HandedOpen::HandedOpen(int, const std::string &) {}
HandedOpen::~HandedOpen() = default;

bool HandedOpen::effective()
{
    return false;
}

#endif
