// Fake external programs (shell scripts) that tests put first on PATH. Main thread only.
#pragma once

#include "sandbox.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class FakeProgram
{
public:
    struct Call
    {
        QString program;
        QStringList arguments;
    };

    // Writes an executable /bin/sh script; body follows the "#!/bin/sh" line.
    static QString install(const QString &name, const QString &body, const QString &folder = Sandbox::bin_dir());

    // A script that appends one record of its name and arguments to log_path
    // (NUL-separated, so any byte but NUL survives) and exits with exit_status.
    static QString install_recorder(const QString &name, const QString &log_path, int exit_status = 0,
                                    const QString &folder = Sandbox::bin_dir());

    // The records of a recorder's log, in the order the calls happened.
    static QList<Call> read_log(const QString &log_path);

    // The same records as the bytes the program received, undecoded, for
    // byte-for-byte comparisons of names that no text conversion may touch.
    struct RawCall
    {
        QByteArray program;
        QList<QByteArray> arguments;
    };
    static QList<RawCall> read_raw_log(const QString &log_path);

    // Text made safe to stand inside single quotes in a shell script.
    static QString shell_quote(const QString &text);

    static void remove(const QString &name, const QString &folder = Sandbox::bin_dir());
};
