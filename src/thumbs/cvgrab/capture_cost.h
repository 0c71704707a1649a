// What an open capture costs and how many decoder threads it gets: pure functions, any thread (module and tests).
#pragma once

#include <algorithm>

namespace capture_cost {

// What one open capture holds at its peak, in bytes per pixel of its frame:
// the decoder's frames, with more for every decoder thread, then the
// converted frame and the caller's copy of it. Measured on OpenCV 4.6's
// FFmpeg back end (resident size during a read at 3 s) for 1080p H.264 and
// 2160p HEVC at 1 to 16 threads; both fit these numbers within 10 %.
constexpr double BYTES_PER_PIXEL = 22.0;
constexpr double BYTES_PER_PIXEL_PER_THREAD = 3.5;

inline long long capture_bytes(long long pixels, int threads)
{
    return static_cast<long long>(static_cast<double>(std::max(pixels, 0LL))
                                  * (BYTES_PER_PIXEL + BYTES_PER_PIXEL_PER_THREAD * std::max(threads, 1)));
}

// Decoder threads for a capture: enough that the captures the budget lets
// run together keep the cores busy, and the fewest that come within 10 % of
// that, since each extra thread costs frames and CPU (a 1080p clip takes
// ~0.8 s of CPU on one thread, ~1.5 s on 16). Below 16 cores one thread each
// suffices while the budget admits a capture per core; from 16 cores, where
// the opens taking turns and the last clips of a screen leave cores idle,
// each gets at least cores / 8. Without a frame size yet (the first open)
// or a budget, the least.
inline int chosen_threads(int cores, long long budget, long long pixels)
{
    cores = std::max(cores, 1);
    const int least = std::max(1, cores / 8);
    if (budget <= 0 || pixels <= 0)
        return least;
    // Cores kept busy by the captures that fit with this many threads each.
    const auto busy = [&](int threads) -> long long {
        const long long fitting = budget / std::max(capture_bytes(pixels, threads), 1LL);
        // One that does not fit runs alone: it gets no more than the least.
        if (fitting == 0)
            return threads == least ? threads : 0;
        return std::min<long long>(cores, fitting * threads);
    };
    long long most = 0;
    for (int threads = least; threads <= cores; ++threads)
        most = std::max(most, busy(threads));
    for (int threads = least; threads < cores; ++threads) {
        if (busy(threads) * 10 >= most * 9)
            return threads;
    }
    return cores;
}

} // namespace capture_cost
