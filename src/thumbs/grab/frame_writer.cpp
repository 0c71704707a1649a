#include "frame_writer.h"

#include "ffmpeg_writer.h"
#include "libav_writer.h"
#include "worker_writer.h"

FrameWriters FrameWriter::in_order(bool libav, bool ffmpeg)
{
    FrameWriters writers;
    if (libav)
        writers.push_back(std::make_shared<LibavWriter>());
    if (ffmpeg)
        writers.push_back(std::make_shared<FfmpegWriter>());
    return writers;
}

FrameWriters FrameWriter::in_workers(bool ffmpeg)
{
    FrameWriters writers{std::make_shared<WorkerWriter>()};
    if (ffmpeg)
        writers.push_back(std::make_shared<FfmpegWriter>());
    return writers;
}
