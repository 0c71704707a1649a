// How busy the machine is (/proc/stat), so a benchmark can wait for quiet and tell what else ran. Any thread.
#pragma once

#include <QtGlobal>

class MachineLoad
{
public:
    // CPU seconds of all cores since boot: busy (in this system), stolen by
    // the hypervisor for other guests, and everything together.
    struct Counters
    {
        double busy_s = 0;
        double steal_s = 0;
        double total_s = 0;
    };
    static Counters now();

    // Waits until a one-second sample finds the machine at most max_busy busy
    // (0…1) or timeout_s has passed; gives the last sample's busy fraction.
    static double wait_until_quiet(double max_busy, double timeout_s);

    // CPU seconds used by this process and by its children that have ended
    // and been waited for (their own children included).
    static double own_and_children_cpu_s();
};
