#include "thumb_task.h"

#include "av_frame_grabber.h"
#include "background_work.h"
#include "cache_folder.h"
#include "cache_temporary.h"
#include "child_process.h"
#include "cv_frame_grabber.h"
#include "ffmpeg_admission.h"
#include "file_status.h"
#include "globals.h"
#include "lent_pool_thread.h"
#include "thumb_image.h"
#include "thumb_result.h"
#include "video_path.h"

#include <QBuffer>

#include <algorithm>
#include <charconv>
#include <utility>

namespace {

// The demuxers of the containers the grid shows (mp4, m4v and mov share one),
// as the in-process modules allow them.
#define FFMPEG_FORMAT_WHITELIST "mov,mp4,matroska,webm,avi"

// The most a frame that ffmpeg writes is read back at: a JPEG of an 8K frame
// at its quality stays well below this.
constexpr qint64 MAX_FFMPEG_FRAME_BYTES = 256LL * 1024 * 1024;

ThumbTask::Result failure()
{
    return {ThumbTask::Outcome::Failure, QImage(), QString()};
}

ThumbTask::Result image_result(const QImage &image)
{
    return {ThumbTask::Outcome::Image, image, QString()};
}

ThumbTask::Result load_entry(const QString &entry_path)
{
    ThumbTask::Result result = image_result(ThumbImage::load_thumbnail(entry_path, THUMB_SIZE.load()));
    result.entry_path = entry_path;
    return result;
}

// Saved under a temporary name and renamed over the entry, so a reader never
// meets a half-written entry and a crash mid-save leaves no corrupt entry that
// would be used for as long as the video stays unchanged. Encoded in memory
// and written with every error checked: QImage::save onto a full disk may
// report success for a file cut short.
bool save_entry(const QImage &thumbnail, const QString &entry_path)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !thumbnail.save(&buffer, "JPEG", 85))
        return false;
    buffer.close();
    CacheTemporary temp;
    return temp.created() && temp.write_all(jpeg) && temp.move_to(entry_path);
}

// Whether data is a JPEG file from its start to its end marker: ffmpeg
// stopped by a full disk or a signal leaves a file cut short.
bool is_whole_jpeg(const QByteArray &data)
{
    return data.size() >= 4 && data.startsWith("\xff\xd8") && data.endsWith("\xff\xd9");
}

} // namespace

ThumbTask::ThumbTask(const QString &video_path, ThumbResult *emitter, double capture_sec)
    : QRunnable(), video_path(video_path), emitter(emitter), capture_sec(capture_sec)
{
}

ThumbTask::ThumbTask(const QString &video_path, std::shared_ptr<ThumbResult> emitter, double capture_sec)
    : ThumbTask(video_path, emitter.get(), capture_sec)
{
    shared_emitter = std::move(emitter);
}

void ThumbTask::run()
{
    const BackgroundWork::Job job;
    bool made = false;
    QImage image;
    QString entry_path;
    try {
        if (!stop.stop_requested()) {
            const LentPoolThread lent;
            Result result = make_thumbnail(video_path, capture_sec);
            if (result.outcome == Outcome::Image && !result.image.isNull()) {
                image = ThumbImage::for_display(result.image, image_format);
                made = !image.isNull();
                entry_path = result.entry_path;
            }
        }
    } catch (...) {
        made = false;
        image = QImage();
    }
    if (!emitter)
        return;
    // Kept apart from the work above so that nothing thrown while emitting
    // can lead to a second signal.
    try {
        if (made && !entry_path.isEmpty())
            emit emitter->stored(video_path, entry_path);
        if (made)
            emit emitter->finished(video_path, image);
        else
            emit emitter->failed(video_path);
    } catch (...) {
    }
}

ThumbTask::Result ThumbTask::make_thumbnail(const QString &path, double sec)
{
    const std::optional<QString> entry = cache_file_for(path);
    if (!entry)
        return failure();
    switch (FileStatus::probe(*entry)) {
    case PathState::Error:
        return failure();
    case PathState::Present:
        return load_entry(*entry);
    case PathState::Absent:
        break;
    }

    // A video the libav module cannot read goes straight to ffmpeg: OpenCV
    // decodes with the same libraries, so trying it as well gains nothing.
    if (HAS_LIBAV) {
        if (std::optional<Result> grabbed = grab_with_libav(path, sec, *entry, stop))
            return *grabbed;
    } else if (HAS_OPENCV) {
        if (std::optional<Result> grabbed = grab_with_opencv(path, sec, *entry, stop))
            return *grabbed;
    }
    if (stop.stop_requested())
        return failure();
    if (HAS_FFMPEG)
        return grab_with_ffmpeg(path, sec, *entry, stop);
    return {Outcome::NoFrame, QImage(), QString()};
}

// Nothing when the module could not read the video, so that ffmpeg gets its
// turn; an error inside the module, or a stop, ends the task instead. The
// module scales the frame itself, to the size a Scaled thumbnail has.
std::optional<ThumbTask::Result> ThumbTask::grab_with_libav(const QString &path, double sec,
                                                            const QString &entry_path, std::stop_token stop)
{
    using Status = AvFrameGrabber::Status;
    QImage thumbnail;
    switch (AvFrameGrabber::grab(VideoPath::native_form(path), sec, THUMB_SIZE.load(), stop, &thumbnail)) {
    case Status::Ok:
        break;
    case Status::Unreadable:
    case Status::TooLarge:
        return std::nullopt;
    case Status::Stopped:
    case Status::Error:
        return failure();
    }
    if (thumbnail.isNull() || stop.stop_requested())
        return failure();
    Result result = image_result(thumbnail);
    if (save_entry(thumbnail, entry_path))
        result.entry_path = entry_path;
    return result;
}

