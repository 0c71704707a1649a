// A stand-in for ffmpeg that a test opens and closes like a gate, to hold generation tasks mid-run. Main thread only.
#pragma once

#include "fake_program.h"

#include <QList>
#include <QString>

// Installed as "ffmpeg" first on PATH. Each call is logged as a recorder logs
// it, then waits until the gate is open, then waits hold_seconds more, and
// then copies the picture to its last argument (the frame's output file) or,
// with no picture, exits with status 1. Removed, with the gate opened so that
// no task is left waiting, when the object goes.
class GatedFfmpeg
{
public:
    explicit GatedFfmpeg(const QString &picture = QString(), double hold_seconds = 0.0, bool open_at_start = false);
    ~GatedFfmpeg();
    GatedFfmpeg(const GatedFfmpeg &) = delete;
    GatedFfmpeg &operator=(const GatedFfmpeg &) = delete;

    void open();
    bool is_open() const;
    QList<FakeProgram::Call> calls() const { return FakeProgram::read_log(log_path); }

private:
    QString gate_path;
    QString log_path;
};
