// The decoding workers as the program's frame grabber: the process-wide pool. start(): main thread at start-up, before any pool thread; grab(): any thread.
#pragma once

#include "worker_pool.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <stop_token>

class WorkerFrameGrabber
{
public:
    using Status = WorkerPool::Status;

    // A worker's start, up to its hello: loading its decoder libraries.
    static constexpr std::chrono::milliseconds START_DEADLINE{10000};

    // Finds the worker program in the first folder of folders that has it
    // and prepares the pool; nothing is started yet. False without one.
    static bool start(const QStringList &folders, long long budget);
    static bool started();
    static void set_budget(long long bytes);
    static long long budget();

    // The frame the ffmpeg command gives for "-ss second", fitted within
    // size as ThumbImage::scaled_thumbnail fits, RGB888.
    static Status grab(const QString &path, double second, QSize size, std::stop_token stop, QImage *thumbnail);

    // The program's file name on this platform.
    static QString program_file_name();

    // Folders searched for the worker program and its modules: the
    // executable's own folder, where both the build tree and an
    // installation put them. Needs no application object.
    static QStringList default_folders();

    // The decode budget where nothing else binds: what a 4K grab holds for
    // each core, and room for one more.
    static long long default_budget(int cores);
};
