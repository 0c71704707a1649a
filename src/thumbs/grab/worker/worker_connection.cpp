/*
 * Frames messages on the link to the program: a header with a kind and a body length, then that
 * many bytes. receive() reads the header, checks its length and only then reads the body; send()
 * writes in the same order. Both rest on read_exactly() and write_all(), which loop until the full
 * length has passed or the peer fails. After Broken or a failed send the stream may stand inside a
 * message, so no further message can be framed on it.
 */
#include "worker_connection.h"

#include "worker_protocol.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

WorkerConnection::WorkerConnection()
{
#if defined(_WIN32)
    input = GetStdHandle(STD_INPUT_HANDLE);
    output = GetStdHandle(STD_OUTPUT_HANDLE);
#else
    // Descriptor 0 serves both directions. It is borrowed from the process and not closed with
    // this object.
    socket = 0;
#endif
}

bool WorkerConnection::usable() const
{
#if defined(_WIN32)
    // GetStdHandle gives null where there is no handle and INVALID_HANDLE_VALUE on failure, so
    // both are tested.
    return input && input != INVALID_HANDLE_VALUE && output && output != INVALID_HANDLE_VALUE
           && GetFileType(input) == FILE_TYPE_PIPE && GetFileType(output) == FILE_TYPE_PIPE;
#else
    // A Unix stream socket: descriptors travel only on those.
    struct stat status;
    int type = 0, domain = 0;
    socklen_t length = sizeof type;
    socklen_t domain_length = sizeof domain;
    return ::fstat(socket, &status) == 0 && S_ISSOCK(status.st_mode)
           && ::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM
           && ::getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &domain, &domain_length) == 0 && domain == AF_UNIX;
#endif
}

WorkerConnection::Received WorkerConnection::receive(Message &message, size_t max_body)
{
    // Reset first, so a failed read leaves no kind from the last message. The old descriptor is
    // overwritten, not closed: the caller must have closed it by now.
    message.kind = 0;
    message.descriptor = -1;
    reeldeck_worker_header header;
    bool nothing_read = false;
    // Closed needs an end before the first header byte; an end after three bytes of it is Broken.
    // A descriptor that had already arrived stays in message, for the caller to close even then.
    if (!read_exactly(&header, sizeof header, &message.descriptor, &nothing_read))
        return nothing_read && message.descriptor < 0 ? Received::Closed : Received::Broken;
    // Checked before the resize below, so an announced length cannot make the worker allocate
    // beyond the caller's limit.
    if (header.length > max_body || header.length > REELDECK_WORKER_MAX_BODY)
        return Received::Broken;
    message.kind = header.kind;
    message.body.resize(header.length);
    // The null descriptor means none is awaited with the body: one that arrives here is closed and
    // breaks the message.
    if (header.length > 0 && !read_exactly(message.body.data(), header.length, nullptr, &nothing_read))
        return Received::Broken;
    return Received::Message;
}

bool WorkerConnection::readable_within(int milliseconds)
{
#if defined(_WIN32)
    const ULONGLONG until = GetTickCount64() + ULONGLONG(milliseconds);
    for (;;) {
        DWORD available = 0;
        // A failed look counts as readable, so the caller goes on to receive(), which meets the
        // end itself. Zero milliseconds still gives one look.
        if (!PeekNamedPipe(static_cast<HANDLE>(input), nullptr, 0, nullptr, &available, nullptr) || available > 0)
            return true;
        if (GetTickCount64() >= until)
            return false;
        Sleep(1);
    }
#else
    pollfd look{socket, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&look, 1, milliseconds);
        // Only 0, the timeout, means nothing to read. An error other than EINTR answers true and
        // is left for receive() to report.
        if (ready >= 0 || errno != EINTR)
            return ready != 0;
    }
#endif
}

