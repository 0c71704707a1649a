// Starting players without waiting for them, from argument lists, never through a shell. GUI thread only.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class ProcessRunner
{
public:
    // Starts command without waiting for it and without redirecting its
    // standard streams; nothing about it is tracked afterwards. False when it
    // could not be started, with the system's reason in error. On Windows the
    // program (command's first entry) is a path, not looked up on the search
    // path. The child gets environment, by default this process's own.
    static bool start_detached(const QStringList &command, QString *error,
                               const QProcessEnvironment &environment =
                                   QProcessEnvironment(QProcessEnvironment::InheritFromParent));

#ifdef Q_OS_WIN
    // Opens a file with the program associated with its type, as a
    // double-click in the shell would.
    static bool shell_open(const QString &native_path, QString *error);
#endif

    // One command line that the Microsoft C runtime splits back into exactly
    // these arguments: an empty argument or one holding a blank or a tab is
    // quoted; a quote is escaped, and so is every backslash that precedes a
    // quote, including the closing one. The program's own path needs no more:
    // a Windows path holds no quote, and its native form ends in no backslash.
    static QString windows_command_line(const QStringList &command);
};
