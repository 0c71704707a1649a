// A second program for the app tests: runs the real start-up steps and then
// reports one thing on standard output. Main thread only.
//   app_helper load-settings   prints root, width and height, one per line
//   app_helper probe           prints whether start-up found ffmpeg
#include "globals.h"
#include "settings_store.h"
#include "startup.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    const char *command = argc > 1 ? argv[1] : "";
    QString error;
    if (!init_process_state(&error)) {
        std::fprintf(stderr, "app_helper: %s\n", qPrintable(error));
        return 2;
    }
    QCoreApplication app(argc, argv);
    if (std::strcmp(command, "load-settings") == 0) {
        const SettingsValues values = load_settings();
        std::printf("%s\n%d\n%d\n", values.root.toUtf8().constData(), values.width, values.height);
        return 0;
    }
    if (std::strcmp(command, "probe") == 0) {
        std::printf("%s\n", HAS_FFMPEG ? "found" : "absent");
        return 0;
    }
    std::fprintf(stderr, "app_helper: unknown command\n");
    return 3;
}
