/*
 * Starts decoding workers, tells whether they have ended, and kills them. On Unix, launch() queues
 * a request to one permanent thread, which forks and execs the worker at the far end of a socket
 * pair; the process number is then the pid. On Windows, a started worker is kept in a table under
 * a number that serves as both process and connection. A number is used up once has_ended()
 * answers true or kill_and_reap() returns.
 */
#include "worker_launcher.h"

#include "windows_worker.h"

#include <QFile>

#include <algorithm>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

extern char **environ;
#endif

namespace {

#ifdef Q_OS_UNIX

// Lives on the stack of the thread that called launch(). The strings are encoded before the fork,
// since the child may not allocate memory.
struct Request
{
    QByteArray program;
    QByteArray argument;
    long long memory_bytes = 0;
    WorkerLauncher::Launched result;
    bool done = false;
};

// Only system calls from fork to exec: the other threads may hold any lock.
[[noreturn]] void become_worker(const char *program, const char *argument, int connection, pid_t parent,
                                long long memory_bytes)
{
#ifdef Q_OS_LINUX
    // The parent may have died before prctl took effect, and then no signal would ever come; the
    // changed parent pid shows it. Linux ties this signal to the thread that forked, not to the
    // whole process, so the fork has to come from a thread that never ends.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(127);
#else
    (void)parent;
#endif
    // Out of the way of the numbers we are about to give out.
    const int moved = ::fcntl(connection, F_DUPFD_CLOEXEC, 10);
    const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (moved < 0 || null_device < 0)
        ::_exit(127);
    const int null_moved = ::fcntl(null_device, F_DUPFD_CLOEXEC, 10);
    // The copies dup2 makes lose the close-on-exec flag, so these survive the exec while the moved
    // originals do not. CONNECTION_FD has to lie below 3, or the closing that follows would take
    // it too.
    if (null_moved < 0 || ::dup2(moved, WorkerLauncher::CONNECTION_FD) < 0 || ::dup2(null_moved, 1) < 0
        || ::dup2(null_moved, 2) < 0)
        ::_exit(127);
    // Nothing else of ours goes along: every descriptor above the standard ones is closed.
#if defined(Q_OS_LINUX) && defined(SYS_close_range)
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
#endif
    {
        // Reached when close_range is not available or fails. The loop is bounded: at most 1048576
        // descriptors, or 65536 when the limit is unlimited or can't be read.
        rlimit files{};
        const long most = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                              ? long(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                              : 65536;
        for (int fd = 3; fd < most; ++fd)
            ::close(fd);
    }
    (void)::nice(10);
    // Soft and hard limits are equal, so the worker can't raise its own bound without privileges.
    // A value of 0 is a real limit of zero bytes here, not "no bound" as in WorkerJob::Limits.
    const rlimit data{rlim_t(memory_bytes), rlim_t(memory_bytes)};
    const rlimit no_core{0, 0};
    if (::setrlimit(RLIMIT_DATA, &data) != 0 || ::setrlimit(RLIMIT_CORE, &no_core) != 0)
        ::_exit(127);
#ifdef Q_OS_LINUX
    // Under a memory limit of the whole group the kernel kills a worker, never the window.
    const int adjust = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    // Best effort: a worker that can't change its score still starts.
    if (adjust >= 0) {
        (void)!::write(adjust, "1000", 4);
        ::close(adjust);
    }
#endif
    char *const arguments[] = {const_cast<char *>(program), const_cast<char *>(argument), nullptr};
    ::execve(program, arguments, environ);
    ::_exit(127);
}

void start(Request &request)
{
    // Both ends are close-on-exec, so a program started elsewhere at the same moment doesn't keep
    // them. The parent closes ends[1] after the fork; if it kept that end, it would never see a
    // hang-up when the worker dies.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0)
        become_worker(request.program.constData(), request.argument.constData(), ends[1], parent,
                      request.memory_bytes);
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        return;
    }
    // Success means that the fork worked. A child that fails before or in the exec exits with 127,
    // which shows only as a closed connection and an ended process.
    request.result = {true, intptr_t(child), intptr_t(ends[0])};
}

// Made once and never destroyed: its thread runs until the process ends.
class LauncherThread
{
public:
    static LauncherThread &instance()
    {
        static LauncherThread *const one = new LauncherThread;
        return *one;
    }

    // Blocks until the request is done, which keeps the queued pointer valid.
    void run(Request &request)
    {
        std::unique_lock<std::mutex> lock(mutex);
        queue.push_back(&request);
        // Callers and the serving thread wait on the same condition, so notify_one could wake
        // another caller and leave the request lying.
        changed.notify_all();
        changed.wait(lock, [&request] { return request.done; });
    }

private:
    LauncherThread()
    {
        std::thread([this] { serve(); }).detach();
    }

