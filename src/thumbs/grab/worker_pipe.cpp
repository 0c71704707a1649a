#include "worker_pipe.h"

#include <QRandomGenerator>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// How often a wait looks at the caller's stop, as on Linux.
constexpr std::chrono::milliseconds STOP_POLL(25);

// Room for the largest message's header and a good part of a picture.
constexpr unsigned long BUFFER_BYTES = 256 * 1024;

} // namespace

WorkerPipe::~WorkerPipe()
{
    close();
}

void WorkerPipe::close()
{
#ifdef Q_OS_WIN
    if (pipe)
        CloseHandle(static_cast<HANDLE>(pipe));
    if (event)
        CloseHandle(static_cast<HANDLE>(event));
#endif
    pipe = nullptr;
    event = nullptr;
}

bool WorkerPipe::make(Direction direction, void **theirs)
{
    *theirs = nullptr;
#ifdef Q_OS_WIN
    close();
    // Anonymous pipes cannot be overlapped: a named one, of one instance,
    // local only, under a name nobody can guess, connected at once.
    static std::atomic<unsigned> made{0};
    const QString name = QStringLiteral("\\\\.\\pipe\\reeldeck-worker-%1-%2-%3")
                             .arg(GetCurrentProcessId())
                             .arg(++made)
                             .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    const std::wstring wide = name.toStdWString();
    const bool outbound = direction == Direction::ToWorker;
    HANDLE ours = CreateNamedPipeW(wide.c_str(),
                                   (outbound ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED
                                       | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   BUFFER_BYTES, BUFFER_BYTES, 0, nullptr);
    if (ours == INVALID_HANDLE_VALUE)
        return false;
    // The worker's end reads what we write, or writes what we read; it
    // needs FILE_READ_ATTRIBUTES besides, to look ahead on its input.
    HANDLE other = CreateFileW(wide.c_str(), outbound ? GENERIC_READ : (GENERIC_WRITE | FILE_READ_ATTRIBUTES), 0,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (other == INVALID_HANDLE_VALUE) {
        CloseHandle(ours);
        return false;
    }
    // Our end is connected now: a client that came first would have taken
    // the one instance and made the open above fail.
    HANDLE signal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!signal) {
        CloseHandle(other);
        CloseHandle(ours);
        return false;
    }
    pipe = ours;
    event = signal;
    *theirs = other;
    return true;
#else
    Q_UNUSED(direction);
    return false;
#endif
}

WorkerPipe::Io WorkerPipe::read(void *buffer, size_t length, Clock::time_point deadline,
                                const std::function<bool()> &stop)
{
    return transfer(true, buffer, length, deadline, stop);
}

WorkerPipe::Io WorkerPipe::write(const void *buffer, size_t length, Clock::time_point deadline,
                                 const std::function<bool()> &stop)
{
    return transfer(false, const_cast<void *>(buffer), length, deadline, stop);
}

WorkerPipe::Io WorkerPipe::transfer(bool reading, void *buffer, size_t length, Clock::time_point deadline,
                                    const std::function<bool()> &stop)
{
#ifdef Q_OS_WIN
    if (!pipe)
        return Io::Broken;
    const auto gone = [](DWORD error) {
        return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED
                   ? Io::Closed
                   : Io::Broken;
    };
    auto *at = static_cast<char *>(buffer);
    while (length > 0) {
        if (stop && stop())
            return Io::Stopped;
        if (Clock::now() >= deadline)
            return Io::TimedOut;
        OVERLAPPED pending{};
        pending.hEvent = static_cast<HANDLE>(event);
        ResetEvent(pending.hEvent);
        const DWORD piece = DWORD(std::min<size_t>(length, 1u << 20));
        const BOOL begun = reading ? ReadFile(static_cast<HANDLE>(pipe), at, piece, nullptr, &pending)
                                   : WriteFile(static_cast<HANDLE>(pipe), at, piece, nullptr, &pending);
        if (!begun && GetLastError() != ERROR_IO_PENDING)
            return gone(GetLastError());
        Io waited = Io::Ok;
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (stop && stop()) {
                waited = Io::Stopped;
                break;
            }
            if (now >= deadline) {
                waited = Io::TimedOut;
                break;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            const DWORD wait = WaitForSingleObject(pending.hEvent, DWORD(std::min(left, STOP_POLL).count()));
            if (wait == WAIT_OBJECT_0)
                break;
            if (watcher)
                watcher();
            if (wait != WAIT_TIMEOUT) {
                waited = Io::Broken;
                break;
            }
        }
        DWORD done = 0;
        if (waited != Io::Ok) {
            // The buffer must not be written into once we have returned.
            CancelIoEx(static_cast<HANDLE>(pipe), &pending);
            GetOverlappedResult(static_cast<HANDLE>(pipe), &pending, &done, TRUE);
            return waited;
        }
        if (!GetOverlappedResult(static_cast<HANDLE>(pipe), &pending, &done, FALSE))
            return gone(GetLastError());
        if (done == 0)
            return Io::Closed;
        at += done;
        length -= done;
    }
    return Io::Ok;
#else
    Q_UNUSED(reading);
    Q_UNUSED(buffer);
    Q_UNUSED(length);
    Q_UNUSED(deadline);
    Q_UNUSED(stop);
    return Io::Broken;
#endif
}

bool WorkerPipe::has_input()
{
#ifdef Q_OS_WIN
    DWORD available = 0;
    if (!pipe || !PeekNamedPipe(static_cast<HANDLE>(pipe), nullptr, 0, nullptr, &available, nullptr))
        return true; // a hang-up counts as input, as poll() says POLLHUP
    return available > 0;
#else
    return true;
#endif
}
