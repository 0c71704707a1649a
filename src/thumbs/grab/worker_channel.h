// One stream connection to a decoding worker: whole messages, each bounded and under a deadline. Any thread, one at a time.
#pragma once

#include <QtGlobal>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

struct reeldeck_worker_header;
class WindowsWorker;

// Every wait ends by the deadline or when the caller's stop says so, so a
// worker that stalls, floods or lies about a length costs us nothing but the
// wait. Nothing here trusts the peer: lengths are checked by the caller
// against what was asked before any body is read.
class WorkerChannel
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Io {
        Ok,
        Closed,   // the worker ended its side (or died) before the whole message
        Broken,   // a system call failed
        TimedOut, // the deadline passed
        Stopped,  // the caller's stop was asked for
    };

    // Takes over the connected socket (Unix); on Windows, the worker's pipes
    // (the number WorkerLauncher gave it).
    explicit WorkerChannel(intptr_t socket);
    ~WorkerChannel();
    WorkerChannel(const WorkerChannel &) = delete;
    WorkerChannel &operator=(const WorkerChannel &) = delete;

    // One message; attached, when not -1, is a descriptor that travels with
    // it (Linux: SCM_RIGHTS).
    Io send(uint32_t kind, const void *body, uint32_t length, Clock::time_point deadline,
            const std::function<bool()> &stop, int attached = -1);

    Io receive_header(reeldeck_worker_header *header, Clock::time_point deadline, const std::function<bool()> &stop);
    Io receive_exact(void *buffer, size_t length, Clock::time_point deadline, const std::function<bool()> &stop);

    // Whether anything waits to be read, a hang-up included; does not wait.
    bool has_input();

private:
    enum class Direction { In, Out };
    Io wait_for(Direction direction, Clock::time_point deadline, const std::function<bool()> &stop);

    intptr_t socket;
#ifdef Q_OS_WIN
    std::shared_ptr<WindowsWorker> windows;
#endif
};
