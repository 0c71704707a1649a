// Start-up shared by every benchmark process. Main thread, before the application object.
#pragma once

class BenchStart
{
public:
    // The program's own start-up steps; false, with the reason on standard
    // error, when they fail. The benchmarks measure the OpenCV module where
    // it is built, as they always have: it is loaded besides the libav
    // module, which stays loaded but unused (HAS_LIBAV off) unless a
    // benchmark turns it on.
    static bool process_state();

    // A benchmark's parent process: a throw-away HOME first, then the
    // start-up steps. Child processes inherit that HOME and call
    // process_state() alone.
    static bool sandboxed();
};
