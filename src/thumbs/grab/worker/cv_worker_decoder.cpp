/*
 * Grabs one video frame through the OpenCV module in separate steps: open, cost, gate, position,
 * read. load() refuses a module that lacks a needed function and sets its memory behaviour and
 * budget. grab() holds the capture for its whole run, but the handed descriptor and the thread
 * override only around the open. Rows are written straight into the caller's picture through the
 * allocate callback.
 */
#include "cv_worker_decoder.h"

#include "decoder_thread_override.h"
#include "handed_open.h"
#include "worker_protocol.h"

#include <algorithm>
#include <thread>

namespace {

// What the allocate callback needs; it lives on grab()'s stack, so it is valid only during the
// reads made there.
struct Fitting
{
    const WorkerDecoder::Request *request;
    WorkerPicture *picture;
};

unsigned char *allocate(void *context, int frame_width, int frame_height, int *width, int *height,
                        ptrdiff_t *bytes_per_line) noexcept
{
    auto *fitting = static_cast<Fitting *>(context);
    return fitting->picture->fitted_rows(frame_width, frame_height, fitting->request->max_width,
                                         fitting->request->max_height, width, height, bytes_per_line);
}

// The capture, released however the grab ends.
class Capture
{
public:
    explicit Capture(decltype(&reeldeck_cvgrab_release) release) : release(release) {}
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;
    // Runs on every return from grab(), after a failed open too, when opened is still null unless
    // the module set it.
    ~Capture() { release(opened); }

    reeldeck_cvgrab_capture *opened = nullptr;

private:
    decltype(&reeldeck_cvgrab_release) release;
};

} // namespace

std::unique_ptr<CvWorkerDecoder> CvWorkerDecoder::load(const std::string &folder, long long budget)
{
    // Without our open() in front of the C library's, OpenCV could not be
    // handed a video at all.
    if (!HandedOpen::effective())
        return nullptr;
    std::unique_ptr<CvWorkerDecoder> decoder(new CvWorkerDecoder);
    if (!decoder->library.load(folder + REELDECK_CVGRAB_FILE_NAME))
        return nullptr;
    // Both settings are applied once while loading, so their pointers are not kept as members.
    decltype(&reeldeck_cvgrab_set_capture_budget) set_capture_budget = nullptr;
    decltype(&reeldeck_cvgrab_set_give_back_memory) set_give_back_memory = nullptr;
    decoder->library.resolve("reeldeck_cvgrab_abi_version", &decoder->abi_version);
    decoder->library.resolve("reeldeck_cvgrab_init", &decoder->init);
    decoder->library.resolve("reeldeck_cvgrab_open", &decoder->open);
    decoder->library.resolve("reeldeck_cvgrab_set_position_ms", &decoder->set_position_ms);
    decoder->library.resolve("reeldeck_cvgrab_read_rgb_fitted", &decoder->read_rgb_fitted);
    decoder->library.resolve("reeldeck_cvgrab_capture_cost", &decoder->capture_cost);
    decoder->library.resolve("reeldeck_cvgrab_release", &decoder->release);
    decoder->library.resolve("reeldeck_cvgrab_decoder_threads_to_impose", &decoder->decoder_threads_to_impose);
    decoder->library.resolve("reeldeck_cvgrab_set_capture_budget", &set_capture_budget);
    decoder->library.resolve("reeldeck_cvgrab_set_give_back_memory", &set_give_back_memory);
    // One missing function rejects the whole module, which lets grab() call its pointers without
    // checking them. The version is asked last, after the null checks.
    if (!decoder->abi_version || !decoder->init || !decoder->open || !decoder->set_position_ms
        || !decoder->read_rgb_fitted || !decoder->capture_cost || !decoder->release
        || !decoder->decoder_threads_to_impose || !set_capture_budget || !set_give_back_memory
        || decoder->abi_version() != REELDECK_CVGRAB_ABI_VERSION)
        return nullptr;
    // The worker keeps its buffers from one grab to the next.
    set_give_back_memory(0);
    if (decoder->init() != REELDECK_CVGRAB_OK)
        return nullptr;
    // A negative budget, such as -5, becomes 0, which means no bound.
    set_capture_budget(budget < 0 ? 0 : budget);
    return decoder;
}

uint32_t CvWorkerDecoder::kind() const
{
    return REELDECK_WORKER_OPENCV;
}


int CvWorkerDecoder::grab(const Request &request, const CostGate &gate, WorkerPicture &picture)
{
    picture.width = 0;
    picture.height = 0;
    // Declared outside the block below, so the capture outlives the open and is still there for
    // the cost, the position and the reads.
    Capture capture(release);
    {
        const HandedOpen handed(request.fd, request.name);
        // OpenCV before 4.7 sizes the decoder by the core count it reads during the open.
        const DecoderThreadOverride threads(decoder_threads_to_impose());
        if (open(handed.name().c_str(), &capture.opened) != REELDECK_CVGRAB_OK)
            return REELDECK_WORKER_UNREADABLE; // the ffmpeg command may try
    }
    long long bytes = 0;
    int threads = 0;
    // The cost is read from an opened capture, so the gate can be asked only now, but still before
    // the first frame is read.
    if (capture_cost(capture.opened, &bytes, &threads) != REELDECK_CVGRAB_OK)
        return REELDECK_WORKER_ERROR;
    // A thread count of 0 or less is passed on as 1.
    if (!gate(bytes, std::max(threads, 1)))
        return REELDECK_WORKER_TOO_LARGE;
    Fitting fitting{&request, &picture};
    // The position's outcome is ignored; a failed read is tried again at the start.
    set_position_ms(capture.opened, request.second * 1000.0);
    int status = read_rgb_fitted(capture.opened, &allocate, &fitting);
    // Only a failed read is tried again; an empty frame or an error is not. For a 3-second clip
    // asked at 10 seconds, if the read at 10000 ms fails, the position goes to 0 and the second
    // read's status is the one that counts.
    if (status == REELDECK_CVGRAB_FAILED) {
        set_position_ms(capture.opened, 0);
        status = read_rgb_fitted(capture.opened, &allocate, &fitting);
    }
    switch (status) {
    case REELDECK_CVGRAB_OK:
        return REELDECK_WORKER_OK;
    case REELDECK_CVGRAB_FAILED:
    case REELDECK_CVGRAB_EMPTY_FRAME:
        return REELDECK_WORKER_UNREADABLE; // no frame: the ffmpeg command may try
    default:
        return REELDECK_WORKER_ERROR; // an error inside OpenCV ends the video
    }
}
