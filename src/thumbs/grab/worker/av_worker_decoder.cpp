/*
 * Grabs one video frame through the libav module and turns the module's status into the worker
 * protocol's. load() resolves the module's functions and sets the decode budget; grab() then makes
 * a single module call, during which the module calls back into the C functions here. Those reach
 * the request, the cost gate and the picture through one Call on grab()'s stack.
 */
#include "av_worker_decoder.h"

#include "worker_protocol.h"

#include <algorithm>

namespace {

struct Call
{
    const WorkerDecoder::Request *request;
    const WorkerDecoder::CostGate *gate;
    WorkerPicture *picture;
    // Set when the gate says no, so grab() can tell a refusal from whatever status the module
    // returns.
    bool refused = false;
};

// Returns 0 to go on and 1 to refuse. An exception from the gate counts as a refusal, since none
// may leave a noexcept callback.
int at_cost(void *context, long long bytes, int threads) noexcept
{
    auto *call = static_cast<Call *>(context);
    try {
        if ((*call->gate)(bytes, threads))
            return 0;
    } catch (...) {
    }
    call->refused = true;
    return 1;
}

int abandoned(void *context) noexcept
{
    const auto *call = static_cast<Call *>(context);
    try {
        return call->request->abandoned && call->request->abandoned() ? 1 : 0;
    } catch (...) {
        // A check that throws counts as abandoned; an empty one counts as still wanted.
        return 1;
    }
}

unsigned char *allocate(void *context, int frame_width, int frame_height, int *width, int *height,
                        ptrdiff_t *bytes_per_line) noexcept
{
    auto *call = static_cast<Call *>(context);
    return call->picture->fitted_rows(frame_width, frame_height, call->request->max_width, call->request->max_height,
                                      width, height, bytes_per_line);
}

} // namespace

std::unique_ptr<AvWorkerDecoder> AvWorkerDecoder::load(const std::string &folder, long long budget)
{
    std::unique_ptr<AvWorkerDecoder> decoder(new AvWorkerDecoder);
    if (!decoder->library.load(folder + REELDECK_AVGRAB_FILE_NAME))
        return nullptr;
    decoder->library.resolve("reeldeck_avgrab_abi_version", &decoder->abi_version);
    decoder->library.resolve("reeldeck_avgrab_init", &decoder->init);
    decoder->library.resolve("reeldeck_avgrab_grab_fd", &decoder->grab_fd);
    decoder->library.resolve("reeldeck_avgrab_set_budget", &decoder->set_budget);
    // The null checks come first, so the version is asked only once that function is known to
    // exist.
    if (!decoder->abi_version || !decoder->init || !decoder->grab_fd || !decoder->set_budget
        || decoder->abi_version() != REELDECK_AVGRAB_ABI_VERSION)
        return nullptr;
    if (decoder->init() != REELDECK_AVGRAB_OK)
        return nullptr;
    decoder->set_budget(budget < 0 ? 0 : budget);
    return decoder;
}

uint32_t AvWorkerDecoder::kind() const
{
    return REELDECK_WORKER_LIBAV;
}


int AvWorkerDecoder::grab(const Request &request, const CostGate &gate, WorkerPicture &picture)
{
    Call call{&request, &gate, &picture};
    // The caller may reuse the picture, so an earlier grab's size must not outlast a failed one.
    picture.width = 0;
    picture.height = 0;
    const int status = grab_fd(request.fd, request.name.c_str(), request.second, &at_cost, &call, &allocate, &call,
                               &abandoned, &call);
    if (call.refused)
        return REELDECK_WORKER_TOO_LARGE;
    switch (status) {
    case REELDECK_AVGRAB_OK:
        return REELDECK_WORKER_OK;
    case REELDECK_AVGRAB_UNREADABLE:
        return REELDECK_WORKER_UNREADABLE;
    case REELDECK_AVGRAB_TOO_LARGE:
        return REELDECK_WORKER_TOO_LARGE;
    default:
        return REELDECK_WORKER_ERROR;
    }
}
