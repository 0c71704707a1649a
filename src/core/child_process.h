// Runs an external program from an argument list and waits for it. Any thread; each call on its own.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <stop_token>

// The one way the program runs a child it waits for: the ffmpeg probe, the
// ffmpeg frame grab and the command that ends running players. Never through
// a shell; all three standard streams on the null device, so the child can
// neither read our terminal (a background ffmpeg that does is stopped by it
// and never exits) nor write to our output. The child ends with this
// process, however it ends (on Linux and Windows).
class ChildProcess
{
public:
    enum class Priority {
        Normal,
        Background, // niced on Unix, so a pool's worth of children yields to the window
    };

    struct Outcome
    {
        bool started = false;         // false: it could not be started, see error
        bool exited_normally = false; // false also when it was killed by a signal
        bool stopped = false;         // killed because stop was requested
        bool timed_out = false;       // killed because its time bound passed
        int exit_code = -1;
        QString error; // the system's reason when it could not be started

        bool succeeded() const { return started && exited_normally && exit_code == 0; }
    };

    // What a child may take; zero: no bound.
    struct Bounds
    {
        // Its private writable memory (Linux: RLIMIT_DATA, and the child is
        // then the first the kernel kills when a group runs out).
        long long memory_bytes;
        // Its time from the start: it is killed once that has passed.
        std::chrono::milliseconds wall;
    };

    // Runs command (program first, then its arguments) and waits for it to
    // end, however long that takes, or until stop is requested or its time
    // bound passes: the child is then killed and waited for, and the
    // outcome says which. A program named without a folder is looked for on
    // the search path alone, on Windows too.
    static Outcome run(const QStringList &command, Priority priority = Priority::Normal, std::stop_token stop = {},
                       Bounds bounds = {0, std::chrono::milliseconds(0)});
};
