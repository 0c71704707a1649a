// Our end of one pipe to or from a decoding worker on Windows: overlapped reads and writes under a deadline. Any thread, one at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

// A worker that stalls or floods costs us the wait and no more: every
// transfer is overlapped and cancelled when the deadline or the caller's
// stop comes first. The worker's end is a plain (synchronous) handle, made
// here and given to it at its start. Elsewhere than Windows nothing is made.
class WorkerPipe
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Direction { ToWorker, FromWorker };

    enum class Io {
        Ok,
        Closed,   // the worker's end is gone (it ended or died)
        Broken,   // a system call failed
        TimedOut, // the deadline passed
        Stopped,  // the caller's stop was asked for
    };

    WorkerPipe() = default;
    ~WorkerPipe();
    WorkerPipe(const WorkerPipe &) = delete;
    WorkerPipe &operator=(const WorkerPipe &) = delete;

    // A new pipe: ours overlapped, and in *theirs the worker's end, not
    // inheritable yet (the caller lets the one child inherit it) and the
    // caller's to close. False when it could not be made.
    bool make(Direction direction, void **theirs);

    Io read(void *buffer, size_t length, Clock::time_point deadline, const std::function<bool()> &stop);
    Io write(const void *buffer, size_t length, Clock::time_point deadline, const std::function<bool()> &stop);

    // Whether anything waits to be read, or the worker's end is gone; does not wait.
    bool has_input();

    void close();

    // Called about every 25 ms while a transfer waits: the owner's look at
    // the process on the other end, which may end it (the wait then ends
    // as Closed).
    void watch(std::function<void()> look) { watcher = std::move(look); }

private:
    Io transfer(bool reading, void *buffer, size_t length, Clock::time_point deadline,
                const std::function<bool()> &stop);

    void *pipe = nullptr;
    void *event = nullptr;
    std::function<void()> watcher;
};
