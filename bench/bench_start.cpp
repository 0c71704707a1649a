/*
 * Runs the program's initialisation, then sets the global decoder flags for benchmarks; a failed
 * initialisation returns before either flag is touched here.
 */
#include "bench_start.h"

#include "cv_frame_grabber.h"
#include "globals.h"
#include "sandbox.h"
#include "startup.h"

#include <QString>

#include <cstdio>

bool BenchStart::process_state()
{
    QString error;
    if (init_process_state(&error)) {
        HAS_LIBAV = false;
        HAS_OPENCV = CvFrameGrabber::load(CvFrameGrabber::default_module_folders());
        return true;
    }
    std::fprintf(stderr, "start-up failed: %s\n", qPrintable(error));
    return false;
}

bool BenchStart::sandboxed()
{
    Sandbox::enter();
    return process_state();
}
