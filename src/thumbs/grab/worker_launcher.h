// Starts decoding worker processes, bounded and tied to this process. Any thread; the starts themselves run on one thread of its own.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class WindowsWorker;

// Linux ends a child whose parent dies (PR_SET_PDEATHSIG) when the thread
// that started it ends, not the process. Workers outlive the pool threads
// that ask for them (Qt retires idle pool threads), so every worker is
// started from one thread that lives as long as the program. Windows ends
// a worker with its job, whose last handle is ours, when the process ends.
class WorkerLauncher
{
public:
    // The descriptor a worker finds its connection on: its standard input.
    static constexpr int CONNECTION_FD = 0;

    struct Launched
    {
        bool started = false;
        intptr_t process = -1;    // the pid on Unix; on Windows the number windows_worker() takes
        intptr_t connection = -1; // our end of the socket pair; on Windows the same number
    };

    // Starts program with nothing but its connection open (standard output
    // and error on the null device), told the decode budget, at a
    // background priority, its private writable memory bounded by
    // memory_bytes, no core dump, and first in line for the kernel's
    // out-of-memory killer.
    static Launched launch(const QString &program, long long budget, long long memory_bytes);

    // Kills a started worker and waits for it to go.
    static void kill_and_reap(intptr_t process);

    // Whether the worker has ended already (it is then reaped).
    static bool has_ended(intptr_t process);

#ifdef Q_OS_WIN
    // The started worker a number from launch() stands for: its pipes, its
    // job, the videos handed to it. Null once it is killed or reaped.
    static std::shared_ptr<WindowsWorker> windows_worker(intptr_t process);
#endif
};
