// Lets the ffmpeg command's runs start while their expected bytes fit the decoding budget. Any thread.
#pragma once

#include <QStringList>

#include <memory>
#include <stop_token>

// A run's frame size is not known before it runs, so every run is counted at
// the peak of a run on the largest frames we read (8K); one run alone always
// starts, so that a folder always completes.
class FfmpegAdmission
{
public:
    // A run's resident peak at threads decoder threads, for 8K H.264 and
    // HEVC, whichever is higher (docs/benchmarks.md has the figures).
    static qint64 run_peak_bytes(int threads);

    // The decoder threads ffmpeg picks by itself on this many cores.
    static int own_threads(int cores);

    // Decoder threads for runs under budget (0 or less: no bound): 0 lets
    // ffmpeg choose where a run at its choice fits, else the most that fit,
    // at least one.
    static int threads_for(qint64 budget, int cores);

    // Set at start-up, before the first run.
    static void set_budget(qint64 bytes, int cores);
    static qint64 budget();

    // How many runs the budget lets run side by side, at least one.
    static int runs_at_once();

    // Waits for room, held until the returned value goes; null when stop
    // came first.
    using Room = std::shared_ptr<const void>;
    static Room admit(std::stop_token stop);

    // The command with the decoder threads the budget allows, given to the
    // input; unchanged without a bound.
    static QStringList bounded(QStringList command);
};
