#include "main_window.h"
#include "qpa_platform_choice.h"
#include "startup.h"

#include <QApplication>

#include <cstdio>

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
    return app.exec();
}
