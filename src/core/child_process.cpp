#include "child_process.h"

#include <QProcess>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <QStandardPaths>

#include <qt_windows.h>
#endif

namespace {

// How often a wait that can be stopped looks at its token: short enough for
// a prompt exit, long enough that a pool of waiting tasks costs nothing.
constexpr int STOP_POLL_MS = 25;

} // namespace

ChildProcess::Outcome ChildProcess::run(const QStringList &command, Priority priority, std::stop_token stop)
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
    if (priority == Priority::Background)
        process.setChildProcessModifier([] { (void)::nice(10); });
#else
    Q_UNUSED(priority);
#endif
    process.start(program, command.mid(1));
    if (!process.waitForStarted(-1)) {
        outcome.error = process.errorString();
        return outcome;
    }
    outcome.started = true;
    if (stop.stop_possible()) {
        // QProcess belongs to this thread, so the token is polled here
        // rather than acted on from the thread that requests the stop.
        while (!process.waitForFinished(STOP_POLL_MS)) {
            if (process.state() == QProcess::NotRunning)
                break;
            if (stop.stop_requested()) {
                process.kill();
                process.waitForFinished(-1);
                outcome.stopped = true;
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
