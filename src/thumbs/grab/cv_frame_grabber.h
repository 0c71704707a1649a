// Run-time access to the optional OpenCV module. load(): main thread; Capture: one thread at a time per object.
// load() runs at start-up, before any pool thread.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

struct reeldeck_cvgrab_capture;

class CvFrameGrabber
{
public:
    enum class Status {
        Ok,
        NotOpened,  // the video could not be opened
        Failed,     // a read gave no frame, or a position was refused
        EmptyFrame, // a read succeeded with an empty frame
        Error,      // OpenCV or the image code reported an error
    };

    // One open video, released at the latest when the object goes.
    class Capture
    {
    public:
        Capture() = default;
        ~Capture();
        Capture(const Capture &) = delete;
        Capture &operator=(const Capture &) = delete;

        // Opens a video by its path text, with OpenCV's FFmpeg back end (local
        // files of our containers only). Error also when no module is loaded.
        Status open(const QString &path);
        Status set_position_ms(double position_ms);
        // Reads one frame, turned by the display rotation, into an RGB888 image of its own.
        Status read_rgb(QImage *image);
        void release();

    private:
        reeldeck_cvgrab_capture *handle = nullptr;
    };

    // Folders searched for the module: the executable's own folder, where
    // both the build tree and an installation put it. Needs no application
    // object.
    static QStringList default_module_folders();

    // Loads the module from the first of folders where it loads and
    // initialises, replacing a module loaded before. Any failure gives false,
    // silently.
    static bool load(const QStringList &folders);

    // Whether load() last succeeded.
    static bool loaded();

    // How many bytes the module lets the open captures hold together, by its
    // estimate from frame size and decoder threads (0: no bound); -1 when no
    // module is loaded or it has no budget. Start-up lowers it where memory
    // binds harder; false when there is nothing to set.
    static qint64 capture_budget();
    static bool set_capture_budget(qint64 bytes);

    // Decoder threads per capture for later opens: 0 the module's choice (the
    // default), -1 OpenCV's own default, n > 0 n. False when there is
    // nothing to set.
    static bool set_decoder_threads(int threads);

    // The module's file name on this platform.
    static QString module_file_name();
};
