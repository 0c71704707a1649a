// The worker's grabs through the libav module. Worker's main thread.
#pragma once

#include "worker_decoder.h"
#include "worker_library.h"

#include "avgrab_api.h"

#include <memory>

class AvWorkerDecoder : public WorkerDecoder
{
public:
    // The module in folder, loaded, of our version and initialised, with the
    // program's decode budget (0: no bound); null otherwise.
    static std::unique_ptr<AvWorkerDecoder> load(const std::string &folder, long long budget);

    uint32_t kind() const override;
    int grab(const Request &request, const CostGate &gate, WorkerPicture &picture) override;

private:
    AvWorkerDecoder() = default;

    WorkerLibrary library;
    decltype(&reeldeck_avgrab_abi_version) abi_version = nullptr;
    decltype(&reeldeck_avgrab_init) init = nullptr;
    decltype(&reeldeck_avgrab_grab_fd) grab_fd = nullptr;
    decltype(&reeldeck_avgrab_set_budget) set_budget = nullptr;
};
