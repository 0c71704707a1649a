// Persistent decoding workers, started on first need, and the decode budget they share. Any thread; grab() blocks its caller.
#pragma once

#include "worker_process.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

class ByteAdmission;

// One worker serves one grab at a time; as many grabs run at once as
// callers ask (the thread pool bounds them), and as many decode at once as
// their costs fit the budget. An idle worker keeps what its last grab
// booked, since it keeps those buffers: a grab that finds no room then has
// idle workers killed until it fits, so all the workers together stay
// within the budget. A worker's next grab that its kept booking covers
// decodes at once, passing over a grab that waits for room once at most. A
// worker that dies, breaks a bound or misses
// its deadline costs the video it held and nothing else: the next request
// gets a fresh worker.
class WorkerPool
{
public:
    enum class Status {
        Ok,
        Unreadable, // not a video the worker reads, or no frame in it: the ffmpeg command may try
        TooLarge,   // beyond the worker's bounds: the ffmpeg command may try
        Failed,     // the decoder failed, or the worker was killed on this video
        Stopped,    // the stop was requested
        NoWorker,   // no worker with a decoder can be had: the ffmpeg command serves
    };

    WorkerPool(const QString &program, const WorkerProcess::Limits &limits, long long budget);
    ~WorkerPool(); // kills the idle workers
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // The frame at second of the video at path, fitted within size, RGB888.
    Status grab(const QString &path, double second, QSize size, std::stop_token stop, QImage *picture);

    void set_budget(long long bytes);
    long long budget() const;

private:
    friend class TestWorkerPool;

    // Workers alive now, busy or idle.
    int workers() const;

    std::unique_ptr<WorkerProcess> take(const std::function<bool()> &stop, Status *failure);
    void give_back(std::unique_ptr<WorkerProcess> worker);
    std::shared_ptr<const void> book(long long bytes, const std::function<bool()> &stop);
    std::shared_ptr<const void> admitted(long long bytes, const std::function<bool()> &stop);
    // Whether a grab may decode at once in the buffers (and the booking) its
    // worker kept, passing over the grabs that wait for room.
    bool may_keep();
    // Kills one idle worker that holds a booking; false when there is none.
    bool evict_one();

    const QString program;
    const WorkerProcess::Limits limits;
    const std::unique_ptr<ByteAdmission> admission;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<WorkerProcess>> idle;
    int busy = 0;
    // Idle workers that hold a booking, read while waiting for room.
    std::atomic<int> idle_holding{0};
    // When one of them was last given back (steady clock, ns).
    std::atomic<long long> last_holding_idle_ns{0};
    int failed_starts = 0; // in a row
    int waiting = 0;       // grabs booking their cost, most of them waiting for room
    int passed = 0;        // grabs gone ahead in kept buffers since a booking was last admitted
    bool given_up = false;
};
