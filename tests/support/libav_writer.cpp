/*
 * Has the libav module decode one frame at the wanted size, turns its status into a writer's
 * outcome, and saves a JPEG at the entry path only after a good grab.
 */
#include "libav_writer.h"

#include "av_frame_grabber.h"
#include "cache_temporary.h"
#include "video_path.h"

FrameWriter::Outcome LibavWriter::write(const QString &video_path, double second, QSize size,
                                        const QString &entry_path, std::stop_token stop) const
{
    using Status = AvFrameGrabber::Status;
    QImage thumbnail;
    switch (AvFrameGrabber::grab(VideoPath::native_form(video_path), second, size, stop, &thumbnail)) {
    case Status::Ok:
        break;
    case Status::Unreadable:
    case Status::TooLarge:
        return not_mine();
    case Status::Stopped:
    case Status::Error:
        return failed();
    }
    // A stop may come after the grab has already returned Ok; asking again here keeps a cancelled
    // request from writing its entry.
    if (thumbnail.isNull() || stop.stop_requested())
        return failed();
    return made(thumbnail, CacheTemporary::save_jpeg(thumbnail, entry_path));
}
