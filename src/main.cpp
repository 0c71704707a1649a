#include "background_work.h"
#include "main_window.h"
#include "qpa_platform_choice.h"
#include "startup.h"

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

    QpaPlatformChoice platform;
    QApplication app(argc, argv);
    platform.restore();
    install_toolkit_translations(app);
    MainWindow window;
    window.show();
    const int status = app.exec();
    if (!BackgroundWork::wait_until_idle(JOBS_WAIT_MS)) {
        // Ending normally would wait for the thread pool, and so for the read.
        BackgroundWork::wait_for_temporaries(TEMPORARIES_WAIT_MS);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
