/*
 * Installs a fake ffmpeg script whose progress hangs on whether a gate file exists in the sandbox.
 * The constructor clears old state and writes the script; open() creates the file, and scripts
 * polling for it then go on. The gate and log paths are fixed, so two live objects would share
 * them.
 */
#include "gated_ffmpeg.h"

#include "sandbox.h"

#include <QDir>
#include <QFile>

GatedFfmpeg::GatedFfmpeg(const QString &picture, double hold_seconds, bool open_at_start)
    : gate_path(QDir(Sandbox::root()).filePath(QStringLiteral("ffmpeg.gate"))),
      log_path(QDir(Sandbox::root()).filePath(QStringLiteral("ffmpeg.gate.log")))
{
    QFile::remove(gate_path);
    QFile::remove(log_path);
    // The fields match FakeProgram's recorder layout, which calls() relies on. Logging comes
    // before the wait, so a test can see a call that is still held.
    QString body = QStringLiteral("printf '%s\\0' CALL ffmpeg \"$#\" \"$@\" >> %1\n"
                                  "while [ ! -e %2 ]; do sleep 0.02; done\n")
                       .arg(FakeProgram::shell_quote(log_path), FakeProgram::shell_quote(gate_path));
    if (hold_seconds > 0)
        body += QStringLiteral("sleep %1\n").arg(hold_seconds);
    if (picture.isEmpty())
        body += QStringLiteral("exit 1");
    else
        body += QStringLiteral("eval \"last=\\${$#}\"\nexec cp %1 \"$last\"").arg(FakeProgram::shell_quote(picture));
    FakeProgram::install(QStringLiteral("ffmpeg"), body);
    if (open_at_start)
        open();
}

GatedFfmpeg::~GatedFfmpeg()
{
    // The gate opens first so that scripts already waiting can finish.
    open();
    FakeProgram::remove(QStringLiteral("ffmpeg"));
}

void GatedFfmpeg::open()
{
    QFile gate(gate_path);
    gate.open(QIODevice::WriteOnly);
}

bool GatedFfmpeg::is_open() const
{
    return QFile::exists(gate_path);
}
