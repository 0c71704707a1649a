// The worker's grabs through the OpenCV module, where the libav one is missing. Worker's main thread.
#pragma once

#include "worker_decoder.h"
#include "worker_library.h"

#include "cvgrab_api.h"

#include <memory>

// OpenCV opens by name: the video is handed to it through HandedOpen.
// Its grab reads at the position asked and, failing that, at 0: a clip
// shorter than the position still gets its first frame.
class CvWorkerDecoder : public WorkerDecoder
{
public:
    // The module in folder, loaded, of our version and initialised, with the
    // program's decode budget (0: no bound); null otherwise, and null where
    // the executable's open() does not reach the module's libraries.
    static std::unique_ptr<CvWorkerDecoder> load(const std::string &folder, long long budget);

    uint32_t kind() const override;
    int grab(const Request &request, const CostGate &gate, WorkerPicture &picture) override;

private:
    CvWorkerDecoder() = default;

    WorkerLibrary library;
    decltype(&reeldeck_cvgrab_abi_version) abi_version = nullptr;
    decltype(&reeldeck_cvgrab_init) init = nullptr;
    decltype(&reeldeck_cvgrab_open) open = nullptr;
    decltype(&reeldeck_cvgrab_set_position_ms) set_position_ms = nullptr;
    decltype(&reeldeck_cvgrab_read_rgb_fitted) read_rgb_fitted = nullptr;
    decltype(&reeldeck_cvgrab_capture_cost) capture_cost = nullptr;
    decltype(&reeldeck_cvgrab_release) release = nullptr;
    decltype(&reeldeck_cvgrab_decoder_threads_to_impose) decoder_threads_to_impose = nullptr;
};
