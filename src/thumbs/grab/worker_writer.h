// The frame writer on the decoding workers. Any thread.
#pragma once

#include "frame_writer.h"

// As the libav module's writer, with the module in a worker process: a video
// the worker cannot read or finds beyond its bounds is not its, nor is any
// where no worker with a decoder can be had (the ffmpeg command serves
// then); a decoder's error, a worker killed on this video, or a stop fails.
// A video that a worker died on, or was killed for, is not handed to the
// ffmpeg command: it decodes with the same libraries and would meet the
// same bound or the same fault, after as long again.
class WorkerWriter : public FrameWriter
{
public:
    Outcome write(const QString &video_path, double second, QSize size, const QString &entry_path,
                  std::stop_token stop) const override;
};
