// The frame writer on the OpenCV module. Any thread.
#pragma once

#include "frame_writer.h"

// A video the module cannot open, or one it reads no frame of, is not its;
// an error inside OpenCV fails. A read cannot be interrupted, so a stop is
// looked at between the module's calls.
class OpencvWriter : public FrameWriter
{
public:
    Outcome write(const QString &video_path, double second, QSize size, const QString &entry_path,
                  std::stop_token stop) const override;
};
