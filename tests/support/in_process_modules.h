// The in-process frame-grabbing module a test can use, and the workers. Main thread, in initTestCase; header-only, so each suite's own build flags say which modules were built.
#pragma once

#include "av_frame_grabber.h"
#include "ffmpeg_writer.h"
#include "frame_writer.h"
#include "globals.h"
#include "libav_writer.h"
#include "module_loader.h"

#include <memory>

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

    // The libav module's writer in this process where asked, then the
    // ffmpeg command's: what a suite compares the workers' pictures with.
    static FrameWriters writers(bool libav, bool ffmpeg)
    {
        FrameWriters list;
        if (libav)
            list.push_back(std::make_shared<LibavWriter>());
        if (ffmpeg)
            list.push_back(std::make_shared<FfmpegWriter>());
        return list;
    }
};
