// Makes one video's thumbnail on a pool thread.
// Constructed on any thread; run() on a pool thread; the naming members on any thread.
#pragma once

#include <QImage>
#include <QRunnable>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stop_token>

class ThumbResult;

// Takes the video's cache entry when there is one; else grabs the frame with
// the libav module (or, without it, the OpenCV one), or has ffmpeg write it,
// and stores it as the entry on the way.
// Reports exactly once through the emitter, which must outlive the task.
class ThumbTask : public QRunnable
{
public:
    enum class Outcome {
        Image,   // an image, null when the entry did not decode
        NoFrame, // no grabber produced a frame
        Failure, // the file system, a module, the image code or ffmpeg reported an error, or a stop
    };
    struct Result
    {
        Outcome outcome = Outcome::NoFrame;
        QImage image;
        QString entry_path; // the entry that holds the image, when one does
    };

    ThumbTask(const QString &video_path, ThumbResult *emitter, double capture_sec = 3.0);
    // Shares the emitter with the task, so that it stays for as long as the
    // task may report, and its owner never has to wait for the task.
    ThumbTask(const QString &video_path, std::shared_ptr<ThumbResult> emitter, double capture_sec = 3.0);

    // Emits finished with a non-null thumbnail, or failed; never lets anything escape.
    void run() override;

    // The thumbnail of the video at path, grabbed sec seconds in (or read
    // from its entry), fitted within the THUMB_SIZE of the moment.
    Result make_thumbnail(const QString &path, double sec);

    // The key of the video's cache entry; nothing when its status cannot be read.
    static std::optional<QString> cache_key_for(const QString &path, QString *error = nullptr);

    // The path of the video's cache entry; nothing when its status cannot be read.
    std::optional<QString> cache_file_for(const QString &path, QString *error = nullptr) const;

    // Seconds as ffmpeg gets them: the shortest decimal that reads back as the
    // same double, never in exponent form, with ".0" on a whole number ("3.0").
    static QString capture_second_text(double sec);

    // The frame-grab command, the program first: fifteen items.
    static QStringList ffmpeg_command(const QString &video_path, double sec, const QString &temp_path);

    QString video_path;
    ThumbResult *emitter;
    double capture_sec;
    // The display's opaque format: run() hands over its thumbnail in it, so
    // that making the pixmap on the GUI thread converts nothing.
    QImage::Format image_format = QImage::Format_RGB32;
    // Once stop is requested the task ends as soon as it can: one not yet
    // begun touches nothing, its libav grab or ffmpeg is ended (an OpenCV
    // read runs to its end, but nothing follows it), no entry is written,
    // and the task reports failed.
    std::stop_token stop;

private:
    std::shared_ptr<ThumbResult> shared_emitter;

    static std::optional<Result> grab_with_libav(const QString &path, double sec, const QString &entry_path,
                                                 std::stop_token stop);
    static std::optional<Result> grab_with_opencv(const QString &path, double sec, const QString &entry_path,
                                                  std::stop_token stop);
    static Result grab_with_ffmpeg(const QString &path, double sec, const QString &entry_path, std::stop_token stop);
};
