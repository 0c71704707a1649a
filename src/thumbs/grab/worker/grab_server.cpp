#include "grab_server.h"

#include "close_descriptor.h"

#include "worker_bounds.h"
#include "worker_protocol.h"

#include <cmath>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The most a GRAB carries: its fixed part and the longest name.
constexpr size_t MAX_GRAB_BODY = sizeof(reeldeck_worker_grab) + REELDECK_WORKER_MAX_NAME;

// The descriptor a request brought, closed whatever becomes of the request.
class HandedVideo
{
public:
    explicit HandedVideo(int fd) : fd(fd) {}
    HandedVideo(const HandedVideo &) = delete;
    HandedVideo &operator=(const HandedVideo &) = delete;
    ~HandedVideo() { close_descriptor(fd); }

    int get() const { return fd; }
    void adopt(int handed) { fd = handed; }

    bool regular_file() const
    {
#if defined(_WIN32)
        struct _stat64 status;
        return fd >= 0 && _fstat64(fd, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
#else
        struct stat status;
        return fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
#endif
    }

private:
    int fd;
};

} // namespace

GrabServer::GrabServer(WorkerConnection &connection, WorkerDecoder *decoder)
    : connection(connection), decoder(decoder)
{
}

GrabServer::Ending GrabServer::run()
{
    reeldeck_worker_hello hello{};
    hello.protocol_version = REELDECK_WORKER_PROTOCOL_VERSION;
    hello.decoder = decoder ? decoder->kind() : uint32_t(REELDECK_WORKER_NO_DECODER);
    hello.cores = decoder ? decoder->cores() : 1;
    if (!connection.send(REELDECK_WORKER_HELLO, &hello, sizeof hello))
        return Ending::Broken;
    if (!decoder)
        return Ending::Closed;
    for (;;) {
        switch (connection.receive(message, MAX_GRAB_BODY)) {
        case WorkerConnection::Received::Closed:
            return Ending::Closed;
        case WorkerConnection::Received::Broken:
            if (message.descriptor >= 0)
                HandedVideo dropped(message.descriptor);
            return Ending::Broken;
        case WorkerConnection::Received::Message:
            break;
        }
        if (serve(message) == Served::Broken)
            return Ending::Broken;
    }
}

