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
    // Opening a video up to its cost, and decoding it from go to the
    // picture, each. An 8K HEVC clip takes 0.6 s from exec to its entry on
    // one core, 6.6 s with every read of it 200 ms late (slow storage);
    // the hostile files that kept a decoder busy for 40 s or more end by it.
    static constexpr std::chrono::milliseconds GRAB_DEADLINE{20000};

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

    // The decode budget where nothing else binds: what a 4K grab holds for
    // each core, and room for one more.
    static long long default_budget(int cores);
};
