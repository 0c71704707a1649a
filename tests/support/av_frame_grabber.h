// The libav module loaded into a test's own process, to hold the workers' pictures against. load(): main thread, before any pool thread; grab(): any thread.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <stop_token>

class AvFrameGrabber
{
public:
    enum class Status {
        Ok,
        Unreadable, // not a video the module reads, or no frame in it: the ffmpeg command may try
        TooLarge,   // beyond the byte budget or the module's bounds: the ffmpeg command may try
        Stopped,    // the stop was requested
        Error,      // the module or the image code failed, or no module is loaded
    };

    // Loads the module from the first of folders where it loads and
    // initialises, replacing a module loaded before. Any failure gives false,
    // silently.
    static bool load(const QStringList &folders);
    static bool loaded();

    // The frame the ffmpeg command gives for "-ss second" (a video shorter
    // than that: its first frame), display rotation applied, fitted within
    // size as ThumbImage::scaled_thumbnail fits (scaled by the module),
    // RGB888. Ends as soon as it can once stop is requested.
    static Status grab(const QString &path, double second, QSize size, std::stop_token stop, QImage *thumbnail);

    // How many bytes the running grabs may hold together, by the module's
    // estimate (0: no bound); -1 when no module is loaded. The module's
    // default follows the core count.
    static qint64 budget();
    static bool set_budget(qint64 bytes);

    // The module's file name on this platform.
    static QString module_file_name();
};
