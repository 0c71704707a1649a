#include "background_work.h"
#include "globals.h"
#include "main_window.h"
#include "qpa_platform_choice.h"
#include "startup.h"
#include "temporary_sweep.h"
#include "termination_signals.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Once the window has gone, its jobs have been told to stop and end at once,
// except a read inside a decoder module that cannot be interrupted. The
// process waits for that only briefly, and for a job that still has a
// temporary file on disk a little longer, so that it leaves none behind.
constexpr int JOBS_WAIT_MS = 300;
constexpr int TEMPORARIES_WAIT_MS = 3000;

} // namespace

int main(int argc, char *argv[])
{
    QString error;
    if (!init_process_state(&error)) {
        std::fprintf(stderr, "reeldeck: %s\n", error.toLocal8Bit().constData());
        return 1;
    }

    // What an earlier run killed mid-write left; off this thread, as the
    // cache may be on a slow share.
    TemporarySweep::start(CACHE_DIR);

    QpaPlatformChoice platform;
    QApplication app(argc, argv);
    platform.restore();
    install_toolkit_translations(app);
    MainWindow window(frame_writers());
    // A signal to end ends the program as closing its window does: the
    // running jobs are stopped and their children and temporaries go.
    const TerminationSignals termination(&window);
    window.show();
    const int status = app.exec();
    BackgroundWork::wait_until_idle(JOBS_WAIT_MS);
    BackgroundWork::wait_for_temporaries(TEMPORARIES_WAIT_MS);
    // Ended without the destructors: they would wait for every pool thread
    // (a read that cannot be interrupted among them) and for the file
    // models' listing threads, which finish the file they are at before they
    // go, seconds on a slow share. Nothing is lost: settings are written when
    // saved, and entries land whole by renaming.
    std::fflush(nullptr);
    std::_Exit(status);
}
