// What an open capture costs and how many decoder threads it gets: pure functions, any thread (module and tests).
#pragma once

#include <algorithm>

namespace capture_cost {

// What one open capture holds at its peak, in bytes per pixel of its frame:
// the decoder's frames, with more for every decoder thread, then the frame
// converted into the caller's image, with room for scaling it. Fitted to the
// resident size during a read at 3 s on OpenCV 4.6's FFmpeg back end, 1080p
// H.264 and 2160p HEVC at 1 to 16 threads (docs/benchmarks.md).
constexpr double BYTES_PER_PIXEL = 22.0;
constexpr double BYTES_PER_PIXEL_PER_THREAD = 3.5;

inline long long capture_bytes(long long pixels, int threads)
{
    return static_cast<long long>(static_cast<double>(std::max(pixels, 0LL))
                                  * (BYTES_PER_PIXEL + BYTES_PER_PIXEL_PER_THREAD * std::max(threads, 1)));
}

// Decoder threads for a capture: two where there are two cores, since a
// second thread shortened every first screen we measured (2 to 16 cores) for
// little memory; more only where the budget admits too few captures to keep
// the cores busy (4K), and never more than four, beyond which decoding the
// frames after a seek got no faster. Of the counts that come within 10 % of
// the most cores kept busy, the fewest: every thread costs frames and CPU.
// Without a frame size yet (the first open) or a budget, two.
inline int chosen_threads(int cores, long long budget, long long pixels)
{
    constexpr int LEAST = 2;
    constexpr int MOST = 4;
    cores = std::max(cores, 1);
    const int least = std::min(cores, LEAST);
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
    const int most = std::max(least, std::min(cores, MOST));
    long long best = 0;
    for (int threads = least; threads <= most; ++threads)
        best = std::max(best, busy(threads));
    for (int threads = least; threads < most; ++threads) {
        if (busy(threads) * 10 >= best * 9)
            return threads;
    }
    return most;
}

} // namespace capture_cost
