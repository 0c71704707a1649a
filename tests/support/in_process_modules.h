// The in-process frame-grabbing modules a test can use. Main thread, in initTestCase; header-only, so each suite's own build flags say which modules were built.
#pragma once

#include "av_frame_grabber.h"
#include "cv_frame_grabber.h"
#include "globals.h"
#include "module_loader.h"

// Start-up decodes in workers and loads neither module here; a suite that
// tries the writers one by one loads both in-process besides them.
struct InProcessModules
{
    bool worker = false;
    bool libav = false;
    bool opencv = false;

    // False when a module or the worker that was built
    // (REELDECK_AVGRAB_BUILT, REELDECK_CVGRAB_BUILT, REELDECK_WORKER_BUILT)
    // is not there.
    bool load()
    {
        worker = HAS_WORKER;
        libav = AvFrameGrabber::loaded() || AvFrameGrabber::load(ModuleLoader::default_module_folders());
        opencv = CvFrameGrabber::load(CvFrameGrabber::default_module_folders());
#ifdef REELDECK_WORKER_BUILT
        if (!worker)
            return false;
#endif
#ifdef REELDECK_AVGRAB_BUILT
        if (!libav)
            return false;
#endif
#ifdef REELDECK_CVGRAB_BUILT
        if (!opencv)
            return false;
#endif
        return true;
    }
};