bool WorkerConnection::peer_gone()
{
    if (gone)
        return true;
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    // Between looks the answer is false without a system call: after a look at 1000 ms, calls up
    // to 1049 return here. Once gone is set it stays set.
    if (now < next_look_ms)
        return false;
    next_look_ms = now + 50;
#if defined(_WIN32)
    // A pipe whose writer has gone reports a broken pipe on a look ahead.
    DWORD available = 0;
    gone = !PeekNamedPipe(static_cast<HANDLE>(input), nullptr, 0, nullptr, &available, nullptr)
           && GetLastError() == ERROR_BROKEN_PIPE;
#else
    // POLLIN would also fire for a waiting message; POLLRDHUP fires only when the peer has shut
    // its sending side. POLLHUP and POLLERR are reported without being asked for.
    pollfd look{socket, POLLRDHUP, 0};
    gone = ::poll(&look, 1, 0) > 0 && (look.revents & (POLLRDHUP | POLLHUP | POLLERR));
#endif
    return gone;
}

bool WorkerConnection::send(uint32_t kind, const void *head, size_t head_length, const void *rest,
                            size_t rest_length)
{
    // Bounds the sum before it is narrowed to the header's 32-bit length.
    if (head_length + rest_length > REELDECK_WORKER_MAX_BODY)
        return false;
    reeldeck_worker_header header;
    header.kind = kind;
    header.length = uint32_t(head_length + rest_length);
    // The first failed write stops the rest, and an empty part is skipped, so its pointer may be
    // null.
    return write_all(&header, sizeof header) && (head_length == 0 || write_all(head, head_length))
           && (rest_length == 0 || write_all(rest, rest_length));
}

#if defined(_WIN32)

bool WorkerConnection::read_exactly(void *into, size_t length, int *descriptor, bool *nothing_read)
{
    (void)descriptor;
    auto *at = static_cast<unsigned char *>(into);
    size_t done = 0;
    *nothing_read = true;
    // A pipe may hand over less than asked: 10 bytes can come as 4 and then 6, so the loop reads
    // on from done.
    while (done < length) {
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(input), at + done, DWORD(length - done), &got, nullptr) || got == 0)
            return false;
        done += got;
        *nothing_read = false;
    }
    return true;
}

bool WorkerConnection::write_all(const void *from, size_t length)
{
    const auto *at = static_cast<const unsigned char *>(from);
    size_t done = 0;
    while (done < length) {
        DWORD put = 0;
        if (!WriteFile(static_cast<HANDLE>(output), at + done, DWORD(length - done), &put, nullptr) || put == 0)
            return false;
        done += put;
    }
    return true;
}

#else

namespace {

// Room for more descriptors than a message may bring, so that extra ones
// arrive (to be closed) rather than being cut off unseen.
constexpr size_t MOST_DESCRIPTORS = 8;

} // namespace

// The descriptor comes with the first bytes of the message it rides on; a
// second one, one where none is awaited, or one cut short is a broken peer.
bool WorkerConnection::read_exactly(void *into, size_t length, int *descriptor, bool *nothing_read)
{
    auto *at = static_cast<unsigned char *>(into);
    size_t done = 0;
    *nothing_read = true;
    while (done < length) {
        // Covers only what is still missing: with 3 of 8 bytes in, the last 5. The control buffer
        // is set up anew each round because recvmsg overwrites its length.
        iovec piece{at + done, length - done};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * MOST_DESCRIPTORS)];
        msghdr header{};
        header.msg_iov = &piece;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0)
            *nothing_read = false;
        // Noted rather than returned at once: descriptors that came along must first be stored or
        // closed, or they would leak.
        bool broken = got <= 0 || (header.msg_flags & MSG_CTRUNC);
        for (cmsghdr *part = CMSG_FIRSTHDR(&header); part; part = CMSG_NXTHDR(&header, part)) {
            if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS)
                continue;
            // cmsg_len includes the control header; without it, two descriptors leave 8 bytes, so
            // count is 2 and both are closed.
            const size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(part) + i * sizeof(int), sizeof(int));
                // One, and only where one is awaited; any other is closed unused.
                if (count == 1 && descriptor && *descriptor < 0) {
                    *descriptor = received;
                } else {
                    ::close(received);
                    broken = true;
                }
            }
        }
        if (broken)
            return false;
        done += size_t(got);
    }
    return true;
}

bool WorkerConnection::write_all(const void *from, size_t length)
{
    const auto *at = static_cast<const unsigned char *>(from);
    size_t done = 0;
    while (done < length) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE. A short send
        // is continued from done.
        const ssize_t put = ::send(socket, at + done, length - done, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += size_t(put);
    }
    return true;
}

#endif
