#include "child_process.h"

#include <QProcess>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#ifdef Q_OS_LINUX
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

#ifdef Q_OS_WIN
#include <QStandardPaths>

#include <qt_windows.h>
#endif

namespace {

// How often a wait that can be stopped looks at its token: short enough for
// a prompt exit, long enough that a pool of waiting tasks costs nothing.
constexpr int STOP_POLL_MS = 25;

#ifdef Q_OS_WIN
// Every child is put in this job, which the system kills when its last
// handle goes: the handle is never closed, so that happens when this process
// ends, however it ends. Null when the system gave none.
HANDLE child_job()
{
    static const HANDLE job = [] {
        HANDLE made = CreateJobObjectW(nullptr, nullptr);
        if (!made)
            return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(made);
            return HANDLE(nullptr);
        }
        return made;
    }();
    return job;
}

void join_child_job(qint64 pid)
{
    const HANDLE job = child_job();
    if (!job)
        return;
    HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!child)
        return;
    AssignProcessToJobObject(job, child);
    CloseHandle(child);
}
#endif

} // namespace

ChildProcess::Outcome ChildProcess::run(const QStringList &command, Priority priority, std::stop_token stop,
                                        Bounds bounds)
{
    Outcome outcome;
    if (command.isEmpty()) {
        outcome.error = QStringLiteral("no program given");
        return outcome;
    }
    QString program = command.first();
#ifdef Q_OS_WIN
    // Given a bare name, the system looks in this program's folder and in
    // the current folder before the search path, so a taskkill.exe or an
    // ffmpeg.exe lying in whatever folder we were started from would run.
    // As elsewhere, the search path alone names the program.
    if (!program.contains(QLatin1Char('/')) && !program.contains(QLatin1Char('\\'))
        && !program.contains(QLatin1Char(':'))) {
        program = QStandardPaths::findExecutable(program);
        if (program.isEmpty()) {
            outcome.error = qt_error_string(ERROR_FILE_NOT_FOUND);
            return outcome;
        }
    }
#endif
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_UNIX
    const bool background = priority == Priority::Background;
#ifdef Q_OS_LINUX
    // The child is killed when its parent goes, even by kill -9. Linux sends
    // the signal when the thread that started the child ends, not the
    // process: that is this thread, which stays inside run() until the child
    // has ended. A parent that died before the request was made is seen by
    // a parent id that is no longer ours.
    const pid_t parent = ::getpid();
    const long long memory_bytes = bounds.memory_bytes;
    process.setChildProcessModifier([background, parent, memory_bytes] {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        if (background)
            (void)::nice(10);
        if (memory_bytes > 0) {
            const rlimit data{rlim_t(memory_bytes), rlim_t(memory_bytes)};
            if (::setrlimit(RLIMIT_DATA, &data) != 0)
                ::_exit(127);
            // Under a memory limit of the whole group the kernel kills this
            // child, never the window.
            const int adjust = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
            if (adjust >= 0) {
                (void)!::write(adjust, "1000", 4);
                ::close(adjust);
            }
        }
    });
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    // Given a modifier, Qt forks, and its fork holds the child until the
    // parent has recorded it: a parent killed in between leaves that child
    // waiting for good, before the modifier could tie it to us. The modifier
    // makes system calls only, so it may run on the vfork side, which does
    // not wait.
    process.setUnixProcessParameters(QProcess::UnixProcessFlag::UseVFork);
#endif
#else
    if (background)
        process.setChildProcessModifier([] { (void)::nice(10); });
#endif
#else
    Q_UNUSED(priority);
#endif
    // A stop that came before the start runs nothing.
    if (stop.stop_requested()) {
        outcome.stopped = true;
        return outcome;
    }
    process.start(program, command.mid(1));
    if (!process.waitForStarted(-1)) {
        outcome.error = process.errorString();
        return outcome;
    }
#ifdef Q_OS_WIN
    // ffmpeg, where and taskkill start no children of their own, so joining
    // the job just after the start leaves nothing outside it.
    join_child_job(process.processId());
#endif
    outcome.started = true;
    const auto deadline = std::chrono::steady_clock::now() + bounds.wall;
    const bool timed = bounds.wall.count() > 0;
    if (stop.stop_possible() || timed) {
        // QProcess belongs to this thread, so the token is polled here
        // rather than acted on from the thread that requests the stop.
        while (!process.waitForFinished(STOP_POLL_MS)) {
            if (process.state() == QProcess::NotRunning)
                break;
            const bool stopping = stop.stop_requested();
            if (stopping || (timed && std::chrono::steady_clock::now() >= deadline)) {
                process.kill();
                process.waitForFinished(-1);
                outcome.stopped = stopping;
                outcome.timed_out = !stopping;
                break;
            }
        }
    } else {
        process.waitForFinished(-1);
    }
    outcome.exited_normally = process.exitStatus() == QProcess::NormalExit;
    outcome.exit_code = process.exitCode();
    return outcome;
}
