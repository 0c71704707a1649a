#include "worker_process.h"

#include "worker_launcher.h"
#ifdef Q_OS_WIN
#include "windows_worker.h"
#endif
#include "worker_protocol.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include <algorithm>

namespace {

using Clock = WorkerChannel::Clock;
using Io = WorkerChannel::Io;

// The rows of a picture, freed with the image that wraps them.
void free_rows(void *rows)
{
    std::free(rows);
}

} // namespace

WorkerProcess::WorkerProcess(intptr_t process, intptr_t connection, const Limits &limits)
    : process(process), connection(connection), limits(limits)
{
}

WorkerProcess::~WorkerProcess()
{
    kill();
}

void WorkerProcess::kill()
{
    usable = false;
    if (process > 0)
        WorkerLauncher::kill_and_reap(process);
    process = -1;
}

WorkerProcess::Status WorkerProcess::spent(Io io)
{
    kill();
    return io == Io::Stopped ? Status::Stopped : Status::Killed;
}

std::unique_ptr<WorkerProcess> WorkerProcess::start(const QString &program, long long budget, const Limits &limits,
                                                    const std::function<bool()> &stop)
{
    const WorkerLauncher::Launched launched = WorkerLauncher::launch(program, budget, limits.memory_bytes);
    if (!launched.started)
        return nullptr;
    std::unique_ptr<WorkerProcess> worker(new WorkerProcess(launched.process, launched.connection, limits));
    const Clock::time_point deadline = Clock::now() + limits.start;
    reeldeck_worker_header header{};
    reeldeck_worker_hello hello{};
    if (worker->connection.receive_header(&header, deadline, stop) != Io::Ok || header.kind != REELDECK_WORKER_HELLO
        || header.length != sizeof hello || worker->connection.receive_exact(&hello, sizeof hello, deadline, stop) != Io::Ok
        || hello.protocol_version != REELDECK_WORKER_PROTOCOL_VERSION
        || (hello.decoder != REELDECK_WORKER_NO_DECODER && hello.decoder != REELDECK_WORKER_LIBAV
            && hello.decoder != REELDECK_WORKER_OPENCV))
        return nullptr; // killed by its destructor
    worker->loaded_decoder = hello.decoder;
    return worker;
}

bool WorkerProcess::ready()
{
    if (!usable || process <= 0)
        return false;
    if (WorkerLauncher::has_ended(process)) {
        process = -1; // reaped: its number may be another's by now
        usable = false;
        return false;
    }
    // Between requests it has nothing to say: anything readable, or a
    // hang-up, means it is not what it should be.
    if (connection.has_input()) {
        kill();
        return false;
    }
    return true;
}

