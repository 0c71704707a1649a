/*
 * Writes small shell scripts that take the place of external programs, and reads back the calls
 * they recorded. A recorder script appends NUL-terminated fields to a log: the word CALL, the
 * program name, the argument count and then the arguments. read_raw_log splits that log into
 * records by the count, and read_log decodes the same records into text. The script and the parser
 * must agree on this layout.
 */
#include "fake_program.h"

#include <QDir>
#include <QFile>

QString FakeProgram::shell_quote(const QString &text)
{
    QString quoted = text;
    // A single-quoted string cannot hold a quote, so each one closes the string, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString FakeProgram::install(const QString &name, const QString &body, const QString &folder)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    // Removing first makes a new file, so a symbolic link at this path is replaced and not written
    // through.
    file.remove();
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write fake program %s", qPrintable(path));
    file.write("#!/bin/sh\n");
    file.write(QFile::encodeName(body));
    file.write("\n");
    // Closed before it can be run: Linux refuses to execute a file that is still open for writing.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                        | QFileDevice::ExeOther);
    return path;
}

QString FakeProgram::install_recorder(const QString &name, const QString &log_path, int exit_status,
                                      const QString &folder)
{
    // printf repeats its format for each argument, so a call of "player" with a and "b c" appends
    // CALL, player, 2, a, b c, each followed by a NUL.
    return install(name,
                   QStringLiteral("printf '%s\\0' CALL %1 \"$#\" \"$@\" >> %2\nexit %3")
                       .arg(shell_quote(name), shell_quote(log_path))
                       .arg(exit_status),
                   folder);
}

QList<FakeProgram::RawCall> FakeProgram::read_raw_log(const QString &log_path)
{
    QFile file(log_path);
    QList<RawCall> calls;
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    QList<QByteArray> fields = file.readAll().split('\0');
    // The final NUL leaves one empty piece after the split. Just that one goes, so an empty last
    // argument is kept.
    if (!fields.isEmpty() && fields.last().isEmpty())
        fields.removeLast();
    qsizetype i = 0;
    // A record needs its three leading fields; reading stops at the first place where they are not
    // found.
    while (i + 2 < fields.size() && fields.at(i) == "CALL") {
        RawCall call;
        call.program = fields.at(i + 1);
        const int count = fields.at(i + 2).toInt();
        i += 3;
        // Going by the count keeps an argument that is itself "CALL" from starting a new record.
        // The second test ends a record cut short at the end of the log.
        for (int k = 0; k < count && i < fields.size(); ++k, ++i)
            call.arguments.append(fields.at(i));
        calls.append(call);
    }
    return calls;
}

QList<FakeProgram::Call> FakeProgram::read_log(const QString &log_path)
{
    QList<Call> calls;
    // The Windows fakes record UTF-8; file names elsewhere are in the locale's encoding.
    const auto decode = [](const QByteArray &bytes) {
#ifdef Q_OS_WIN
        return QString::fromUtf8(bytes);
#else
        return QFile::decodeName(bytes);
#endif
    };
    for (const RawCall &raw : read_raw_log(log_path)) {
        Call call;
        call.program = decode(raw.program);
        for (const QByteArray &argument : raw.arguments)
            call.arguments.append(decode(argument));
        calls.append(call);
    }
    return calls;
}

void FakeProgram::remove(const QString &name, const QString &folder)
{
    QFile::remove(QDir(folder).filePath(name));
}
