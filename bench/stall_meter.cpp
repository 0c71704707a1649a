/*
 * Each tick measures its lateness from the tick before, and start() moves that mark to the present
 * first, so time spent stopped does not count as a stall.
 */
#include "stall_meter.h"

#include <algorithm>

namespace {
// Must match the timer's interval of 1 ms set in the constructor.
constexpr qint64 INTERVAL_NS = 1000000;
constexpr qint64 KEPT_NS = 10 * INTERVAL_NS;
} // namespace

StallMeter::StallMeter()
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    connect(&timer, &QTimer::timeout, this, &StallMeter::on_tick);
    clock.start();
}

void StallMeter::start()
{
    reset();
    timer.start();
}

void StallMeter::stop()
{
    timer.stop();
}

void StallMeter::reset()
{
    last_ns = clock.nsecsElapsed();
    longest_ns = 0;
    stalls_ns.clear();
}

void StallMeter::on_tick()
{
    const qint64 now = clock.nsecsElapsed();
    // A gap of 13.5 ms is 12.5 ms late and is kept; an early tick counts as 0.
    const qint64 late = std::max<qint64>(0, now - last_ns - INTERVAL_NS);
    last_ns = now;
    longest_ns = std::max(longest_ns, late);
    if (late >= KEPT_NS)
        stalls_ns.append(late);
}

int StallMeter::stalls_over(double ms) const
{
    // Shorter stalls were not kept, so a limit under 10 ms still counts only those of 10 ms or
    // more.
    return int(std::count_if(stalls_ns.cbegin(), stalls_ns.cend(), [ms](qint64 ns) { return ns > ms * 1e6; }));
}
