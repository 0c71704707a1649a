// The OpenCV frame-grabbing module: the only code of the program that links OpenCV.
#include "cvgrab_api.h"

#include "byte_admission.h"
#include "capture_cost.h"
#include "grab_defaults.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <mutex>
#include <string>
#include <utility>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace {

ByteAdmission admission;

#if CV_VERSION_MAJOR > 4 || (CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR >= 7)
#define REELDECK_CVGRAB_SETS_DECODER_THREADS 1
#endif

// Set once by init: the cores OpenCV sees (affinity and quotas included).
std::atomic<int> cores{1};
// The frame size of the capture opened last; videos of a folder tend to share it.
std::atomic<long long> last_pixels{0};

int threads_for_next_open()
{
    return capture_cost::chosen_threads(cores.load(std::memory_order_relaxed), admission.budget(),
                                        last_pixels.load(std::memory_order_relaxed));
}

// Whether freed memory goes back to the system after each capture (below).
std::atomic<bool> give_back_memory{true};
std::once_flag memory_set_up;

} // namespace

struct reeldeck_cvgrab_capture
{
    // Declared first, so the place is given back only after the capture's
    // decoder and frames are gone.
    ByteAdmission::Lease lease;
    cv::VideoCapture video;
    cv::Mat frame;
    // The display rotation, applied by the module: -1 for none, else a cv::RotateFlags.
    int rotation = -1;
    cv::Mat turned;
    cv::Mat scaled;
    // What the lease was booked at.
    long long bytes = 0;
    int threads = 0;
};

