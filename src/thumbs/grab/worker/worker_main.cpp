// reeldeck_worker: opens, probes and decodes the videos the program hands it, in a process of its own with its own bounds.
#include "av_worker_decoder.h"
#include "cv_worker_decoder.h"
#include "grab_server.h"
#include "worker_bounds.h"
#include "worker_connection.h"
#include "worker_library.h"
#include "worker_protocol.h"
#include "worker_syscall_filter.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Exit statuses besides 0 (the program closed the connection).
constexpr int BROKEN_PEER = 1;
constexpr int BAD_START = 2;      // not started as the program starts a worker
constexpr int UNBOUNDED = 3;      // a bound or the sandbox could not be set

// "--budget=BYTES", the one argument.
bool read_budget(int argc, char **argv, long long *budget)
{
    constexpr std::string_view PREFIX = "--budget=";
    if (argc != 2)
        return false;
    const std::string_view argument(argv[1]);
    if (argument.substr(0, PREFIX.size()) != PREFIX)
        return false;
    const std::string_view digits = argument.substr(PREFIX.size());
    if (digits.empty())
        return false;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), *budget);
    return error == std::errc() && end == digits.data() + digits.size() && *budget >= 0;
}

[[noreturn]] void end(int status)
{
    // No teardown of the libraries under the sandbox: what they might do
    // on their way out is not on its list.
    std::fflush(nullptr);
#if defined(_WIN32)
    ExitProcess(UINT(status));
#else
    ::_exit(status);
#endif
}

} // namespace

int main(int argc, char **argv)
{
    WorkerBounds::settle_descriptors();
#if !defined(_WIN32)
    // A program gone mid-answer is a failed send, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
#else
    // No error boxes: a worker that fails ends, and the program goes on.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
#endif
    long long budget = 0;
    if (!read_budget(argc, argv, &budget))
        end(BAD_START);
    WorkerConnection connection;
    if (!connection.usable())
        end(BAD_START);

    WorkerBounds::keep_buffers();
    const std::string folder = WorkerLibrary::own_folder();
    std::unique_ptr<WorkerDecoder> decoder;
    if (!folder.empty())
        decoder = AvWorkerDecoder::load(folder, budget);
    if (!decoder && !folder.empty())
        decoder = CvWorkerDecoder::load(folder, budget);

    if (!WorkerBounds::limit_memory(REELDECK_WORKER_MEMORY_BOUND) || !WorkerBounds::yield_to_window()
        || !WorkerSyscallFilter::enter())
        end(UNBOUNDED);

    GrabServer server(connection, decoder.get());
    end(server.run() == GrabServer::Ending::Closed ? 0 : BROKEN_PEER);
}
