// The OpenCV frame-grabbing module: the only code of the program that links OpenCV.
#include "cvgrab_api.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <mutex>
#include <string>
#include <utility>

namespace {

// How many captures may be open at once, and a wait for a free place.
class CaptureSlots
{
public:
    // One place, given back when the lease goes.
    class Lease
    {
    public:
        Lease() = default;
        explicit Lease(CaptureSlots *slots) : slots(slots) {}
        Lease(Lease &&other) noexcept : slots(other.slots) { other.slots = nullptr; }
        Lease &operator=(Lease &&other) noexcept
        {
            std::swap(slots, other.slots);
            return *this;
        }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        ~Lease()
        {
            if (slots)
                slots->give_back();
        }

    private:
        CaptureSlots *slots = nullptr;
    };

    explicit CaptureSlots(int limit) : max_open(limit) {}

    Lease acquire()
    {
        std::unique_lock<std::mutex> lock(mutex);
        freed.wait(lock, [this] { return max_open <= 0 || open < max_open; });
        ++open;
        return Lease(this);
    }

    void set_limit(int limit)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            max_open = limit;
        }
        freed.notify_all();
    }

    int limit()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return max_open;
    }

private:
    void give_back()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            --open;
        }
        freed.notify_one();
    }

    std::mutex mutex;
    std::condition_variable freed;
    int max_open;
    int open = 0;
};

#if CV_VERSION_MAJOR > 4 || (CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR >= 7)
// Each capture decodes on one thread (CAP_PROP_N_THREADS, below), so the
// pool's own limit is bound enough: one decoding thread per pool thread.
constexpr int DEFAULT_CAPTURE_LIMIT = 0;
#define REELDECK_CVGRAB_ONE_DECODER_THREAD 1
#else
// Before 4.7, OpenCV gives every capture's FFmpeg decoder as many threads as
// the machine has cores, and nothing in its interface changes that. With the
// pool running one grab per core that is cores² decoder threads, each
// holding frames of its own: memory grows with the square of the core count.
// A fixed number of captures keeps it growing with the core count only.
//
// Why 5, measured on 16 cores with 48 clips of 1080p H.264 that each need 91
// frames decoded (bench_generation, median of 5 runs): the whole pool open
// at once peaked at 2.8 GB; 5 captures peak at 1.0 GB (0.36 of that), 4 at
// 0.86 GB, 6 at 1.17 GB (0.42). Fewer captures leave cores idle, since one
// capture's threads keep only a few of them busy: against the ffmpeg command
// run 16 at a time, 3 captures took 1.18 times as long, 4 took 1.12, 5 took
// 1.09, 6 took 1.08, and the whole pool 1.00. 5 is the largest number that
// keeps the peak within 40% of the unbounded pool's.
constexpr int DEFAULT_CAPTURE_LIMIT = 5;
#endif

CaptureSlots capture_slots(DEFAULT_CAPTURE_LIMIT);

// Whether freed memory goes back to the system after each capture (below).
std::atomic<bool> give_back_memory{true};

} // namespace

struct reeldeck_cvgrab_capture
{
    // Declared first, so the place is given back only after the capture's
    // decoder and frames are gone.
    CaptureSlots::Lease lease;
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
        CaptureSlots::Lease lease = capture_slots.acquire();
        auto *opened = new reeldeck_cvgrab_capture;
        opened->lease = std::move(lease);
        try {
            const std::lock_guard<std::mutex> one_open_at_a_time(open_mutex);
            const std::string path(utf8_path);
            bool is_open = false;
#ifdef REELDECK_CVGRAB_ONE_DECODER_THREAD
            // Back ends that do not know the property refuse the open; they
            // get the file once more without it.
            is_open = opened->video.open(path, cv::CAP_ANY, {cv::CAP_PROP_N_THREADS, 1});
#endif
            if (!is_open)
                is_open = opened->video.open(path);
            if (!is_open) {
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

void reeldeck_cvgrab_set_capture_limit(int limit)
{
    guarded([&] {
        capture_slots.set_limit(limit < 0 ? 0 : limit);
        return REELDECK_CVGRAB_OK;
    });
}

void reeldeck_cvgrab_set_give_back_memory(int on)
{
    give_back_memory.store(on != 0, std::memory_order_relaxed);
}

int reeldeck_cvgrab_capture_limit(void)
{
    try {
        return capture_slots.limit();
    } catch (...) {
        return -1;
    }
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