namespace {

// The FFmpeg back end's options for every open, "key;value" pairs joined by "|".
constexpr char CAPTURE_OPTIONS[] =
    "protocol_whitelist;" REELDECK_PROTOCOL_WHITELIST "|format_whitelist;" REELDECK_FORMAT_WHITELIST;

// The rotation that shows a frame as the ffmpeg command shows it, as a
// cv::RotateFlags (-1 for none), from the angle OpenCV reports for the
// stream's display matrix. OpenCV's own turning is switched off: OpenCV 4.6
// alone reports the angle the other way round, and turns its frames by it,
// so that a clip recorded upright on a phone came out upside down.
int display_rotation(cv::VideoCapture &video)
{
    video.set(cv::CAP_PROP_ORIENTATION_AUTO, 0);
    int clockwise = int(std::lround(video.get(cv::CAP_PROP_ORIENTATION_META)));
    if (cv::getVersionMajor() == 4 && cv::getVersionMinor() == 6)
        clockwise = -clockwise;
    switch (((clockwise % 360) + 360) % 360) {
    case 90:
        return cv::ROTATE_90_CLOCKWISE;
    case 180:
        return cv::ROTATE_180;
    case 270:
        return cv::ROTATE_90_COUNTERCLOCKWISE;
    default:
        return -1;
    }
}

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

// Reads the next frame and turns it by the display rotation; *frame is the
// capture's own picture then, 8-bit samples of three channels, the only kind
// that fits the caller's RGB888 buffer. Called inside guarded().
int read_turned(reeldeck_cvgrab_capture *capture, const cv::Mat **frame)
{
    if (!capture->video.read(capture->frame))
        return REELDECK_CVGRAB_FAILED;
    if (capture->frame.empty())
        return REELDECK_CVGRAB_EMPTY_FRAME;
    if (capture->rotation >= 0)
        cv::rotate(capture->frame, capture->turned, capture->rotation);
    *frame = capture->rotation >= 0 ? &capture->turned : &capture->frame;
    if ((*frame)->type() != CV_8UC3 || (*frame)->dims != 2)
        return REELDECK_CVGRAB_ERROR;
    return REELDECK_CVGRAB_OK;
}

// What both readers share: their arguments checked, the frame read and
// turned, and convert's status for it, nothing thrown.
template <typename Convert>
int read_frame(reeldeck_cvgrab_capture *capture, bool has_allocator, Convert &&convert) noexcept
{
    if (!capture || !has_allocator)
        return REELDECK_CVGRAB_ERROR;
    return guarded([&]() -> int {
        const cv::Mat *frame = nullptr;
        if (const int status = read_turned(capture, &frame); status != REELDECK_CVGRAB_OK)
            return status;
        return convert(*frame);
    });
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
        // Only local files, and only the demuxers of our own containers: a
        // playlist or a concat list renamed to .mp4 is refused instead of
        // followed to the files it names. Read by the FFmpeg back end at each
        // open, the only back end the module opens with; whatever the environment
        // held before is replaced.
#if defined(_WIN32)
        _putenv_s("OPENCV_FFMPEG_CAPTURE_OPTIONS", CAPTURE_OPTIONS);
#else
        setenv("OPENCV_FFMPEG_CAPTURE_OPTIONS", CAPTURE_OPTIONS, 1);
#endif
        // Read before any open, so OpenCV keeps the real count for its own
        // parallel work whatever the core count an open is told.
        cores.store(std::max(cv::getNumberOfCPUs(), 1), std::memory_order_relaxed);
        admission.set_budget(reeldeck_default_decode_budget(cores.load(std::memory_order_relaxed)));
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
        std::call_once(memory_set_up, [] {
            if (give_back_memory.load(std::memory_order_relaxed))
                reeldeck_map_frame_buffers();
        });
        auto *opened = new reeldeck_cvgrab_capture;
        int threads = 0;
        try {
            const std::string path(utf8_path);
            bool is_open = false;
#ifdef REELDECK_CVGRAB_SETS_DECODER_THREADS
            threads = threads_for_next_open();
            // FFmpeg alone: another back end (GStreamer, the image-sequence
            // reader) would not keep to the options above, and GStreamer's
            // open, given a file that FFmpeg rejects, can wait for ever on a
            // busy machine.
            if (threads > 0)
                is_open = opened->video.open(path, cv::CAP_FFMPEG, {cv::CAP_PROP_N_THREADS, threads});
            else
                is_open = opened->video.open(path, cv::CAP_FFMPEG);
#else
            is_open = opened->video.open(path, cv::CAP_FFMPEG);
#if defined(__linux__)
            // What the FFmpeg back end gave its decoder: the same call on the
            // same thread, answered as it was during the open.
            threads = int(sysconf(_SC_NPROCESSORS_ONLN));
#endif
#endif
            if (!is_open) {
                delete opened;
                return REELDECK_CVGRAB_NOT_OPENED;
            }
        } catch (...) {
            delete opened;
            throw;
        }
        if (threads <= 0)
            threads = cores.load(std::memory_order_relaxed);
        long long pixels = 0;
        try {
            pixels = (long long)opened->video.get(cv::CAP_PROP_FRAME_WIDTH)
                     * (long long)opened->video.get(cv::CAP_PROP_FRAME_HEIGHT);
        } catch (...) {
            pixels = 0;
        }
        try {
            opened->rotation = display_rotation(opened->video);
        } catch (...) {
            delete opened;
            throw;
        }
        if (pixels > 0)
            last_pixels.store(pixels, std::memory_order_relaxed);
        else
            pixels = last_pixels.load(std::memory_order_relaxed);
        // Opened but not yet decoding, the capture holds little; it waits
        // here for its turn and its share before any frame is decoded.
        try {
            opened->bytes = capture_cost::capture_bytes(pixels, threads);
            opened->threads = threads;
            opened->lease = admission.admit(opened->bytes);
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

int reeldeck_cvgrab_read_rgb_fitted(reeldeck_cvgrab_capture *capture, reeldeck_cvgrab_fitted_allocator allocator,
                                    void *context)
{
    return read_frame(capture, allocator != nullptr, [&](const cv::Mat &frame) -> int {
        int width = 0, height = 0;
        ptrdiff_t bytes_per_line = 0;
        unsigned char *target = allocator(context, frame.cols, frame.rows, &width, &height, &bytes_per_line);
        if (!target)
            return REELDECK_CVGRAB_NO_BUFFER;
        constexpr int MAX_SIDE = 16384;
        if (width <= 0 || height <= 0 || width > MAX_SIDE || height > MAX_SIDE
            || bytes_per_line < ptrdiff_t(size_t(width) * 3))
            return REELDECK_CVGRAB_ERROR;
        const cv::Mat *source = &frame;
        if (width != frame.cols || height != frame.rows) {
            const bool smaller = width < frame.cols || height < frame.rows;
            cv::resize(frame, capture->scaled, cv::Size(width, height), 0, 0,
                       smaller ? cv::INTER_AREA : cv::INTER_LINEAR);
            source = &capture->scaled;
        }
        cv::Mat rgb(height, width, CV_8UC3, target, size_t(bytes_per_line));
        cv::cvtColor(*source, rgb, cv::COLOR_BGR2RGB);
        if (rgb.data != target)
            return REELDECK_CVGRAB_ERROR;
        return REELDECK_CVGRAB_OK;
    });
}

int reeldeck_cvgrab_capture_cost(const reeldeck_cvgrab_capture *capture, long long *bytes, int *threads)
{
    if (!capture || !bytes || !threads)
        return REELDECK_CVGRAB_ERROR;
    *bytes = capture->bytes;
    *threads = capture->threads;
    return REELDECK_CVGRAB_OK;
}

void reeldeck_cvgrab_set_capture_budget(long long bytes)
{
    guarded([&] {
        admission.set_budget(bytes < 0 ? 0 : bytes);
        return REELDECK_CVGRAB_OK;
    });
}

int reeldeck_cvgrab_decoder_threads_to_impose(void)
{
#ifdef REELDECK_CVGRAB_SETS_DECODER_THREADS
    return 0;
#else
    try {
        const int threads = threads_for_next_open();
        return threads > 0 ? threads : 0;
    } catch (...) {
        return 0;
    }
#endif
}

void reeldeck_cvgrab_set_give_back_memory(int on)
{
    give_back_memory.store(on != 0, std::memory_order_relaxed);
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
#if defined(__GLIBC__)
    // A decoder's frames are freed into the heaps of the many threads that
    // used them, and glibc keeps most of that memory for later: over a
    // folder the resident size grows with every thread that ever decoded,
    // not with the captures open now. Handing it back after each capture
    // keeps it to what the open captures hold.
    if (give_back_memory.load(std::memory_order_relaxed))
        malloc_trim(0);
#endif
}

} // extern "C"
