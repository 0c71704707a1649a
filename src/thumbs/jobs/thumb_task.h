// Makes one video's thumbnail on a pool thread.
// Constructed on any thread; run() on a pool thread; the naming members on any thread.
#pragma once

#include "frame_writer.h"

#include <QImage>
#include <QRunnable>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>

class ThumbResult;

// Takes the video's cache entry when there is one; else asks its writers in
// turn for the frame, each writing the entry on the way.
// Reports exactly once through the emitter, which must outlive the task.
class ThumbTask : public QRunnable
{
public:
    enum class Outcome {
        Image,   // an image, null when the entry did not decode
        NoFrame, // no writer produced a frame
        Failure, // the file system, a writer or the image code reported an error, or a stop
    };
    struct Result
    {
        Outcome outcome = Outcome::NoFrame;
        QImage image;
        QString entry_path; // the entry that holds the image, when one does
    };

    // Without writers a task takes the video's entry, and nothing else.
    // Once stop is requested the task ends as soon as it can: one not yet
    // begun touches nothing, its writer is stopped, no entry is written,
    // and the task reports failed. run() hands over its thumbnail in
    // image_format, the display's opaque format, so that making the pixmap on
    // the GUI thread converts nothing.
    ThumbTask(const QString &video_path, ThumbResult *emitter, double capture_sec = 3.0, FrameWriters writers = {},
              std::stop_token stop = {}, QImage::Format image_format = QImage::Format_RGB32);
    // Shares the emitter with the task, so that it stays for as long as the
    // task may report, and its owner never has to wait for the task.
    ThumbTask(const QString &video_path, std::shared_ptr<ThumbResult> emitter, double capture_sec = 3.0,
              FrameWriters writers = {}, std::stop_token stop = {},
              QImage::Format image_format = QImage::Format_RGB32);

    // Emits finished with a non-null thumbnail, or failed; never lets anything escape.
    void run() override;

    // The thumbnail of the video at path, grabbed sec seconds in (or read
    // from its entry), fitted within the THUMB_SIZE of the moment.
    Result make_thumbnail(const QString &path, double sec);

    // The key of the video's cache entry; nothing when its status cannot be read.
    static std::optional<QString> cache_key_for(const QString &path, QString *error = nullptr);

    // The path of the video's cache entry; nothing when its status cannot be read.
    std::optional<QString> cache_file_for(const QString &path, QString *error = nullptr) const;

private:
    const QString video_path;
    ThumbResult *const emitter;
    const double capture_sec;
    const FrameWriters writers;
    const std::stop_token stop;
    const QImage::Format image_format;
    const std::shared_ptr<ThumbResult> shared_emitter;
};
