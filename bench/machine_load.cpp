/*
 * Derives CPU use from the kernel's running totals. The counters only grow, so a load figure needs
 * two readings and their difference, as wait_until_quiet takes them.
 */
#include "machine_load.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

MachineLoad::Counters MachineLoad::now()
{
    Counters counters;
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return counters;
    // simplified() matters: the line has two spaces after "cpu", which would otherwise yield an
    // empty field and shift the rest.
    const QByteArray first = stat.readLine().simplified(); // "cpu user nice system idle iowait irq softirq steal ..."
    const QList<QByteArray> fields = first.split(' ');
    if (fields.size() < 9 || fields.first() != "cpu")
        return counters;
    const double tick = double(sysconf(_SC_CLK_TCK));
    double total = 0, idle = 0, steal = 0;
    // Stops at steal: the guest columns after it are already counted in user and nice.
    for (int i = 1; i <= 8; ++i) {
        const double value = fields.at(i).toDouble() / tick;
        total += value;
        if (i == 4 || i == 5) // idle, iowait
            idle += value;
        else if (i == 8)
            steal += value;
    }
    counters.total_s = total;
    counters.steal_s = steal;
    counters.busy_s = total - idle - steal;
    return counters;
}

// At least one sample is taken, even with a timeout of 0. On 8 cores a second adds about 8 CPU
// seconds; 2 of them busy give 0.25. If the total has not moved, as when /proc/stat cannot be
// read, the sample counts as fully busy.
double MachineLoad::wait_until_quiet(double max_busy, double timeout_s)
{
    QElapsedTimer clock;
    clock.start();
    double busy = 1.0;
    do {
        const Counters before = now();
        QThread::msleep(1000);
        const Counters after = now();
        const double total = after.total_s - before.total_s;
        busy = total > 0 ? (after.busy_s - before.busy_s) / total : 1.0;
    } while (busy > max_busy && clock.elapsed() < timeout_s * 1000);
    return busy;
}

double MachineLoad::own_and_children_cpu_s()
{
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        if (getrusage(who, &usage) == 0)
            total += usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
                     + usage.ru_stime.tv_usec / 1e6;
    }
    return total;
}
