// One decoding worker process on Windows: its start in a job of its own, its pipes, the videos handed to it, its end. Any thread, one owner.
#pragma once

#include "worker_job.h"
#include "worker_pipe.h"

#include <QString>

#include <cstdint>
#include <memory>

// The worker inherits its two pipe ends and the null device and nothing
// else, starts suspended, is put into its job, and only then runs, at a
// priority below the window's. The program opens each video itself and
// duplicates the handle into the worker, which closes it after the grab.
// Elsewhere than Windows start() gives nothing.
class WindowsWorker
{
public:
    // Null when it could not be started with every bound in place.
    static std::unique_ptr<WindowsWorker> start(const QString &program, long long budget,
                                                unsigned long long memory_bytes);
    ~WindowsWorker(); // kills it
    WindowsWorker(const WindowsWorker &) = delete;
    WindowsWorker &operator=(const WindowsWorker &) = delete;

    // A video opened for a worker: a regular file on a disk, read-only,
    // shared for reading alone, not inheritable; null when it is not one.
    // The caller closes it with close_video().
    static void *open_video(const QString &path);
    static void close_video(void *video);

    // The video's handle duplicated into the worker, as its GRAB carries
    // it; 0 when it could not be.
    uint64_t hand(void *video);

    WorkerPipe &to_worker() { return output; }
    WorkerPipe &from_worker() { return input; }

    // Ends the worker and waits for it to go.
    void kill();
    bool has_ended() const;

    // Its exit status once it has ended; -1 before.
    long long exit_status() const;

    // The process's handle, for a test to watch it.
    void *process_handle() const { return process; }

    // The most memory it committed, as its job counted it.
    unsigned long long peak_memory() const { return job ? job->peak_process_memory() : 0; }

    // Kills it when its committed memory is past its bound: a second look
    // beside the job's own limit, made while we wait on its pipes, for a
    // system whose job objects keep the limit without applying it (Wine).
    // True when it was killed.
    bool end_if_beyond_bound();

    // The status a worker ends with when we end it.
    static constexpr unsigned KILLED_STATUS = 0xDEAD;

private:
    WindowsWorker() = default;

    std::unique_ptr<WorkerJob> job;
    unsigned long long bound = 0;
    void *process = nullptr;
    WorkerPipe output;
    WorkerPipe input;
};
