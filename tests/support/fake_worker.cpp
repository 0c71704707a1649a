// A stand-in for the decoding worker that speaks its protocol and misbehaves on request: tests of the program's side. Single-threaded, Linux.
//
// What it does with a request is written in the video it is handed: its
// first word (an unknown word: "ok"), a cost in MiB after it for "ok" and
// how long it decodes.
//   ok [MiB [ms]] COST, then after GO (and 100 ms, or ms) a picture of a 16:9
//                frame fitted to the box
//   unreadable   RESULT UNREADABLE at once
//   die-open     ends before its cost;  die-decode  ends after GO
//   hang-open    never sends its cost;  hang-decode never answers GO
//   oversized    a RESULT longer than any body may be
//   wrong-size   a picture larger than the box
//   short        a picture cut short, then the connection ends
//   early        a picture with no COST and no GO
// FAKE_WORKER_HELLO=none says it has no decoder; =version, another
// protocol version. FAKE_WORKER_LOG names a file that gets a line per
// event: "start <pid> fds=<open descriptors> oom=<adj> data=<RLIMIT_DATA>
// args=<argument>", "grab <pid> <name>" (then "fresh" where the request
// asks for the kept buffers to go first), "go <pid>", "end <pid>".
#include "worker_protocol.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int CONNECTION = 0;

void log_line(const std::string &line)
{
    const char *path = std::getenv("FAKE_WORKER_LOG");
    if (!path || !*path)
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string whole = line + "\n";
    (void)!::write(fd, whole.data(), whole.size());
    ::close(fd);
}

std::string pid_text()
{
    return std::to_string(::getpid());
}

bool write_all(const void *data, size_t length)
{
    const char *from = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t done = ::send(CONNECTION, from, length, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        from += done;
        length -= size_t(done);
    }
    return true;
}

bool read_all(void *data, size_t length, int *descriptor = nullptr)
{
    char *into = static_cast<char *>(data);
    while (length > 0) {
        iovec piece{into, length};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(CONNECTION, &message, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && descriptor)
                std::memcpy(descriptor, CMSG_DATA(c), sizeof(int));
        }
        into += got;
        length -= size_t(got);
    }
    return true;
}

bool send_message(uint32_t kind, const void *body, uint32_t length)
{
    const reeldeck_worker_header header{kind, length};
    return write_all(&header, sizeof header) && (length == 0 || write_all(body, length));
}

bool send_status(int32_t status)
{
    const reeldeck_worker_result result{status, 0, 0, 0};
    return send_message(REELDECK_WORKER_RESULT, &result, sizeof result);
}

std::string open_descriptors()
{
    std::string list;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return "?";
    std::vector<int> fds;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(dir))
            fds.push_back(std::atoi(entry->d_name));
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds)
        list += (list.empty() ? "" : ",") + std::to_string(fd);
    return list;
}

