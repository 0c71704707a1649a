#include "process_runner.h"

#include <QProcess>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shellapi.h>

#include <string>
#endif

#ifdef Q_OS_WIN

bool ProcessRunner::start_detached(const QStringList &command, QString *error, const QProcessEnvironment &environment)
{
    // Called directly rather than through QProcess, whose detached start
    // reports a failure without the system's reason.
    const std::wstring application = command.first().toStdWString();
    std::wstring line = windows_command_line(command).toStdWString();
    // A block of NUL-terminated NAME=value entries, ended by one more NUL.
    std::wstring block;
    if (!environment.inheritsFromParent()) {
        for (const QString &entry : environment.toStringList())
            block += entry.toStdWString() + L'\0';
        block += L'\0';
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        block.empty() ? nullptr : block.data(), nullptr, &startup, &info)) {
        *error = qt_error_string(int(GetLastError()));
        return false;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

namespace {

// ShellExecute's own result codes, as the system error whose text describes them.
DWORD shell_result_as_error(INT_PTR result)
{
    switch (result) {
    case 0:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_NOASSOC:
    case SE_ERR_ASSOCINCOMPLETE:
        return ERROR_NO_ASSOCIATION;
    case SE_ERR_SHARE:
        return ERROR_SHARING_VIOLATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
        return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND:
        return ERROR_DLL_NOT_FOUND;
    default:
        return DWORD(result); // the others are system error codes already
    }
}

} // namespace

bool ProcessRunner::shell_open(const QString &native_path, QString *error)
{
    // COM, which the shell may need for this, is already initialised on the
    // GUI thread by the toolkit.
    const std::wstring file = native_path.toStdWString();
    SetLastError(ERROR_SUCCESS);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, nullptr, file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32)
        return true;
    const DWORD last = GetLastError();
    *error = qt_error_string(int(last != ERROR_SUCCESS ? last : shell_result_as_error(result)));
    return false;
}

#else

bool ProcessRunner::start_detached(const QStringList &command, QString *error, const QProcessEnvironment &environment)
{
    // With no redirection set, the detached child inherits this process's
    // standard streams, and a failed exec comes back with the system's reason.
    QProcess process;
    process.setProgram(command.first());
    process.setArguments(command.mid(1));
    process.setProcessEnvironment(environment);
    if (!process.startDetached()) {
        *error = process.errorString();
        return false;
    }
    return true;
}

#endif

QString ProcessRunner::windows_command_line(const QStringList &command)
{
    QStringList parts;
    for (const QString &argument : command) {
        const bool quoted = argument.isEmpty() || argument.contains(QLatin1Char(' '))
                            || argument.contains(QLatin1Char('\t'));
        QString part;
        if (quoted)
            part += QLatin1Char('"');
        qsizetype backslashes = 0;
        for (const QChar c : argument) {
            if (c == QLatin1Char('\\')) {
                ++backslashes;
                continue;
            }
            if (c == QLatin1Char('"'))
                part += QString(backslashes * 2 + 1, QLatin1Char('\\'));
            else
                part += QString(backslashes, QLatin1Char('\\'));
            part += c;
            backslashes = 0;
        }
        // Backslashes are literal unless a quote follows, as the closing one does.
        part += QString(quoted ? backslashes * 2 : backslashes, QLatin1Char('\\'));
        if (quoted)
            part += QLatin1Char('"');
        parts.append(part);
    }
    return parts.join(QLatin1Char(' '));
}
