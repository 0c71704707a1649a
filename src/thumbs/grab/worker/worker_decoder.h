// What a worker's decoder offers, whichever module serves it: one grab at a time, the worker's main thread.
#pragma once

#include "worker_picture.h"

#include <cstdint>
#include <functional>
#include <string>

class WorkerDecoder
{
public:
    virtual ~WorkerDecoder() = default;

    // Told the grab's peak in bytes and its decoder threads once the video
    // is open and before anything is decoded; false ends the grab.
    using CostGate = std::function<bool(long long bytes, int threads)>;
    // Asked now and then while a grab runs; true ends it: nobody waits for it.
    using Abandoned = std::function<bool()>;

    struct Request
    {
        int fd = -1;      // the video, a regular file; the caller keeps it
        std::string name; // for the probe's suffix score alone
        double second = 0;
        int max_width = 0;
        int max_height = 0;
        Abandoned abandoned; // may be empty
    };

    // A reeldeck_worker_decoder value.
    virtual uint32_t kind() const = 0;
    // The cores this process may run on, as the decoders count them for
    // their thread choice: at least 1.
    static int cores();
    // A reeldeck_worker_status; the picture is filled for OK. When gate
    // said false, the status is TOO_LARGE and the caller knows why; when
    // abandoned said true, the status does not matter.
    virtual int grab(const Request &request, const CostGate &gate, WorkerPicture &picture) = 0;
};
