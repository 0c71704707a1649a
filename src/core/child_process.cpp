#include "child_process.h"

#include <QProcess>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

ChildProcess::Outcome ChildProcess::run(const QStringList &command, Priority priority)
{
    Outcome outcome;
    if (command.isEmpty()) {
        outcome.error = QStringLiteral("no program given");
        return outcome;
    }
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
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted(-1)) {
        outcome.error = process.errorString();
        return outcome;
    }
    outcome.started = true;
    process.waitForFinished(-1);
    outcome.exited_normally = process.exitStatus() == QProcess::NormalExit;
    outcome.exit_code = process.exitCode();
    return outcome;
}
