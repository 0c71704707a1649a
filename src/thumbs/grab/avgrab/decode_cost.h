// What one libav decode costs in bytes and which decoder threads it gets: pure functions, any thread (module and tests).
#pragma once

#include <algorithm>

namespace decode_cost {

// The codecs whose frame buffering we know; the rest are assumed the worst.
enum class Codec { H264, Hevc, Vp9, Av1, Mpeg4, Intra, Other };

enum class Threading { Frame, Slice };

struct Stream
{
    Codec codec = Codec::Other;
    int width = 0;
    int height = 0;
    int level = 0;                // as libav reports it (H.264: 10 × level, HEVC: 30 × level); 0 or less: unknown
    long long frame_bytes = 0;    // one decoded frame of the stream's pixel format, padded as the decoder pads it
    int reorder_delay = 0;        // frames held back for reordering (has_b_frames)
};

struct Choice
{
    int threads = 1;
    Threading threading = Threading::Frame;
};

// Frames a decoder may keep for reference: the codec's bound for the level
// and frame size, where the level says; otherwise the codec's most.
inline int reference_frames(const Stream &s)
{
    const long long width_mbs = (std::max(s.width, 1) + 15) / 16;
    const long long height_mbs = (std::max(s.height, 1) + 15) / 16;
    switch (s.codec) {
    case Codec::H264: {
        // MaxDpbMbs of the levels (ITU-T H.264, table A-1).
        long long max_dpb_mbs = 0;
        switch (s.level) {
        case 9: case 10: max_dpb_mbs = 396; break;
        case 11: max_dpb_mbs = 900; break;
        case 12: case 13: case 20: max_dpb_mbs = 2376; break;
        case 21: max_dpb_mbs = 4752; break;
        case 22: case 30: max_dpb_mbs = 8100; break;
        case 31: max_dpb_mbs = 18000; break;
        case 32: max_dpb_mbs = 20480; break;
        case 40: case 41: max_dpb_mbs = 32768; break;
        case 42: max_dpb_mbs = 34816; break;
        case 50: max_dpb_mbs = 110400; break;
        case 51: case 52: max_dpb_mbs = 184320; break;
        case 60: case 61: case 62: max_dpb_mbs = 696320; break;
        default: return 16;
        }
        return int(std::clamp<long long>(max_dpb_mbs / (width_mbs * height_mbs), 1, 16));
    }
    case Codec::Hevc: {
        // MaxLumaPs of the levels and the DPB sizes it allows (ITU-T H.265, A.4).
        long long max_luma_ps = 0;
        switch (s.level) {
        case 30: max_luma_ps = 36864; break;
        case 60: max_luma_ps = 122880; break;
        case 63: max_luma_ps = 245760; break;
        case 90: max_luma_ps = 552960; break;
        case 93: max_luma_ps = 983040; break;
        case 120: case 123: max_luma_ps = 2228224; break;
        case 150: case 153: case 156: max_luma_ps = 8912896; break;
        case 180: case 183: case 186: max_luma_ps = 35651584; break;
        default: return 16;
        }
        const long long samples = (long long)std::max(s.width, 1) * std::max(s.height, 1);
        constexpr int MAX_DPB_PIC_BUF = 6;
        if (samples <= max_luma_ps >> 2)
            return 16;
        if (samples <= max_luma_ps >> 1)
            return 12;
        if (samples <= (3 * max_luma_ps) >> 2)
            return 8;
        return MAX_DPB_PIC_BUF;
    }
    case Codec::Vp9:
    case Codec::Av1:
        return 8; // the reference slots
    case Codec::Mpeg4:
        return 2;
    case Codec::Intra:
        return 0;
    case Codec::Other:
        break;
    }
    return 16;
}

// Bytes of one decode at its peak: the frames the decoder holds (its
// references, the frames held back for reordering, the one being decoded and
// the one handed out), the state of every further frame thread (two and a
// half frames' worth each), and what the demuxer, the decoder's tables and
// the scaler hold. Fitted to the resident size of grabs on libav 5.1, the
// program's own share taken away, at or a little above it for 1080p H.264
// and 4K HEVC; slice threads add nothing (docs/benchmarks.md).
constexpr long long FIXED_BYTES = 12LL << 20;
constexpr long long BYTES_PER_THREAD = 1LL << 20;

inline long long decode_bytes(const Stream &s, Choice choice)
{
    const int threads = std::max(choice.threads, 1);
    const long long frames = reference_frames(s) + std::max(s.reorder_delay, 0) + 2;
    const long long frame = std::max(s.frame_bytes, 0LL);
    long long bytes = frame * frames + FIXED_BYTES + BYTES_PER_THREAD * threads;
    if (choice.threading == Threading::Frame)
        bytes += frame * 5 / 2 * (threads - 1);
    return bytes;
}

// Whether the codec's decoder splits one frame over threads (HEVC's
// wavefronts and slices) with no frames of its own per thread.
inline bool has_slice_threads(Codec codec)
{
    return codec == Codec::Hevc;
}

// Decoder threads for a grab: one, wherever the budget admits enough grabs
// side by side to keep the cores busy; a second thread on a frame costs more
// CPU in all than it saves in time when every core decodes a grab of its own.
// Where too few grabs fit (4K), slice threads for HEVC, which cost no frames
// and shorten a grab where the stream has wavefronts; never more than four:
// of the counts that come within 10 % of the most cores kept busy, the
// fewest. Frame threads never: they bought little time for much more CPU and
// two and a half frames each. Without a budget, one. (The figures behind
// these choices: docs/benchmarks.md.)
inline Choice chosen_threads(int cores, long long budget, const Stream &s)
{
    constexpr int MOST = 4;
    cores = std::max(cores, 1);
    if (!has_slice_threads(s.codec))
        return {1, Threading::Frame};
    const Threading threading = Threading::Slice;
    if (budget <= 0 || cores == 1)
        return {1, threading};
    // Cores kept busy by the grabs that fit with this many threads each.
    const auto busy = [&](int threads) -> long long {
        const long long fitting = budget / std::max(decode_bytes(s, {threads, threading}), 1LL);
        return std::min<long long>(cores, fitting * threads);
    };
    const int most = std::min(cores, MOST);
    long long best = 0;
    for (int threads = 1; threads <= most; ++threads)
        best = std::max(best, busy(threads));
    for (int threads = 1; threads < most; ++threads) {
        if (busy(threads) * 10 >= best * 9)
            return {threads, threading};
    }
    return {most, threading};
}

} // namespace decode_cost