WorkerProcess::Status WorkerProcess::grab(int video, const QByteArray &name, double second, QSize size,
                                          const Booking &book, const std::function<bool()> &stop, QImage *picture)
{
    if (!usable || size.isEmpty() || name.size() > qsizetype(REELDECK_WORKER_MAX_NAME))
        return usable ? Status::Unreadable : Status::Killed;

    // The request: its fixed part and the name in one body.
    reeldeck_worker_grab request{};
    request.second = second;
    request.max_width = size.width();
    request.max_height = size.height();
#ifdef Q_OS_WIN
    // The worker gets its own copy of the handle, and closes it after the grab.
    const std::shared_ptr<WindowsWorker> windows = WorkerLauncher::windows_worker(process);
    request.handle = windows ? windows->hand(reinterpret_cast<void *>(intptr_t(video))) : 0;
    if (request.handle == 0)
        return spent(Io::Broken);
    const int attached = -1;
#else
    request.handle = 0;
    const int attached = video;
#endif
    request.name_length = uint32_t(name.size());
    // A grab that is to wait its turn has the worker give back its kept
    // buffers first: their booking goes back when its cost comes, and they
    // would otherwise stay resident beside the grab admitted in their room
    // until the worker noticed that it waits.
    const bool may_keep = held && book.may_keep && book.may_keep();
    request.flags = held && !may_keep ? REELDECK_WORKER_GRAB_FRESH : 0;
    QByteArray body(reinterpret_cast<const char *>(&request), sizeof request);
    body += name;
    Clock::time_point deadline = Clock::now() + limits.open;
    if (const Io io = connection.send(REELDECK_WORKER_GRAB, body.constData(), uint32_t(body.size()), deadline, stop,
                                      attached);
        io != Io::Ok)
        return spent(io);

    // Either its cost, or at once a result that needs no decoding (a file it cannot read).
    reeldeck_worker_header header{};
    if (const Io io = connection.receive_header(&header, deadline, stop); io != Io::Ok)
        return spent(io);
    std::shared_ptr<const void> booked;
    long long booked_bytes = held_bytes;
    if (header.kind == REELDECK_WORKER_COST) {
        reeldeck_worker_cost cost{};
        if (header.length != sizeof cost)
            return spent(Io::Broken);
        if (const Io io = connection.receive_exact(&cost, sizeof cost, deadline, stop); io != Io::Ok)
            return spent(io);
        // It cannot hold more than its bound: a larger claim counts as that.
        const long long bytes = std::clamp<long long>(cost.bytes, 0, limits.memory_bytes);
        // It decodes in the buffers it kept. Where their booking covers this
        // grab and it may pass over the grabs waiting for room, it goes at
        // once: waiting its turn, the worker would give those buffers back
        // and fault them in again. Otherwise the booking goes back, and this
        // grab books its own.
        if (may_keep && bytes <= held_bytes) {
            booked = std::move(held);
        } else {
            held.reset();
            booked = book.book(bytes);
            if (!booked)
                return spent(Io::Stopped);
            booked_bytes = bytes;
        }
        deadline = Clock::now() + limits.decode;
        if (const Io io = connection.send(REELDECK_WORKER_GO, nullptr, 0, deadline, stop); io != Io::Ok)
            return spent(io);
        if (const Io io = connection.receive_header(&header, deadline, stop); io != Io::Ok)
            return spent(io);
    }
    reeldeck_worker_result result{};
    if (header.kind != REELDECK_WORKER_RESULT || header.length < sizeof result
        || header.length > REELDECK_WORKER_MAX_BODY)
        return spent(Io::Broken);
    if (const Io io = connection.receive_exact(&result, sizeof result, deadline, stop); io != Io::Ok)
        return spent(io);
    const uint32_t rows_length = header.length - uint32_t(sizeof result);
    switch (result.status) {
    case REELDECK_WORKER_OK:
        // A picture is decoded only after go.
        if (!booked)
            return spent(Io::Broken);
        break;
    case REELDECK_WORKER_UNREADABLE:
    case REELDECK_WORKER_TOO_LARGE:
    case REELDECK_WORKER_ERROR:
        if (rows_length != 0)
            return spent(Io::Broken);
        return result.status == REELDECK_WORKER_UNREADABLE ? Status::Unreadable
               : result.status == REELDECK_WORKER_TOO_LARGE ? Status::TooLarge
                                                            : Status::Failed;
    default:
        return spent(Io::Broken);
    }

    // The picture must be what was asked for: within the size, touching it on
    // one side as a fitted thumbnail does, rows as long as they say, and
    // exactly as many bytes as those rows.
    const int width = result.width;
    const int height = result.height;
    if (width < 1 || height < 1 || width > size.width() || height > size.height()
        || (width != size.width() && height != size.height()))
        return spent(Io::Broken);
    const long long min_line = 3LL * width;
    // Rows padded to a few bytes at most, as any image library aligns them.
    if (result.bytes_per_line < min_line || result.bytes_per_line > min_line + 64
        || (long long)result.bytes_per_line * height != (long long)rows_length)
        return spent(Io::Broken);
    void *rows = std::malloc(rows_length);
    if (!rows)
        return spent(Io::Broken);
    if (const Io io = connection.receive_exact(rows, rows_length, deadline, stop); io != Io::Ok) {
        std::free(rows);
        return spent(io);
    }
    // It keeps its buffers for the next grab, so their booking stays too.
    held = std::move(booked);
    held_bytes = booked_bytes;
    *picture = QImage(static_cast<uchar *>(rows), width, height, result.bytes_per_line, QImage::Format_RGB888,
                      &free_rows, rows);
    if (picture->isNull()) {
        std::free(rows);
        return Status::Failed;
    }
    return Status::Ok;
}
