/*
 * Both entry points end in the same start-up call; the sandboxed one enters its sandbox before
 * that call.
 */
#include "bench_start.h"

#include "sandbox.h"
#include "startup.h"

#include <QString>

#include <cstdio>

bool BenchStart::process_state()
{
    QString error;
    if (init_process_state(&error))
        return true;
    std::fprintf(stderr, "start-up failed: %s\n", qPrintable(error));
    return false;
}

bool BenchStart::sandboxed()
{
    Sandbox::enter();
    return process_state();
}
