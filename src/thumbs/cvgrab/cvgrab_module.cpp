// The OpenCV frame-grabbing module: the only code of the program that links OpenCV.
#include "cvgrab_api.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

struct reeldeck_cvgrab_capture
{
    cv::VideoCapture video;
    cv::Mat frame;
    cv::Mat rgb;
};

namespace {

// Opening tries back end after back end until one takes the file, and some
// of them are not safe to start on two threads at once (the camera back end
// loads its drivers through libltdl and corrupts the heap when it races), so
// opens take turns. Reads of opened captures still run side by side.
std::mutex open_mutex;

// Every entry point funnels through this, so no exception leaves the module.
template <typename Body>
int guarded(Body &&body) noexcept
{
    try {
        return body();
    } catch (...) {
        return REELDECK_CVGRAB_ERROR;
    }
}

} // namespace

extern "C" {

int reeldeck_cvgrab_abi_version(void)
{
    return REELDECK_CVGRAB_ABI_VERSION;
}

int reeldeck_cvgrab_init(void)
{
    return guarded([] {
        // OpenCV and its back ends would otherwise print warnings about
        // files they cannot read on the program's standard error.
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        // The FFmpeg back end logs through FFmpeg's own logger ("moov atom
        // not found" for a file it cannot open), which reads its level from
        // this variable when the back end starts. -8 is AV_LOG_QUIET. A value
        // set by whoever runs the program is left alone.
#if defined(_WIN32)
        if (!std::getenv("OPENCV_FFMPEG_LOGLEVEL"))
            _putenv_s("OPENCV_FFMPEG_LOGLEVEL", "-8");
#else
        setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
#endif
        return REELDECK_CVGRAB_OK;
    });
}

int reeldeck_cvgrab_open(const char *utf8_path, reeldeck_cvgrab_capture **capture)
{
    if (!capture)
        return REELDECK_CVGRAB_ERROR;
    *capture = nullptr;
    if (!utf8_path)
        return REELDECK_CVGRAB_ERROR;
    return guarded([&] {
        auto *opened = new reeldeck_cvgrab_capture;
        try {
            const std::lock_guard<std::mutex> one_open_at_a_time(open_mutex);
            if (!opened->video.open(std::string(utf8_path))) {
                delete opened;
                return REELDECK_CVGRAB_NOT_OPENED;
            }
        } catch (...) {
            delete opened;
            throw;
        }
        *capture = opened;
        return REELDECK_CVGRAB_OK;
    });
}

int reeldeck_cvgrab_set_position_ms(reeldeck_cvgrab_capture *capture, double position_ms)
{
    if (!capture)
        return REELDECK_CVGRAB_ERROR;
    return guarded([&] {
        return capture->video.set(cv::CAP_PROP_POS_MSEC, position_ms) ? REELDECK_CVGRAB_OK
                                                                      : REELDECK_CVGRAB_FAILED;
    });
}

int reeldeck_cvgrab_read_rgb(reeldeck_cvgrab_capture *capture, reeldeck_cvgrab_allocator allocator, void *context)
{
    if (!capture || !allocator)
        return REELDECK_CVGRAB_ERROR;
    return guarded([&] {
        if (!capture->video.read(capture->frame))
            return REELDECK_CVGRAB_FAILED;
        if (capture->frame.empty())
            return REELDECK_CVGRAB_EMPTY_FRAME;
        cv::cvtColor(capture->frame, capture->rgb, cv::COLOR_BGR2RGB);
        const cv::Mat &rgb = capture->rgb;
        // cvtColor keeps the depth: anything but 8-bit samples would not fit
        // the caller's RGB888 buffer.
        if (rgb.type() != CV_8UC3 || rgb.dims != 2)
            return REELDECK_CVGRAB_ERROR;
        ptrdiff_t bytes_per_line = 0;
        unsigned char *target = allocator(context, rgb.cols, rgb.rows, &bytes_per_line);
        if (!target)
            return REELDECK_CVGRAB_NO_BUFFER;
        const size_t row_bytes = size_t(rgb.cols) * 3;
        if (bytes_per_line < ptrdiff_t(row_bytes))
            return REELDECK_CVGRAB_ERROR;
        for (int y = 0; y < rgb.rows; ++y)
            std::memcpy(target + ptrdiff_t(y) * bytes_per_line, rgb.ptr(y), row_bytes);
        return REELDECK_CVGRAB_OK;
    });
}

const char *reeldeck_cvgrab_opencv_version(void)
{
    // The library's own answer, which can be newer than the headers we were
    // built with; the headers' version when it cannot be had.
    try {
        static const std::string running = cv::getVersionString();
        return running.c_str();
    } catch (...) {
        return CV_VERSION;
    }
}

void reeldeck_cvgrab_release(reeldeck_cvgrab_capture *capture)
{
    if (!capture)
        return;
    guarded([&] {
        capture->video.release();
        return REELDECK_CVGRAB_OK;
    });
    // Freed even when release() threw: the frames must not leak.
    delete capture;
}

} // extern "C"