std::string file_text(const char *path)
{
    char buffer[64] = {};
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "?";
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    std::string text(buffer, size_t(std::max<ssize_t>(got, 0)));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The box's fit of a 16:9 frame, rounded as a scaled image rounds.
void fitted(int max_width, int max_height, int *width, int *height)
{
    if (max_width * 9 <= max_height * 16) {
        *width = max_width;
        *height = std::max(1, int((max_width * 9LL + 8) / 16));
    } else {
        *height = max_height;
        *width = std::max(1, int((max_height * 16LL + 4) / 9));
    }
}

[[noreturn]] void hang()
{
    for (;;)
        ::pause();
}

bool serve_one()
{
    reeldeck_worker_header header{};
    int video = -1;
    if (!read_all(&header, sizeof header, &video))
        return false;
    if (header.kind != REELDECK_WORKER_GRAB || header.length < sizeof(reeldeck_worker_grab)
        || header.length > sizeof(reeldeck_worker_grab) + REELDECK_WORKER_MAX_NAME)
        std::exit(3);
    std::vector<char> body(header.length);
    if (!read_all(body.data(), body.size(), &video))
        return false;
    reeldeck_worker_grab request{};
    std::memcpy(&request, body.data(), sizeof request);
    const std::string name(body.data() + sizeof request, body.size() - sizeof request);
    log_line("grab " + pid_text() + " " + name + (request.flags & REELDECK_WORKER_GRAB_FRESH ? " fresh" : ""));

    char text[64] = {};
    if (video >= 0) {
        (void)!::pread(video, text, sizeof text - 1, 0);
        ::close(video);
    }
    char word[32] = {};
    int cost_mib = 1;
    int decode_ms = 100;
    std::sscanf(text, "%31s %d %d", word, &cost_mib, &decode_ms);
    const std::string mode = word[0] ? word : "ok";

    if (mode == "unreadable")
        return send_status(REELDECK_WORKER_UNREADABLE);
    if (mode == "die-open")
        std::_Exit(9);
    if (mode == "hang-open")
        hang();
    int width = 0, height = 0;
    fitted(request.max_width, request.max_height, &width, &height);
    if (mode == "wrong-size")
        width = request.max_width + 1;
    const int32_t line = 3 * width;
    std::vector<unsigned char> rows(size_t(line) * size_t(height), 0x40);
    const reeldeck_worker_result result{REELDECK_WORKER_OK, width, height, line};
    std::vector<char> reply(sizeof result + rows.size());
    std::memcpy(reply.data(), &result, sizeof result);
    std::memcpy(reply.data() + sizeof result, rows.data(), rows.size());
    if (mode == "early")
        return send_message(REELDECK_WORKER_RESULT, reply.data(), uint32_t(reply.size()));

    const reeldeck_worker_cost cost{int64_t(cost_mib) << 20, 1, 0};
    if (!send_message(REELDECK_WORKER_COST, &cost, sizeof cost))
        return false;
    reeldeck_worker_header go{};
    if (!read_all(&go, sizeof go) || go.kind != REELDECK_WORKER_GO || go.length != 0)
        std::exit(3);
    log_line("go " + pid_text());
    if (mode == "die-decode")
        ::raise(SIGKILL);
    if (mode == "hang-decode")
        hang();
    if (mode == "oversized") {
        const reeldeck_worker_header huge{REELDECK_WORKER_RESULT, REELDECK_WORKER_MAX_BODY + 1};
        return write_all(&huge, sizeof huge) && write_all(reply.data(), reply.size());
    }
    if (mode == "short") {
        const reeldeck_worker_header whole{REELDECK_WORKER_RESULT, uint32_t(reply.size())};
        write_all(&whole, sizeof whole);
        write_all(reply.data(), reply.size() / 2);
        std::_Exit(0);
    }
    // Long enough for a second grab to overlap where the budget lets it.
    ::usleep(useconds_t(std::clamp(decode_ms, 0, 10000)) * 1000);
    log_line("end " + pid_text());
    return send_message(REELDECK_WORKER_RESULT, reply.data(), uint32_t(reply.size()));
}

} // namespace

int main(int argc, char **argv)
{
    rlimit data{};
    ::getrlimit(RLIMIT_DATA, &data);
    log_line("start " + pid_text() + " fds=" + open_descriptors() + " oom=" + file_text("/proc/self/oom_score_adj")
             + " data=" + std::to_string((long long)data.rlim_cur) + " args=" + (argc > 1 ? argv[1] : ""));
    const char *say = std::getenv("FAKE_WORKER_HELLO");
    reeldeck_worker_hello hello{REELDECK_WORKER_PROTOCOL_VERSION, REELDECK_WORKER_LIBAV, 1, 0};
    if (say && std::strcmp(say, "none") == 0)
        hello.decoder = REELDECK_WORKER_NO_DECODER;
    if (say && std::strcmp(say, "version") == 0)
        hello.protocol_version = REELDECK_WORKER_PROTOCOL_VERSION + 1;
    if (!send_message(REELDECK_WORKER_HELLO, &hello, sizeof hello))
        return 1;
    if (hello.decoder == REELDECK_WORKER_NO_DECODER)
        return 0;
    while (serve_one()) {
    }
    return 0;
}
