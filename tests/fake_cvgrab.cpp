// A stand-in for the OpenCV frame-grabbing module, for tests: same C interface, behaviour chosen by environment variables at each call.
//
//   FAKE_CVGRAB_INIT=fail        init reports an error
//   FAKE_CVGRAB_OPEN=not_opened|error
//   FAKE_CVGRAB_READS=a,b,...    result of the 1st, 2nd, ... read after an open:
//                                ok | failed | empty | error (missing: ok)
//
// A read that succeeds gives a 640×360 frame of RGB (200, 100, 50), in the
// size its allocator chooses.
// Built with FAKE_CVGRAB_PARTIAL it lacks reeldeck_cvgrab_release.
#include "cvgrab_api.h"

#include <cstdlib>
#include <string>

struct reeldeck_cvgrab_capture
{
    int reads = 0;
};

namespace {

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::string nth_read_mode(int index)
{
    const std::string list = env("FAKE_CVGRAB_READS");
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start = list.find(',', start);
        if (start == std::string::npos)
            return "ok";
        ++start;
    }
    const size_t end = list.find(',', start);
    const std::string mode = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return mode.empty() ? "ok" : mode;
}

// The outcome of the capture's next read, as FAKE_CVGRAB_READS says.
int next_read(reeldeck_cvgrab_capture *capture)
{
    const std::string mode = nth_read_mode(capture->reads++);
    if (mode == "failed")
        return REELDECK_CVGRAB_FAILED;
    if (mode == "empty")
        return REELDECK_CVGRAB_EMPTY_FRAME;
    if (mode == "error")
        return REELDECK_CVGRAB_ERROR;
    return REELDECK_CVGRAB_OK;
}

constexpr int FRAME_WIDTH = 640;
constexpr int FRAME_HEIGHT = 360;

void fill(unsigned char *target, int width, int height, ptrdiff_t bytes_per_line)
{
    for (int y = 0; y < height; ++y) {
        unsigned char *row = target + ptrdiff_t(y) * bytes_per_line;
        for (int x = 0; x < width; ++x) {
            row[3 * x] = 200;
            row[3 * x + 1] = 100;
            row[3 * x + 2] = 50;
        }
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
    return env("FAKE_CVGRAB_INIT") == "fail" ? REELDECK_CVGRAB_ERROR : REELDECK_CVGRAB_OK;
}

int reeldeck_cvgrab_open(const char *, reeldeck_cvgrab_capture **capture)
{
    *capture = nullptr;
    const std::string mode = env("FAKE_CVGRAB_OPEN");
    if (mode == "not_opened")
        return REELDECK_CVGRAB_NOT_OPENED;
    if (mode == "error")
        return REELDECK_CVGRAB_ERROR;
    *capture = new reeldeck_cvgrab_capture;
    return REELDECK_CVGRAB_OK;
}

int reeldeck_cvgrab_set_position_ms(reeldeck_cvgrab_capture *, double)
{
    return REELDECK_CVGRAB_OK;
}

int reeldeck_cvgrab_read_rgb_fitted(reeldeck_cvgrab_capture *capture, reeldeck_cvgrab_fitted_allocator allocator,
                                    void *context)
{
    if (const int status = next_read(capture); status != REELDECK_CVGRAB_OK)
        return status;
    int width = 0;
    int height = 0;
    ptrdiff_t bytes_per_line = 0;
    unsigned char *target = allocator(context, FRAME_WIDTH, FRAME_HEIGHT, &width, &height, &bytes_per_line);
    if (!target)
        return REELDECK_CVGRAB_NO_BUFFER;
    fill(target, width, height, bytes_per_line);
    return REELDECK_CVGRAB_OK;
}

int reeldeck_cvgrab_capture_cost(const reeldeck_cvgrab_capture *capture, long long *bytes, int *threads)
{
    if (!capture)
        return REELDECK_CVGRAB_ERROR;
    *bytes = 3LL * FRAME_WIDTH * FRAME_HEIGHT;
    *threads = 1;
    return REELDECK_CVGRAB_OK;
}

int reeldeck_cvgrab_decoder_threads_to_impose(void)
{
    return 0;
}

void reeldeck_cvgrab_set_capture_budget(long long) {}

void reeldeck_cvgrab_set_give_back_memory(int) {}

#ifndef FAKE_CVGRAB_PARTIAL
void reeldeck_cvgrab_release(reeldeck_cvgrab_capture *capture)
{
    delete capture;
}
#endif

} // extern "C"
