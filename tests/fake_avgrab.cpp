// A stand-in for the libav module inside the worker, for tests: it tries what the video's name says, from inside the sandbox.
//
//   name "open"       open() of a file that exists: UNREADABLE when refused, OK when it opened
//   name "openat"     the same through openat()
//   name "socket"     socket(): OK if it returned at all
//   name "exec"       execve() of /bin/true: ERROR if it returned
//   name "fork"       fork(): OK if it returned in the worker
//   name "allocate"   malloc() of the worker's whole memory bound, every page touched: ERROR when refused, OK when given
//   name "cost:N"     tells the worker a cost of N bytes, then gives a picture: STOPPED when told to stop
//   name "scatter"    allocates 400 MB in 1 MB blocks, touches and frees them, and gives a picture at a cost of 1 MB
//   name "spin"       after its cost, asks the interrupt every millisecond for ten minutes: STOPPED once it says so
//   anything else     a 2 × 1 picture, after telling a cost of 1 MB
//
// Every picture is a 2 × 1 frame fitted by the worker's allocator, filled with (10, 20, 30).
#include "avgrab_api.h"
#include "stand_in_picture.h"
#include "worker_protocol.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int opened(int fd)
{
    if (fd < 0)
        return REELDECK_AVGRAB_UNREADABLE;
    ::close(fd);
    return REELDECK_AVGRAB_OK;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int reeldeck_avgrab_abi_version(void)
{
    return REELDECK_AVGRAB_ABI_VERSION;
}

__attribute__((visibility("default"))) int reeldeck_avgrab_init(void)
{
    return REELDECK_AVGRAB_OK;
}

__attribute__((visibility("default"))) void reeldeck_avgrab_set_budget(long long)
{
}

__attribute__((visibility("default"))) int reeldeck_avgrab_grab_fd(int fd, const char *utf8_name, double,
                                                                   reeldeck_avgrab_cost cost, void *cost_context,
                                                                   reeldeck_avgrab_allocator allocator,
                                                                   void *allocator_context,
                                                                   reeldeck_avgrab_interrupt interrupt,
                                                                   void *interrupt_context)
{
    if (fd < 0 || !utf8_name || !allocator)
        return REELDECK_AVGRAB_ERROR;
    const std::string name(utf8_name);
    if (name == "open")
        return opened(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (name == "openat")
        return opened(::openat(AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (name == "socket") {
        // Whatever it answers, the call must not have returned.
        (void)::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return REELDECK_AVGRAB_OK;
    }
    if (name == "exec") {
        char program[] = "/bin/true";
        char *arguments[] = {program, nullptr};
        ::execve(program, arguments, environ);
        return REELDECK_AVGRAB_ERROR;
    }
    if (name == "fork") {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        return REELDECK_AVGRAB_OK;
    }
    if (name == "allocate") {
        constexpr size_t BOUND = size_t(REELDECK_WORKER_MEMORY_BOUND);
        auto *block = static_cast<unsigned char *>(std::malloc(BOUND));
        if (!block)
            return REELDECK_AVGRAB_ERROR;
        std::memset(block, 1, BOUND);
        const int status = block[BOUND - 1] == 1 ? REELDECK_AVGRAB_OK : REELDECK_AVGRAB_ERROR;
        std::free(block);
        return status;
    }
    if (name == "scatter") {
        if (cost && cost(cost_context, 1 << 20, 1) != 0)
            return REELDECK_AVGRAB_STOPPED;
        constexpr int BLOCKS = 400;
        constexpr size_t BLOCK = size_t(1) << 20;
        unsigned char *blocks[BLOCKS] = {};
        for (auto &block : blocks) {
            // Below the worker's threshold for mapping blocks apart: these come from its heap.
            block = static_cast<unsigned char *>(std::malloc(BLOCK));
            if (block)
                std::memset(block, 1, BLOCK);
        }
        for (auto *block : blocks)
            std::free(block);
        return stand_in_picture(allocator, allocator_context);
    }
    if (name == "spin") {
        if (cost && cost(cost_context, 1 << 20, 1) != 0)
            return REELDECK_AVGRAB_STOPPED;
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (std::chrono::steady_clock::now() < until) {
            if (interrupt && interrupt(interrupt_context) != 0)
                return REELDECK_AVGRAB_STOPPED;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return stand_in_picture(allocator, allocator_context);
    }
    long long bytes = 1 << 20;
    if (name.rfind("cost:", 0) == 0)
        bytes = std::atoll(name.c_str() + 5);
    if (cost && cost(cost_context, bytes, 1) != 0)
        return REELDECK_AVGRAB_STOPPED;
    return stand_in_picture(allocator, allocator_context);
}

} // extern "C"
