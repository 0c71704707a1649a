// Start-up shared by the benchmark programs. Main thread, before the application object.
#pragma once

class BenchStart
{
public:
    // The program's own start-up steps, so a benchmark runs the writer the
    // program would choose (which module loads depends on what sits beside
    // the executable); false, with the reason on standard error, when they fail.
    static bool process_state();

    // A throw-away HOME first, then the start-up steps.
    static bool sandboxed();
};
