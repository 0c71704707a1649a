/*
 * Two process-wide counters share one mutex and one condition variable. The constructors and
 * destructors of Job and Temporary pass add() a pointer to the counter they move by one, and the
 * two public waits block in wait_for_zero() until their own counter is zero or the time has run
 * out.
 */
#include "background_work.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct Counts
{
    std::mutex mutex;
    std::condition_variable changed;
    int jobs = 0;
    int temporaries = 0;
};

// Never destroyed: jobs that outlive main() may still count down.
Counts &counts()
{
    static Counts *const shared = new Counts;
    return *shared;
}

void add(int Counts::*field, int delta)
{
    Counts &c = counts();
    {
        const std::lock_guard<std::mutex> lock(c.mutex);
        c.*field += delta;
    }
    c.changed.notify_all();
}

bool wait_for_zero(int Counts::*field, int ms)
{
    Counts &c = counts();
    std::unique_lock<std::mutex> lock(c.mutex);
    // The count is tested before sleeping, so with nothing under way this returns true at once.
    return c.changed.wait_for(lock, std::chrono::milliseconds(ms), [&c, field] { return c.*field == 0; });
}

} // namespace

BackgroundWork::Job::Job()
{
    add(&Counts::jobs, 1);
}

BackgroundWork::Job::~Job()
{
    add(&Counts::jobs, -1);
}

BackgroundWork::Temporary::Temporary()
{
    add(&Counts::temporaries, 1);
}

BackgroundWork::Temporary::~Temporary()
{
    add(&Counts::temporaries, -1);
}

bool BackgroundWork::wait_until_idle(int ms)
{
    return wait_for_zero(&Counts::jobs, ms);
}

bool BackgroundWork::wait_for_temporaries(int ms)
{
    return wait_for_zero(&Counts::temporaries, ms);
}