// Nothing when OpenCV gave no frame, so that ffmpeg gets its turn; an error
// inside OpenCV ends the task instead. A read cannot be interrupted, so a
// stop is looked at between the module's calls.
std::optional<ThumbTask::Result> ThumbTask::grab_with_opencv(const QString &path, double sec,
                                                             const QString &entry_path, std::stop_token stop)
{
    using Status = CvFrameGrabber::Status;
    CvFrameGrabber::Capture capture;
    Status status = capture.open(VideoPath::native_form(path));
    if (status == Status::Error || stop.stop_requested())
        return failure();
    if (status != Status::Ok)
        return std::nullopt;

    // Whether the back end accepts a position makes no difference: the read
    // that follows tells.
    if (capture.set_position_ms(sec * 1000.0) == Status::Error)
        return failure();
    QImage frame;
    status = capture.read_rgb(&frame);
    if (stop.stop_requested())
        return failure();
    if (status == Status::Failed) {
        // Clips shorter than the capture position still get their first frame.
        if (capture.set_position_ms(0.0) == Status::Error)
            return failure();
        status = capture.read_rgb(&frame);
    }
    capture.release();
    if (status == Status::Error)
        return failure();
    if (status != Status::Ok || frame.isNull())
        return std::nullopt;

    // One read of the size serves both the entry and the result.
    const QImage thumbnail = ThumbImage::scaled_thumbnail(frame, THUMB_SIZE.load());
    // A read that the module could not interrupt may end after the stop:
    // nothing is written then.
    if (thumbnail.isNull() || stop.stop_requested())
        return failure();
    Result result = image_result(thumbnail);
    if (save_entry(thumbnail, entry_path))
        result.entry_path = entry_path;
    return result;
}

ThumbTask::Result ThumbTask::grab_with_ffmpeg(const QString &path, double sec, const QString &entry_path,
                                             std::stop_token stop)
{
    // As many runs at once as the memory the process may use holds.
    const FfmpegAdmission::Room room = FfmpegAdmission::admit(stop);
    if (!room)
        return failure();

    // Made and held before ffmpeg runs, which writes over it in place.
    CacheTemporary temp;
    if (!temp.created())
        return failure();
    const QStringList command = ffmpeg_command(path, sec, temp.path());
    // Background work yields to the window: a pool's worth of ffmpeg runs,
    // each decoding on every core, otherwise takes the CPU from the GUI
    // thread for tens of milliseconds at a time.
    if (!ChildProcess::run(FfmpegAdmission::bounded(command), ChildProcess::Priority::Background, stop).succeeded())
        return failure();

    QByteArray jpeg;
    if (!temp.read_all(&jpeg, MAX_FFMPEG_FRAME_BYTES))
        return failure();
    if (jpeg.isEmpty())
        return {Outcome::NoFrame, QImage(), QString()};
    // Only a whole JPEG that decodes becomes the entry: anything less would
    // be taken for the thumbnail for as long as the video stays unchanged.
    if (!is_whole_jpeg(jpeg))
        return failure();
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::ReadOnly))
        return failure();
    const QImage thumbnail = ThumbImage::load_thumbnail(buffer, THUMB_SIZE.load());
    if (thumbnail.isNull() || stop.stop_requested() || !temp.move_to(entry_path))
        return failure();
    Result result = image_result(thumbnail);
    result.entry_path = entry_path;
    return result;
}

std::optional<QString> ThumbTask::cache_key_for(const QString &path, QString *error)
{
    return CacheFolder::key_for(path, error);
}

std::optional<QString> ThumbTask::cache_file_for(const QString &path, QString *error) const
{
    return CacheFolder::entry_path_for(path, error);
}

QString ThumbTask::capture_second_text(double sec)
{
    char buffer[400]; // the longest fixed-notation double has 309 integer digits
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, sec, std::chars_format::fixed);
    if (written.ec != std::errc())
        return QString::number(sec, 'f', 1);
    QString text = QString::fromLatin1(buffer, written.ptr - buffer);
    const bool digits_only = std::all_of(text.cbegin(), text.cend(),
                                         [](QChar c) { return c.isDigit() || c == QLatin1Char('-'); });
    if (digits_only && !text.isEmpty())
        text += QStringLiteral(".0");
    return text;
}

QStringList ThumbTask::ffmpeg_command(const QString &video_path, double sec, const QString &temp_path)
{
    return {QStringLiteral("ffmpeg"),
            QStringLiteral("-y"),
            QStringLiteral("-ss"),
            capture_second_text(sec),
            // A video file is read from its own bytes alone: a playlist, a
            // concat list or any other format under a video suffix would
            // make ffmpeg open files or addresses it names.
            QStringLiteral("-protocol_whitelist"),
            QStringLiteral("file"),
            QStringLiteral("-format_whitelist"),
            QStringLiteral(FFMPEG_FORMAT_WHITELIST),
            QStringLiteral("-i"),
            VideoPath::native_form(video_path),
            QStringLiteral("-frames:v"),
            QStringLiteral("1"),
            QStringLiteral("-q:v"),
            QStringLiteral("3"),
            VideoPath::native_form(temp_path)};
}
