#include "ffmpeg_admission.h"

#include "byte_admission.h"
#include "worker_protocol.h"

#include <algorithm>
#include <limits>
#include <utility>

// The command's runs and the workers are held to one memory bound.
static_assert(FfmpegAdmission::MEMORY_BOUND == (long long)REELDECK_WORKER_MEMORY_BOUND);

namespace {

ByteAdmission admission;

} // namespace

void FfmpegAdmission::set_budget(qint64 bytes)
{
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
    return int(std::clamp<qint64>(bytes / RUN_PEAK_BYTES, 1, std::numeric_limits<int>::max()));
}

FfmpegAdmission::Room FfmpegAdmission::admit(std::stop_token stop)
{
    ByteAdmission::Lease lease = admission.admit(RUN_PEAK_BYTES, [&stop] { return stop.stop_requested(); });
    // A stop ends the running ones, whose room then lets the waiting in at
    // once: those must not start a run after the stop.
    if (!lease.admitted() || stop.stop_requested())
        return nullptr;
    return std::make_shared<const ByteAdmission::Lease>(std::move(lease));
}

QStringList FfmpegAdmission::bounded(QStringList command)
{
    const qsizetype input = command.indexOf(QStringLiteral("-i"));
    if (input < 0 || command.size() < input + 3)
        return command;
    const QString one = QStringLiteral("1");
    command.insert(command.size() - 1, QStringLiteral("-threads"));
    command.insert(command.size() - 1, one);
    command.insert(input, one);
    command.insert(input, QStringLiteral("-threads"));
    return command;
}
