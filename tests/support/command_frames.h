// The ffmpeg command's frame at 3 s of a clip and two frames beside it, to tell a thumbnail of the right frame from one of a neighbour. Main thread.
#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

class CommandFrames
{
public:
    // A clip shorter than 3 s is held against its first frame, as the
    // program shows it; a longer one against the frame "-ss 3.0" gives.
    CommandFrames(const QString &clip, bool short_clip);

    // The command's frame at full size.
    QImage frame() const { return right; }

    // Empty when picture, scaled within box, is that frame and far from
    // both neighbours; otherwise how far it is from each.
    QString mismatch(const QImage &picture, QSize box) const;

private:
    QImage right;
    QList<QImage> wrong;
};