GrabServer::Served GrabServer::serve(WorkerConnection::Message &request)
{
#if defined(_WIN32)
    HandedVideo video(-1);
#else
    HandedVideo video(request.descriptor);
#endif
    request.descriptor = -1;
    if (request.kind != REELDECK_WORKER_GRAB || request.body.size() < sizeof(reeldeck_worker_grab))
        return Served::Broken;
    reeldeck_worker_grab grab;
    std::memcpy(&grab, request.body.data(), sizeof grab);
    if (grab.name_length > REELDECK_WORKER_MAX_NAME || request.body.size() != sizeof grab + grab.name_length
        || (grab.flags & ~uint32_t(REELDECK_WORKER_GRAB_FRESH)) != 0)
        return Served::Broken;
    // The picture must fit one RESULT.
    if (grab.max_width <= 0 || grab.max_height <= 0
        || (unsigned long long)grab.max_width * (unsigned long long)grab.max_height * 3
               > REELDECK_WORKER_MAX_BODY - sizeof(reeldeck_worker_result))
        return Served::Broken;
    WorkerDecoder::Request wanted;
    wanted.name.assign(reinterpret_cast<const char *>(request.body.data()) + sizeof grab, grab.name_length);
    if (wanted.name.find('\0') != std::string::npos)
        return Served::Broken;
#if defined(_WIN32)
    // The program duplicated the video's handle into this process.
    if (grab.handle == 0 || grab.handle == uint64_t(uintptr_t(INVALID_HANDLE_VALUE)))
        return Served::Broken;
    const intptr_t handle = intptr_t(grab.handle);
    // A pipe or a console handed in place of a file would block a read
    // forever: only a file on a disk is taken.
    const bool on_disk = GetFileType(reinterpret_cast<HANDLE>(handle)) == FILE_TYPE_DISK;
    const int crt = on_disk ? _open_osfhandle(handle, _O_RDONLY | _O_BINARY) : -1;
    if (crt < 0) {
        CloseHandle(reinterpret_cast<HANDLE>(handle));
        return answer(REELDECK_WORKER_UNREADABLE) ? Served::Answered : Served::Broken;
    }
    video.adopt(crt);
#else
    if (grab.handle != 0 || video.get() < 0)
        return Served::Broken;
#endif
    // A FIFO, a device or a folder swapped in after the listing.
    if (!video.regular_file())
        return answer(REELDECK_WORKER_UNREADABLE) ? Served::Answered : Served::Broken;
    // A year into a video is beyond any we show; beyond it the time arithmetic is not safe.
    constexpr double LATEST_SECOND = 365.0 * 24 * 3600;
    if (!std::isfinite(grab.second) || grab.second < 0 || grab.second > LATEST_SECOND)
        return answer(REELDECK_WORKER_ERROR) ? Served::Answered : Served::Broken;

    if (grab.flags & REELDECK_WORKER_GRAB_FRESH)
        WorkerBounds::give_back_beyond(0);
    wanted.fd = video.get();
    wanted.second = grab.second;
    wanted.max_width = grab.max_width;
    wanted.max_height = grab.max_height;
    wanted.abandoned = [this] { return connection.peer_gone(); };
    broken = false;
    booked = 0;
    const int status = decoder->grab(
        wanted, [this](long long bytes, int threads) { return cost_gate(bytes, threads); }, picture);
    // What a grab of this size needs stays for the next one; more does not.
    constexpr long long ROOM = 64LL << 20;
    WorkerBounds::give_back_beyond((unsigned long long)(booked + ROOM));
    // A program that gave up on the grab, or ended, has nobody to answer.
    if (broken || connection.peer_gone())
        return Served::Broken;
    return answer(status) ? Served::Answered : Served::Broken;
}

// COST, then the program's GO; a grab beyond the worker's memory bound is
// refused before it is booked.
bool GrabServer::cost_gate(long long bytes, int threads)
{
    if (bytes < 0 || (unsigned long long)bytes > REELDECK_WORKER_LARGEST_GRAB_BYTES)
        return false;
    reeldeck_worker_cost cost{};
    cost.bytes = bytes;
    cost.threads = threads;
    booked = bytes;
    if (!connection.send(REELDECK_WORKER_COST, &cost, sizeof cost)) {
        broken = true;
        return false;
    }
    // The program books our cost when it asks for GO and gives back the
    // booking of the buffers the last grab left us: a GO that does not come
    // at once means we wait for room, and those buffers would stay resident
    // unbooked all that time. They go back; this grab then maps its own.
    constexpr int GO_AT_ONCE_MS = 10;
    if (!connection.readable_within(GO_AT_ONCE_MS))
        WorkerBounds::give_back_beyond(0);
    const WorkerConnection::Received received = connection.receive(message, 0);
    if (received != WorkerConnection::Received::Message || message.kind != REELDECK_WORKER_GO
        || message.descriptor >= 0) {
        if (message.descriptor >= 0)
            HandedVideo dropped(message.descriptor);
        message.descriptor = -1;
        broken = true;
        return false;
    }
    return true;
}

bool GrabServer::answer(int status)
{
    reeldeck_worker_result result{};
    result.status = status;
    if (status != REELDECK_WORKER_OK)
        return connection.send(REELDECK_WORKER_RESULT, &result, sizeof result);
    result.width = picture.width;
    result.height = picture.height;
    result.bytes_per_line = picture.bytes_per_line();
    const size_t rows = size_t(result.bytes_per_line) * size_t(result.height);
    if (rows == 0 || rows > picture.rows.size())
        return answer(REELDECK_WORKER_ERROR);
    return connection.send(REELDECK_WORKER_RESULT, &result, sizeof result, picture.rows.data(), rows);
}
