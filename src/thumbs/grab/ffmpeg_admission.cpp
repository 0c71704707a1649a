#include "ffmpeg_admission.h"

#include "byte_admission.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

namespace {

constexpr qint64 MIB = qint64(1) << 20;
// ffmpeg's automatic decoder threads: a core each and one more, at most 16.
constexpr int MOST_OWN_THREADS = 16;

ByteAdmission admission;
std::atomic<int> run_threads{0};
std::atomic<int> own_thread_count{1};

} // namespace

qint64 FfmpegAdmission::run_peak_bytes(int threads)
{
    const qint64 t = std::max(threads, 1);
    // Fitted to measured peaks: HEVC holds more at one thread, H.264 grows faster per thread.
    return std::max((720 + 90 * t) * MIB, (300 + 120 * t) * MIB);
}

int FfmpegAdmission::own_threads(int cores)
{
    return std::clamp(cores + 1, 1, MOST_OWN_THREADS);
}

int FfmpegAdmission::threads_for(qint64 budget, int cores)
{
    const int own = own_threads(cores);
    if (budget <= 0 || run_peak_bytes(own) <= budget)
        return 0;
    int threads = 1;
    while (threads + 1 < own && run_peak_bytes(threads + 1) <= budget)
        ++threads;
    return threads;
}

void FfmpegAdmission::set_budget(qint64 bytes, int cores)
{
    const int threads = threads_for(bytes, cores);
    run_threads.store(threads, std::memory_order_relaxed);
    own_thread_count.store(own_threads(cores), std::memory_order_relaxed);
    admission.set_budget(std::max<qint64>(bytes, 0));
}

qint64 FfmpegAdmission::budget()
{
    return admission.budget();
}

int FfmpegAdmission::runs_at_once()
{
    const qint64 bytes = admission.budget();
    if (bytes <= 0)
        return std::numeric_limits<int>::max();
    const int threads = run_threads.load(std::memory_order_relaxed);
    const qint64 run = run_peak_bytes(threads > 0 ? threads : own_thread_count.load(std::memory_order_relaxed));
    return int(std::clamp<qint64>(bytes / run, 1, std::numeric_limits<int>::max()));
}

FfmpegAdmission::Room FfmpegAdmission::admit(std::stop_token stop)
{
    const int threads = run_threads.load(std::memory_order_relaxed);
    const qint64 bytes = run_peak_bytes(threads > 0 ? threads : own_thread_count.load(std::memory_order_relaxed));
    ByteAdmission::Lease lease = admission.admit(bytes, [&stop] { return stop.stop_requested(); });
    // A stop ends the running ones, whose room then lets the waiting in at
    // once: those must not start a run after the stop.
    if (!lease.admitted() || stop.stop_requested())
        return nullptr;
    return std::make_shared<const ByteAdmission::Lease>(std::move(lease));
}

QStringList FfmpegAdmission::bounded(QStringList command)
{
    const int threads = run_threads.load(std::memory_order_relaxed);
    const qsizetype input = command.indexOf(QStringLiteral("-i"));
    if (threads <= 0 || input < 0)
        return command;
    command.insert(input, QString::number(threads));
    command.insert(input, QStringLiteral("-threads"));
    return command;
}
