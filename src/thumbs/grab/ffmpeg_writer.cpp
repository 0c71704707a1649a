#include "ffmpeg_writer.h"

#include "cache_temporary.h"
#include "child_process.h"
#include "ffmpeg_admission.h"
#include "grab_defaults.h"
#include "thumb_image.h"
#include "video_path.h"

#include <QBuffer>

#include <algorithm>
#include <charconv>

namespace {

// The most a frame that ffmpeg writes is read back at: a JPEG of an 8K frame
// at its quality stays well below this.
constexpr qint64 MAX_FFMPEG_FRAME_BYTES = 256LL * 1024 * 1024;

// Whether data is a JPEG file from its start to its end marker: ffmpeg
// stopped by a full disk or a signal leaves a file cut short.
bool is_whole_jpeg(const QByteArray &data)
{
    return data.size() >= 4 && data.startsWith("\xff\xd8") && data.endsWith("\xff\xd9");
}

} // namespace

FrameWriter::Outcome FfmpegWriter::write(const QString &video_path, double second, QSize size,
                                         const QString &entry_path, std::stop_token stop) const
{
    // As many runs at once as the memory the process may use holds.
    const FfmpegAdmission::Room room = FfmpegAdmission::admit(stop);
    if (!room)
        return failed();

    // Made and held before ffmpeg runs, which writes over it in place.
    CacheTemporary temp;
    if (!temp.created())
        return failed();
    // Background work yields to the window: a pool's worth of ffmpeg runs
    // otherwise takes the CPU from the GUI thread for tens of milliseconds
    // at a time. Each run is bounded in memory and time.
    const ChildProcess::Bounds bounds{FfmpegAdmission::MEMORY_BOUND, FfmpegAdmission::DEADLINE};
    if (!ChildProcess::run(FfmpegAdmission::bounded(command(video_path, second, temp.path())),
                           ChildProcess::Priority::Background, stop, bounds)
             .succeeded())
        return failed();

    QByteArray jpeg;
    if (!temp.read_all(&jpeg, MAX_FFMPEG_FRAME_BYTES))
        return failed();
    if (jpeg.isEmpty())
        return not_mine();
    // Only a whole JPEG that decodes becomes the entry: anything less would
    // be taken for the thumbnail for as long as the video stays unchanged.
    if (!is_whole_jpeg(jpeg))
        return failed();
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::ReadOnly))
        return failed();
    const QImage thumbnail = ThumbImage::load_thumbnail(buffer, size);
    if (thumbnail.isNull() || stop.stop_requested() || !temp.move_to(entry_path))
        return failed();
    return made(thumbnail, true);
}

QString FfmpegWriter::capture_second_text(double sec)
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

QStringList FfmpegWriter::command(const QString &video_path, double sec, const QString &temp_path)
{
    return {QStringLiteral("ffmpeg"),
            QStringLiteral("-y"),
            QStringLiteral("-ss"),
            capture_second_text(sec),
            // A video file is read from its own bytes alone: a playlist, a
            // concat list or any other format under a video suffix would
            // make ffmpeg open files or addresses it names.
            QStringLiteral("-protocol_whitelist"),
            QStringLiteral(REELDECK_PROTOCOL_WHITELIST),
            QStringLiteral("-format_whitelist"),
            QStringLiteral(REELDECK_FORMAT_WHITELIST),
            QStringLiteral("-i"),
            VideoPath::native_form(video_path),
            QStringLiteral("-frames:v"),
            QStringLiteral("1"),
            QStringLiteral("-q:v"),
            QStringLiteral("3"),
            VideoPath::native_form(temp_path)};
}
