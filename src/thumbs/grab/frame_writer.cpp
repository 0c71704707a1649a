/*
 * Lists the worker's writer before the ffmpeg one, each only if its flag is set, possibly neither.
 */
#include "frame_writer.h"

#include "ffmpeg_writer.h"
#include "worker_writer.h"

FrameWriters FrameWriter::in_order(bool worker, bool ffmpeg)
{
    FrameWriters writers;
    if (worker)
        writers.push_back(std::make_shared<WorkerWriter>());
    if (ffmpeg)
        writers.push_back(std::make_shared<FfmpegWriter>());
    return writers;
}
