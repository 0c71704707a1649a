/*
 * Starts a worker program joined to this process by a Unix socket and plays the requesting side of
 * its protocol, in which a message is a fixed header and a body of the length it names. start
 * comes first, then hello, since the greeting would otherwise be read as the answer to a grab. A
 * grab sends the video's descriptor, answers the worker's cost with a go and reads the result. The
 * methods share the socket and the child's process id; once the child has been waited for, its
 * stored end is used instead of the id.
 */
#include "worker_client.h"

#include "worker_protocol.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn, so the worker inherits the variables that a test has set.
extern char **environ;

WorkerClient::WorkerClient(const QString &program, qint64 budget) : program(program), budget(budget) {}

WorkerClient::~WorkerClient()
{
    if (socket >= 0)
        ::close(socket);
    // A child already waited for is left alone, since its id may belong to another process by now.
    // Otherwise the wait after the kill keeps it from staying behind as a zombie.
    if (child > 0 && !reaped) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

// The worker finds its end of the socket as descriptor 0. A negative extra_fd means that no
// further descriptor is passed on.
bool WorkerClient::start(int extra_fd)
{
    int ends[2];
    // Close-on-exec keeps both original descriptors out of the worker; the copy that dup2 makes at
    // 0 does not have the flag. If the worker held this process's end as well, it would not see
    // the connection close.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Without close-on-exec the descriptor stays open in the worker under the same number.
    if (extra_fd >= 0)
        ::fcntl(extra_fd, F_SETFD, 0);
    // The argument array points into these two, so they have to last until posix_spawn returns.
    const QByteArray path = QFile::encodeName(program);
    const QByteArray argument = "--budget=" + QByteArray::number(budget);
    char *arguments[] = {const_cast<char *>(path.constData()), const_cast<char *>(argument.constData()), nullptr};
    const int spawned = ::posix_spawn(&child, path.constData(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
        ::close(ends[0]);
        // After a failed spawn the id has no defined value; -1 keeps the destructor and
        // wait_for_end from acting on it.
        child = -1;
        return false;
    }
    // The worker's end is closed here by now, so when the worker goes, this end reads an end of
    // stream.
    socket = ends[0];
    return true;
}

// Loops because a stream may split a message anywhere: a body of 100 bytes may arrive as 60 and
// then 40. The timer covers all the rounds together.
WorkerClient::Read WorkerClient::read_exactly(void *into, size_t length, qint64 deadline)
{
    auto *at = static_cast<char *>(into);
    size_t done = 0;
    const QDeadlineTimer timer(deadline);
    while (done < length) {
        pollfd wanted{socket, POLLIN, 0};
        // Kept from going below zero, which poll takes as waiting without end. At zero it still
        // reports bytes that have already arrived.
        const int ready = ::poll(&wanted, 1, int(std::max<qint64>(timer.remainingTime(), 0)));
        if (ready == 0)
            return Read::Timeout;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Read::Closed;
        }
        const ssize_t got = ::recv(socket, at + done, length - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means that the worker closed its end; an error is treated the same.
        if (got <= 0)
            return Read::Closed;
        done += size_t(got);
    }
    return Read::Ok;
}

WorkerClient::Read WorkerClient::read_message(quint32 *kind, QByteArray *body, qint64 deadline)
{
    reeldeck_worker_header header;
    const Read read = read_exactly(&header, sizeof header, deadline);
    if (read != Read::Ok)
        return read;
    // Checked before the body is resized, so a wrong length cannot ask for a huge buffer.
    if (header.length > REELDECK_WORKER_MAX_BODY)
        return Read::Closed;
    *kind = header.kind;
    body->resize(qsizetype(header.length));
    return header.length ? read_exactly(body->data(), header.length, deadline) : Read::Ok;
}

// received is set only for a greeting of the right kind and exact size, so a test can tell silence
// from an answer.
WorkerClient::Hello WorkerClient::hello(int timeout_ms)
{
    Hello hello;
    quint32 kind = 0;
    QByteArray body;
    if (read_message(&kind, &body, timeout_ms) != Read::Ok || kind != REELDECK_WORKER_HELLO
        || body.size() != qsizetype(sizeof(reeldeck_worker_hello)))
        return hello;
    reeldeck_worker_hello said;
    std::memcpy(&said, body.constData(), sizeof said);
    hello.received = true;
    hello.protocol_version = said.protocol_version;
    hello.decoder = said.decoder;
    hello.cores = said.cores;
    return hello;
}

// The descriptors travel beside the bytes in a control message. The system gives the receiver its
// own copies, so the caller may close its own once this returns.
bool WorkerClient::send_raw(const QByteArray &bytes, const QList<int> &fds)
{
    iovec piece{const_cast<char *>(bytes.constData()), size_t(bytes.size())};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    QByteArray control;
    if (!fds.isEmpty()) {
        // The buffer needs CMSG_SPACE, which includes padding, and the header's length CMSG_LEN,
        // which does not: 24 and 20 bytes for one descriptor on a 64-bit system.
        control.resize(qsizetype(CMSG_SPACE(sizeof(int) * size_t(fds.size()))));
        control.fill('\0');
        message.msg_control = control.data();
        message.msg_controllen = size_t(control.size());
        cmsghdr *part = CMSG_FIRSTHDR(&message);
        part->cmsg_level = SOL_SOCKET;
        part->cmsg_type = SCM_RIGHTS;
        part->cmsg_len = CMSG_LEN(sizeof(int) * size_t(fds.size()));
        std::memcpy(CMSG_DATA(part), fds.constData(), sizeof(int) * size_t(fds.size()));
    }
    // MSG_NOSIGNAL makes a send to a worker that has gone fail here instead of ending the test
    // process with SIGPIPE. A partial send counts as a failure.
    return ::sendmsg(socket, &message, MSG_NOSIGNAL) == ssize_t(bytes.size());
}

void WorkerClient::close_connection()
{
    if (socket >= 0)
        ::close(socket);
    socket = -1;
}

WorkerClient::Outcome WorkerClient::grab(const QString &path, double second, QSize max, int deadline_ms)
{
    // O_NONBLOCK keeps the open from hanging on a pipe that nobody writes to.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Outcome();
    // Only the last part is sent, "a.mp4" for "/videos/a.mp4". Without a slash lastIndexOf gives
    // -1 and the whole path is kept.
    const QByteArray name = QFile::encodeName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    Outcome outcome = grab_fd(fd, name, second, max, deadline_ms);
    ::close(fd);
    return outcome;
}

WorkerClient::Outcome WorkerClient::ended(Outcome outcome, Read read)
{
    if (read == Read::Timeout) {
        // Read before the kill, since an ended process no longer lists its memory.
        outcome.peak_resident_kb = status_kb("VmHWM");
        outcome.end = Outcome::End::Deadline;
        ::kill(child, SIGKILL);
        wait_for_end();
    } else {
        // A signal gives a negative value, so a crash with signal 11 (-11) is Died and an exit
        // with status 3 is Broken.
        outcome.end = wait_for_end() < 0 ? Outcome::End::Died : Outcome::End::Broken;
    }
    return outcome;
}

WorkerClient::Outcome WorkerClient::grab_fd(int fd, const QByteArray &name, double second, QSize max,
                                            int deadline_ms)
{
    Outcome outcome;
    reeldeck_worker_grab grab{};
    grab.second = second;
    grab.max_width = max.width();
    grab.max_height = max.height();
    grab.name_length = quint32(name.size());
    grab.flags = fresh ? REELDECK_WORKER_GRAB_FRESH : 0;
    reeldeck_worker_header header{REELDECK_WORKER_GRAB, quint32(sizeof grab + size_t(name.size()))};
    QByteArray bytes(reinterpret_cast<const char *>(&header), sizeof header);
    bytes += QByteArray(reinterpret_cast<const char *>(&grab), sizeof grab) + name;
    if (!send_raw(bytes, {fd}))
        return ended(outcome, Read::Closed);
    // One limit for the whole exchange: the cost, any time the go is held back, and the result.
    const QDeadlineTimer deadline(deadline_ms);
    quint32 kind = 0;
    QByteArray body;
    Read read = read_message(&kind, &body, deadline.remainingTime());
    // A worker may also answer with a result at once; the block is then skipped and that message
    // is judged below.
    if (read == Read::Ok && kind == REELDECK_WORKER_COST && body.size() == qsizetype(sizeof(reeldeck_worker_cost))) {
        reeldeck_worker_cost cost;
        std::memcpy(&cost, body.constData(), sizeof cost);
        outcome.costed = true;
        outcome.cost = cost.bytes;
        outcome.threads = cost.threads;
        // While the go is held back the worker's resident memory is read, which shows what it uses
        // before it is allowed to continue.
        if (go_held_ms > 0) {
            QThread::msleep(go_held_ms);
            outcome.resident_before_go_kb = status_kb("VmRSS");
        }
        const reeldeck_worker_header go{REELDECK_WORKER_GO, 0};
        if (!send_raw(QByteArray(reinterpret_cast<const char *>(&go), sizeof go)))
            return ended(outcome, Read::Closed);
        read = read_message(&kind, &body, deadline.remainingTime());
    }
    if (read != Read::Ok)
        return ended(outcome, read);
    if (kind != REELDECK_WORKER_RESULT || body.size() < qsizetype(sizeof(reeldeck_worker_result)))
        return outcome;
    reeldeck_worker_result result;
    std::memcpy(&result, body.constData(), sizeof result);
    outcome.end = Outcome::End::Result;
    outcome.status = result.status;
    outcome.peak_resident_kb = status_kb("VmHWM");
    if (result.status == REELDECK_WORKER_OK) {
        // Worked out in 64 bits, since the product of two ints may not fit in one. A 2 × 1 picture
        // with 6 bytes per line needs 6 bytes after the result.
        const qint64 rows = qint64(result.bytes_per_line) * result.height;
        // Sizes that do not agree leave the picture null, though the end is still Result.
        if (result.width <= 0 || result.height <= 0 || result.bytes_per_line < 3 * result.width
            || body.size() != qsizetype(sizeof result) + rows)
            return outcome;
        QImage image(reinterpret_cast<const uchar *>(body.constData()) + sizeof result, result.width, result.height,
                     result.bytes_per_line, QImage::Format_RGB888);
        // The image only points into body, which goes when this returns; the copy owns its pixels.
        outcome.picture = image.copy();
    }
    return outcome;
}

// Stops once the go is sent and leaves the result unread, so the caller has a worker in the middle
// of its task.
bool WorkerClient::begin_grab(int fd, const QByteArray &name, QSize max, int deadline_ms)
{
    reeldeck_worker_grab grab{};
    grab.second = 3.0;
    grab.max_width = max.width();
    grab.max_height = max.height();
    grab.name_length = quint32(name.size());
    const reeldeck_worker_header header{REELDECK_WORKER_GRAB, quint32(sizeof grab + size_t(name.size()))};
    const QByteArray bytes = QByteArray(reinterpret_cast<const char *>(&header), sizeof header)
                             + QByteArray(reinterpret_cast<const char *>(&grab), sizeof grab) + name;
    quint32 kind = 0;
    QByteArray body;
    if (!send_raw(bytes, {fd}) || read_message(&kind, &body, deadline_ms) != Read::Ok
        || kind != REELDECK_WORKER_COST)
        return false;
    const reeldeck_worker_header go{REELDECK_WORKER_GO, 0};
    return send_raw(QByteArray(reinterpret_cast<const char *>(&go), sizeof go));
}

// Gives the exit status, or the signal's number negated. INT_MIN means that there was no child or
// that it had to be killed at the deadline, which differs from -9 for a SIGKILL sent by something
// else.
int WorkerClient::wait_for_end(int timeout_ms)
{
    if (child <= 0)
        return INT_MIN;
    if (reaped)
        return end_status;
    const QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        int status = 0;
        // WNOHANG returns at once, so the deadline can be checked between tries 5 ms apart.
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            reaped = true;
            end_status = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
            return end_status;
        }
        if (deadline.hasExpired()) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            reaped = true;
            end_status = INT_MIN;
            return end_status;
        }
        ::usleep(5000);
    }
}

qint64 WorkerClient::status_kb(const char *field) const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(child));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    // A line such as "VmHWM:   12345 kB" gives 12345. The colon in the prefix keeps a longer field
    // name from matching.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
