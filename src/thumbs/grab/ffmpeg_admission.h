// Lets the ffmpeg command's runs start while their expected bytes fit the decoding budget, each run bounded. Any thread.
#pragma once

#include <QStringList>

#include <chrono>
#include <memory>
#include <stop_token>

// Runs go side by side, so each decodes and encodes on one thread: against
// ffmpeg's own choice on 15 cores that costs less CPU per run (1080p H.264:
// 0.34 s against 0.53 s) and a third of the peak or less (8K HEVC: 0.68 GB
// against 1.9), and keeps the encoder's frame threads of an 8K run within
// the memory bound below.
// A run's frame size is not known before it runs, so every run is counted
// at the peak of a one-thread run on the largest frames we read (8K); one
// run alone always starts, so that a folder always completes.
class FfmpegAdmission
{
public:
    // A one-thread run's resident peak on 8K HEVC, the largest we measured
    // (8K H.264: 0.33 GB, 4K HEVC: 0.21 GB, 1080p H.264: 0.09 GB).
    static constexpr long long RUN_PEAK_BYTES = 720LL << 20;

    // Each run's private writable memory, the workers' bound: an 8K HEVC
    // run on one thread needs 850 MB of it, and the files that made the
    // libraries allocate two gigabytes while opening stay beyond it.
    static constexpr long long MEMORY_BOUND = 1LL << 30;

    // Each run's time: the longest legitimate run we measured (8K HEVC,
    // 1.1 s on one thread) many times over, for slow storage and a loaded
    // machine; the files that kept ffmpeg busy for minutes end by it.
    static constexpr std::chrono::milliseconds DEADLINE{30000};

    // Set at start-up, before the first run.
    static void set_budget(qint64 bytes);
    static qint64 budget();

    // How many runs the budget lets run side by side, at least one.
    static int runs_at_once();

    // Waits for room, held until the returned value goes; null when stop
    // came first.
    using Room = std::shared_ptr<const void>;
    static Room admit(std::stop_token stop);

    // The command with one decoder thread, given to the input, and one
    // encoder thread, given to the output (its last argument).
    static QStringList bounded(QStringList command);
};
