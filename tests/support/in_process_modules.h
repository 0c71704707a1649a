// The in-process frame-grabbing modules a test can use. Main thread, in initTestCase; header-only, so each suite's own build flags say which modules were built.
#pragma once

#include "cv_frame_grabber.h"
#include "globals.h"

// Start-up takes the libav module where it loads, and then not OpenCV's;
// a suite that tries both loads OpenCV's besides it.
struct InProcessModules
{
    bool libav = false;
    bool opencv = false;

    // Loads OpenCV's module too. False when a module that was built
    // (REELDECK_AVGRAB_BUILT, REELDECK_CVGRAB_BUILT) is not there.
    bool load()
    {
        libav = HAS_LIBAV;
        opencv = CvFrameGrabber::load(CvFrameGrabber::default_module_folders());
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
