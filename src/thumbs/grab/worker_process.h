// One decoding worker process and its connection: start-up handshake, one grab at a time, kill. Any thread, one caller at a time.
#pragma once

#include "worker_channel.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// The worker is trusted with nothing: every reply is checked against what
// was asked before it is used, and a worker that dies, says anything out of
// turn, breaks a bound or misses a deadline is killed at once and never
// used again.
class WorkerProcess
{
public:
    struct Limits
    {
        long long memory_bytes = 0;              // its private writable memory
        std::chrono::milliseconds start{0};      // from exec to its hello
        std::chrono::milliseconds open{0};       // from the request to the video's cost
        std::chrono::milliseconds decode{0};     // from go to the picture
    };

    enum class Status {
        Ok,
        Unreadable, // the worker could not read the video, or found no frame: the ffmpeg command may try
        TooLarge,   // beyond its bounds: the ffmpeg command may try
        Failed,     // the decoder reported an error
        Killed,     // it died, misbehaved or ran out of time: killed, and this object is spent
        Stopped,    // the caller's stop came first: killed, and this object is spent
    };

    // A worker keeps its buffers between grabs, and with them the booking of
    // its last grab, until its next one is booked or it is killed.
    struct Booking
    {
        // Books a grab's peak bytes against the budget shared by all workers
        // and holds them until the returned value goes; null when the stop
        // came first.
        std::function<std::shared_ptr<const void>(long long bytes)> book;
        // Whether the next grab may decode at once in the kept buffers
        // (where their booking covers its cost), ahead of the grabs that
        // wait for room. Asked before the request: a grab that may not has
        // the worker give those buffers back before its cost comes.
        std::function<bool()> may_keep;
    };

    // Null when the program cannot be started or gives no proper hello in
    // time. budget is the decode budget that costs are booked against.
    static std::unique_ptr<WorkerProcess> start(const QString &program, long long budget, const Limits &limits,
                                                const std::function<bool()> &stop);
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess &) = delete;
    WorkerProcess &operator=(const WorkerProcess &) = delete;

    // The decoder it loaded (reeldeck_worker_decoder).
    uint32_t decoder() const { return loaded_decoder; }

    // Whether it can take a request: alive, and silent since its last reply.
    bool ready();

    // Whether it holds the booking of the buffers its last grab left it.
    bool holds_booking() const { return held != nullptr; }

    // The frame at second of the open video (a regular file's descriptor,
    // which the worker gets a copy of; on Windows its handle, which fits an
    // int; name is its file name, for the probe), fitted within size, as
    // RGB888.
    Status grab(int video, const QByteArray &name, double second, QSize size, const Booking &book,
                const std::function<bool()> &stop, QImage *picture);

private:
    WorkerProcess(intptr_t process, intptr_t connection, const Limits &limits);
    Status spent(WorkerChannel::Io io);
    void kill();

    intptr_t process;
    WorkerChannel connection;
    Limits limits;
    uint32_t loaded_decoder = 0;
    bool usable = true;
    std::shared_ptr<const void> held;
    long long held_bytes = 0;
};
