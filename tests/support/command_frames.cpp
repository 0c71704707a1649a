#include "command_frames.h"

#include "clip_factory.h"
#include "image_compare.h"
#include "thumb_image.h"

#include <QStringList>

CommandFrames::CommandFrames(const QString &clip, bool short_clip)
{
    if (short_clip) {
        right = ClipFactory::ffmpeg_frame(clip, {}, {"-frames:v", "1"});
        wrong.append(ClipFactory::ffmpeg_frame(clip, {}, {"-vf", "select='eq(n\\,1)'", "-frames:v", "1"}));
        wrong.append(ClipFactory::ffmpeg_frame(clip, {}, {})); // the last frame
    } else {
        right = ClipFactory::ffmpeg_frame(clip, {"-ss", "3.0"}, {"-frames:v", "1"});
        wrong.append(ClipFactory::ffmpeg_frame(clip, {}, {"-vf", "select='lt(t\\,3.0)'"}));
        wrong.append(ClipFactory::ffmpeg_frame(clip, {"-ss", "3.0"}, {"-vf", "select='gte(n\\,1)'", "-frames:v", "1"}));
    }
}

QString CommandFrames::mismatch(const QImage &picture, QSize box) const
{
    // A decoder and the command may round a pixel apart, and scaling
    // spreads that a little: the right frame stays within 6 on average, a
    // neighbour is at least 15 away and three times as far.
    const double at_right = ImageCompare::mean_difference(picture, ThumbImage::scaled_thumbnail(right, box));
    QStringList report{QStringLiteral("difference to the command's frame %1").arg(at_right, 0, 'f', 2)};
    bool apart = true;
    for (const QImage &other : wrong) {
        const double at_other = ImageCompare::mean_difference(picture, ThumbImage::scaled_thumbnail(other, box));
        report.append(QStringLiteral("to a neighbour %1").arg(at_other, 0, 'f', 2));
        apart = apart && at_other > 3 * at_right && at_other > 15;
    }
    return at_right < 6 && apart ? QString() : report.join(QStringLiteral(", "));
}
