// The in-process frame-grabbing module a test can use, and the workers. Main thread, in initTestCase; header-only, so each suite's own build flags say which modules were built.
#pragma once

#include "av_frame_grabber.h"
#include "globals.h"
#include "module_loader.h"

// Start-up decodes in workers and loads no module here; a suite that tries
// the writers one by one loads the libav one in-process besides them.
struct InProcessModules
{
    bool worker = false;
    bool libav = false;

    // False when the module or the worker that was built
    // (REELDECK_AVGRAB_BUILT, REELDECK_WORKER_BUILT) is not there.
    bool load()
    {
        worker = HAS_WORKER;
        libav = AvFrameGrabber::loaded() || AvFrameGrabber::load(ModuleLoader::default_module_folders());
#ifdef REELDECK_WORKER_BUILT
        if (!worker)
            return false;
#endif
#ifdef REELDECK_AVGRAB_BUILT
        if (!libav)
            return false;
#endif
        return true;
    }
};
