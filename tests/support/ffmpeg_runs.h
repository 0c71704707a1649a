// How many of the ffmpeg command's runs the admission lets go side by side under its budget. Any thread; header-only.
#pragma once

#include "ffmpeg_admission.h"

#include <algorithm>
#include <limits>

// Each run is booked at the same peak, and one alone always starts; no
// budget lets any number run.
struct FfmpegRuns
{
    static int at_once()
    {
        const qint64 bytes = FfmpegAdmission::budget();
        if (bytes <= 0)
            return std::numeric_limits<int>::max();
        return int(std::clamp<qint64>(bytes / FfmpegAdmission::RUN_PEAK_BYTES, 1, std::numeric_limits<int>::max()));
    }
};
