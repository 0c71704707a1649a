/*
 * Moves whole messages, a header and then an optional body, between the program and one decoding
 * worker. On Unix, sending and receiving loop over transfers that don't block and go back to
 * wait_for() while bytes are missing; on Windows they hand the work to the worker's pipes and
 * translate the answer. A call that ends in anything but Ok may have moved part of a message, and
 * the count is not reported, so the stream has lost its message boundary and can't carry another
 * message.
 */
#include "worker_channel.h"

#include "worker_protocol.h"

#ifdef Q_OS_WIN
#include "windows_worker.h"
#include "worker_launcher.h"
#endif

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// How often a wait looks at the caller's stop: prompt enough for a quit,
// rare enough that a pool of waiting grabs costs nothing.
constexpr std::chrono::milliseconds STOP_POLL(25);

#ifdef Q_OS_WIN
// There is no default case, so a compiler can warn when WorkerPipe::Io gains a value; until it is
// listed here, such a value comes out as Broken.
WorkerChannel::Io from_pipe(WorkerPipe::Io io)
{
    switch (io) {
    case WorkerPipe::Io::Ok:
        return WorkerChannel::Io::Ok;
    case WorkerPipe::Io::Closed:
        return WorkerChannel::Io::Closed;
    case WorkerPipe::Io::TimedOut:
        return WorkerChannel::Io::TimedOut;
    case WorkerPipe::Io::Stopped:
        return WorkerChannel::Io::Stopped;
    case WorkerPipe::Io::Broken:
        break;
    }
    return WorkerChannel::Io::Broken;
}
#endif

} // namespace

WorkerChannel::WorkerChannel(intptr_t socket) : socket(socket)
{
#ifdef Q_OS_WIN
    // Null when the number is not, or no longer, registered with the launcher; sending and
    // receiving then answer Broken.
    windows = WorkerLauncher::windows_worker(socket);
#endif
}

WorkerChannel::~WorkerChannel()
{
#ifdef Q_OS_UNIX
    if (socket >= 0)
        ::close(int(socket));
#endif
}

// The stop is looked at first and the deadline second, both before the socket, so a passed
// deadline gives TimedOut even when data is ready. An empty stop function is allowed and means the
// deadline alone ends the wait.
WorkerChannel::Io WorkerChannel::wait_for(Direction direction, Clock::time_point deadline,
                                                const std::function<bool()> &stop)
{
#ifdef Q_OS_UNIX
    for (;;) {
        if (stop && stop())
            return Io::Stopped;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return Io::TimedOut;
        // Rounded up, because 0.4 ms cut down to 0 would make poll return at once and the loop
        // spin until the deadline. With 40 ms left, the first poll waits at most 25 ms and the
        // next about 15.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pollfd one{int(socket), short(direction == Direction::In ? POLLIN : POLLOUT), 0};
        const int ready = ::poll(&one, 1, int(std::min(left, STOP_POLL).count()));
        if (ready > 0)
            return Io::Ok; // errors and hang-ups show in the call that follows
        if (ready < 0 && errno != EINTR)
            return Io::Broken;
    }
#else
    Q_UNUSED(direction);
    Q_UNUSED(deadline);
    Q_UNUSED(stop);
    return Io::Broken;
#endif
}

WorkerChannel::Io WorkerChannel::send(uint32_t kind, const void *body, uint32_t length,
                                            Clock::time_point deadline, const std::function<bool()> &stop,
                                            int attached)
{
#ifdef Q_OS_UNIX
    const reeldeck_worker_header header{kind, length};
    const char *parts[2] = {reinterpret_cast<const char *>(&header), static_cast<const char *>(body)};
    // A null body adds no bytes, yet the header still announces length, so a caller without a body
    // has to pass 0.
    size_t left[2] = {sizeof header, body ? length : 0};
    bool descriptor_sent = attached < 0;
    while (left[0] + left[1] > 0) {
        if (const Io ready = wait_for(Direction::Out, deadline, stop); ready != Io::Ok)
            return ready;
        iovec pieces[2];
        int count = 0;
        for (int i = 0; i < 2; ++i) {
            if (left[i] > 0)
                pieces[count++] = {const_cast<char *>(parts[i]), left[i]};
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = size_t(count);
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (!descriptor_sent) {
            // The descriptor rides on the message's first byte.
            std::memset(control, 0, sizeof control);
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr *rights = CMSG_FIRSTHDR(&message);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(rights), &attached, sizeof(int));
        }
        // No SIGPIPE from a worker that has gone: the error says so instead.
        const ssize_t sent = ::sendmsg(int(socket), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            // Nothing was taken, so descriptor_sent stays as it was and the next round attaches a
            // pending descriptor again.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return errno == EPIPE || errno == ECONNRESET ? Io::Closed : Io::Broken;
        }
        descriptor_sent = true;
        // The kernel may take less than offered. With an 8-byte header, a 100-byte body and 50
        // bytes sent, the header uses up 8 and the body 42, which leaves 58 body bytes for the
        // next round.
        size_t done = size_t(sent);
        for (int i = 0; i < 2 && done > 0; ++i) {
            const size_t taken = std::min(done, left[i]);
            parts[i] += taken;
            left[i] -= taken;
            done -= taken;
        }
    }
    return Io::Ok;
#else // Windows
    // The video's handle was duplicated into the worker and rides in the body.
    Q_UNUSED(attached);
    if (!windows)
        return Io::Broken;
    const reeldeck_worker_header header{kind, length};
    Io io = from_pipe(windows->to_worker().write(&header, sizeof header, deadline, stop));
    if (io == Io::Ok && body && length > 0)
        io = from_pipe(windows->to_worker().write(body, length, deadline, stop));
    return io;
#endif
}

// A length of 0 is Ok at once, without a look at the stop or the deadline.
WorkerChannel::Io WorkerChannel::receive_exact(void *buffer, size_t length, Clock::time_point deadline,
                                                     const std::function<bool()> &stop)
{
#ifdef Q_OS_UNIX
    char *into = static_cast<char *>(buffer);
    while (length > 0) {
        if (const Io ready = wait_for(Direction::In, deadline, stop); ready != Io::Ok)
            return ready;
        // A plain receive: a descriptor the worker might attach is dropped
        // by the kernel rather than landing in our table.
        const ssize_t got = ::recv(int(socket), into, length, MSG_DONTWAIT);
        // Length is above 0 inside the loop, so a result of 0 can only mean that the worker closed
        // its side.
        if (got == 0)
            return Io::Closed;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return errno == ECONNRESET ? Io::Closed : Io::Broken;
        }
        into += got;
        length -= size_t(got);
    }
    return Io::Ok;
#else // Windows
    if (!windows)
        return Io::Broken;
    return from_pipe(windows->from_worker().read(buffer, length, deadline, stop));
#endif
}

WorkerChannel::Io WorkerChannel::receive_header(reeldeck_worker_header *header, Clock::time_point deadline,
                                                      const std::function<bool()> &stop)
{
    // The struct arrives as raw bytes, so both ends must be built with the same layout.
    return receive_exact(header, sizeof *header, deadline, stop);
}

bool WorkerChannel::has_input()
{
#ifdef Q_OS_UNIX
    pollfd one{int(socket), POLLIN, 0};
    // A poll error (-1) counts as input too: the receive that follows then reports what is wrong.
    return ::poll(&one, 1, 0) != 0;
#else // Windows
    return !windows || windows->from_worker().has_input();
#endif
}
