/*
 * Maps the status of a worker's grab onto the outcomes a writer can give, and saves the thumbnail
 * as the cache entry when the grab succeeded.
 */
#include "worker_writer.h"

#include "cache_temporary.h"
#include "worker_frame_grabber.h"

FrameWriter::Outcome WorkerWriter::write(const QString &video_path, double second, QSize size,
                                         const QString &entry_path, std::stop_token stop) const
{
    using Status = WorkerFrameGrabber::Status;
    QImage thumbnail;
    switch (WorkerFrameGrabber::grab(video_path, second, size, stop, &thumbnail)) {
    case Status::Ok:
        break;
    case Status::Unreadable:
    case Status::TooLarge:
    case Status::NoWorker:
        return not_mine();
    case Status::Stopped:
    case Status::Failed:
        return failed();
    }
    // Checked before the save, so that a stop that came during the grab leaves no entry.
    if (thumbnail.isNull() || stop.stop_requested())
        return failed();
    return made(thumbnail, CacheTemporary::save_jpeg(thumbnail, entry_path));
}
