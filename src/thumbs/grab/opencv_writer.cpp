#include "opencv_writer.h"

#include "cache_temporary.h"
#include "cv_frame_grabber.h"
#include "thumb_image.h"
#include "video_path.h"

FrameWriter::Outcome OpencvWriter::write(const QString &video_path, double second, QSize size,
                                         const QString &entry_path, std::stop_token stop) const
{
    using Status = CvFrameGrabber::Status;
    CvFrameGrabber::Capture capture;
    Status status = capture.open(VideoPath::native_form(video_path));
    if (status == Status::Error || stop.stop_requested())
        return failed();
    if (status != Status::Ok)
        return not_mine();

    // Whether the back end accepts a position makes no difference: the read
    // that follows tells.
    if (capture.set_position_ms(second * 1000.0) == Status::Error)
        return failed();
    QImage frame;
    status = capture.read_rgb(&frame);
    if (stop.stop_requested())
        return failed();
    if (status == Status::Failed) {
        // Clips shorter than the capture position still get their first frame.
        if (capture.set_position_ms(0.0) == Status::Error)
            return failed();
        status = capture.read_rgb(&frame);
    }
    capture.release();
    if (status == Status::Error)
        return failed();
    if (status != Status::Ok || frame.isNull())
        return not_mine();

    const QImage thumbnail = ThumbImage::scaled_thumbnail(frame, size);
    // A read that the module could not interrupt may end after the stop:
    // nothing is written then.
    if (thumbnail.isNull() || stop.stop_requested())
        return failed();
    return made(thumbnail, CacheTemporary::save_jpeg(thumbnail, entry_path));
}
