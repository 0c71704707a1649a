// Runs an external program from an argument list and waits for it. Any thread; each call on its own.
#pragma once

#include <QString>
#include <QStringList>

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
        int exit_code = -1;
        QString error; // the system's reason when it could not be started

        bool succeeded() const { return started && exited_normally && exit_code == 0; }
    };

    // Runs command (program first, then its arguments) and waits for it to
    // end, however long that takes, or until stop is requested: the child is
    // then killed and waited for, and the outcome says stopped. A program
    // named without a folder is looked for on the search path alone, on
    // Windows too.
    static Outcome run(const QStringList &command, Priority priority = Priority::Normal, std::stop_token stop = {});
};