    [[noreturn]] void serve()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return !queue.empty(); });
            Request *request = queue.front();
            queue.pop_front();
            // Unlocked during the fork, so other callers can queue meanwhile; requests are still
            // started one at a time, in order.
            lock.unlock();
            start(*request);
            lock.lock();
            // Set under the lock. Once the lock is released the caller may return and its request
            // is gone, so nothing may touch it after this.
            request->done = true;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Request *> queue;
};

#endif

#ifdef Q_OS_WIN

// The started workers by the number launch() gave them: the process and
// its channel share one, and it goes when the worker is killed or reaped.
struct StartedWorkers
{
    std::mutex mutex;
    std::map<intptr_t, std::shared_ptr<WindowsWorker>> by_number;
    // Counts up from 0 before use, so the first worker is 1 and no number is given twice.
    intptr_t last = 0;
};

// Never destroyed: at the process's end its job handles close with it, and
// the jobs end their workers.
StartedWorkers &started_workers()
{
    static StartedWorkers *const all = new StartedWorkers;
    return *all;
}

#endif

} // namespace

WorkerLauncher::Launched WorkerLauncher::launch(const QString &program, long long budget, long long memory_bytes)
{
#ifdef Q_OS_UNIX
    Request request;
    request.program = QFile::encodeName(program);
    // A negative budget is sent as 0: -5 becomes "--budget=0".
    request.argument = "--budget=" + QByteArray::number(std::max(budget, 0LL));
    request.memory_bytes = memory_bytes;
    LauncherThread::instance().run(request);
    return request.result;
#elif defined(Q_OS_WIN)
    std::shared_ptr<WindowsWorker> worker =
        WindowsWorker::start(program, budget, (unsigned long long)std::max(memory_bytes, 0LL));
    if (!worker)
        return {};
    StartedWorkers &all = started_workers();
    const std::lock_guard<std::mutex> lock(all.mutex);
    const intptr_t number = ++all.last;
    all.by_number.emplace(number, std::move(worker));
    return {true, number, number};
#else
    Q_UNUSED(program);
    Q_UNUSED(budget);
    Q_UNUSED(memory_bytes);
    return {};
#endif
}

void WorkerLauncher::kill_and_reap(intptr_t process)
{
#ifdef Q_OS_UNIX
    // To kill(), 0 means our own process group and -1 every process we may signal, so neither may
    // get through.
    if (process <= 0)
        return;
    ::kill(pid_t(process), SIGKILL);
    // Waits until the process is gone, so no zombie is left; a signal that interrupts the wait
    // only repeats it.
    while (::waitpid(pid_t(process), nullptr, 0) < 0 && errno == EINTR) {
    }
#elif defined(Q_OS_WIN)
    std::shared_ptr<WindowsWorker> worker;
    {
        StartedWorkers &all = started_workers();
        const std::lock_guard<std::mutex> lock(all.mutex);
        const auto found = all.by_number.find(process);
        if (found == all.by_number.end())
            return;
        // Taken out of the table under the lock but killed outside it, so other workers' calls
        // don't wait. A second call finds nothing and returns.
        worker = std::move(found->second);
        all.by_number.erase(found);
    }
    worker->kill();
#else
    Q_UNUSED(process);
#endif
}

bool WorkerLauncher::has_ended(intptr_t process)
{
#ifdef Q_OS_UNIX
    int status = 0;
    const pid_t got = ::waitpid(pid_t(process), &status, WNOHANG);
    // waitpid gives 0 while the worker runs. Its pid means it has ended and is reaped by this very
    // call; ECHILD means that it was reaped before.
    return got == pid_t(process) || (got < 0 && errno == ECHILD);
#elif defined(Q_OS_WIN)
    StartedWorkers &all = started_workers();
    const std::lock_guard<std::mutex> lock(all.mutex);
    const auto found = all.by_number.find(process);
    if (found == all.by_number.end())
        return true;
    if (!found->second->has_ended())
        return false;
    all.by_number.erase(found);
    return true;
#else
    Q_UNUSED(process);
    return true;
#endif
}

#ifdef Q_OS_WIN
std::shared_ptr<WindowsWorker> WorkerLauncher::windows_worker(intptr_t process)
{
    StartedWorkers &all = started_workers();
    const std::lock_guard<std::mutex> lock(all.mutex);
    const auto found = all.by_number.find(process);
    // The caller gets a share of its own, so the object outlives its removal from the table.
    return found == all.by_number.end() ? nullptr : found->second;
}
#endif
