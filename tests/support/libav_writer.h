// The frame writer on the libav module loaded into a test's own process. Any thread.
#pragma once

#include "frame_writer.h"

// A video the module cannot read, or one beyond its bounds, is not its; an
// error inside the module, or a stop, fails. The module scales the frame
// itself, to the size a Scaled thumbnail has.
class LibavWriter : public FrameWriter
{
public:
    Outcome write(const QString &video_path, double second, QSize size, const QString &entry_path,
                  std::stop_token stop) const override;
};
