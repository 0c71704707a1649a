// The machine and library versions a benchmark ran on. Main thread, after the program's start-up steps.
#pragma once

#include <QJsonObject>
#include <QString>

class MachineInfo
{
public:
    // Gathers everything once: cores, CPU model, Qt (built and running),
    // OpenCV through the loaded module, ffmpeg from its own banner.
    static MachineInfo gather();
    // The same, with the core count printed at once, so a long run shows
    // early what it runs on.
    static MachineInfo announce();

    // Bullet lines for the top of a report.
    QString markdown() const;
    QJsonObject json() const;

    int cores = 0;         // online processors
    int pool_threads = 0;  // the global pool's default thread limit
    QString cpu_model;
    QString qt_built;
    QString qt_running;
    QString opencv;        // empty when no module is loaded
    QString libav;         // the libav module's libraries; empty when it is not loaded
    QString ffmpeg;        // empty when ffmpeg did not answer
};
