// The frame writer on the ffmpeg command. Any thread.
#pragma once

#include "frame_writer.h"

#include <QStringList>

// ffmpeg writes the frame into a temporary in the cache folder, which becomes
// the entry by a rename once it holds a whole JPEG that decodes. A run that
// writes nothing is not its (no other writer is left to try); a run that
// fails, or a stop, fails.
class FfmpegWriter : public FrameWriter
{
public:
    Outcome write(const QString &video_path, double second, QSize size, const QString &entry_path,
                  std::stop_token stop) const override;

    // Seconds as ffmpeg gets them: the shortest decimal that reads back as the
    // same double, never in exponent form, with ".0" on a whole number ("3.0").
    static QString capture_second_text(double sec);

    // The frame-grab command, the program first: fifteen items.
    static QStringList command(const QString &video_path, double sec, const QString &temp_path);
};
