// A second program for the app tests: runs the real start-up steps and then
// reports one thing on standard output. Main thread only.
//   app_helper load-settings   prints root, width and height, one per line
//   app_helper probe           prints whether start-up found ffmpeg
//   app_helper dialog-buttons  prints the settings dialog's Save and Cancel captions, one per line
//   app_helper grabbers        prints what makes thumbnails (worker, ffmpeg or none),
//                              then the program's modules and the decoder libraries mapped into
//                              the process, one per line
//   app_helper worker-decoder  starts the worker beside the program as the program does and prints
//                              the decoder its hello names (libav, opencv, none), or "no worker"
#include "globals.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "startup.h"
#include "worker_frame_grabber.h"
#include "worker_process.h"
#include "worker_protocol.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QPushButton>

#include <cstdio>
#include <cstring>
#include <memory>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char *argv[])
{
    const char *command = argc > 1 ? argv[1] : "";
#ifdef Q_OS_WIN
    // The same bytes as elsewhere: no "\r" before each "\n".
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    QString error;
    if (!init_process_state(&error)) {
        std::fprintf(stderr, "app_helper: %s\n", qPrintable(error));
        return 2;
    }
    // Widgets only where a command needs them: the others run without a display.
    const bool widgets = std::strcmp(command, "dialog-buttons") == 0;
    const std::unique_ptr<QCoreApplication> app(widgets ? new QApplication(argc, argv)
                                                        : new QCoreApplication(argc, argv));
    install_toolkit_translations(*app);
    if (widgets) {
        SettingsDialog dialog;
        const auto *buttons = dialog.findChild<QDialogButtonBox *>();
        std::printf("%s\n%s\n", buttons->button(QDialogButtonBox::Save)->text().toUtf8().constData(),
                    buttons->button(QDialogButtonBox::Cancel)->text().toUtf8().constData());
        return 0;
    }
    if (std::strcmp(command, "load-settings") == 0) {
        const SettingsValues values = load_settings();
        std::printf("%s\n%d\n%d\n", values.root.toUtf8().constData(), values.width, values.height);
        return 0;
    }
    if (std::strcmp(command, "probe") == 0) {
        std::printf("%s\n", HAS_FFMPEG ? "found" : "absent");
        return 0;
    }
    if (std::strcmp(command, "worker-decoder") == 0) {
        const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(WorkerFrameGrabber::program_file_name());
        WorkerProcess::Limits limits;
        limits.memory_bytes = (long long)REELDECK_WORKER_MEMORY_BOUND;
        limits.start = std::chrono::seconds(30);
        const std::unique_ptr<WorkerProcess> worker =
            WorkerProcess::start(program, 256LL << 20, limits, [] { return false; });
        std::printf("%s\n", !worker ? "no worker"
                             : worker->decoder() == REELDECK_WORKER_LIBAV  ? "libav"
                             : worker->decoder() == REELDECK_WORKER_OPENCV ? "opencv"
                                                                           : "none");
        return 0;
    }
    if (std::strcmp(command, "grabbers") == 0) {
        std::printf("%s\n", HAS_WORKER ? "worker" : HAS_FFMPEG ? "ffmpeg" : "none");
        QFile maps(QStringLiteral("/proc/self/maps"));
        QSet<QString> modules;
        if (maps.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : maps.readAll().split('\n')) {
                const QString name = QFileInfo(QString::fromUtf8(line.mid(line.lastIndexOf(' ') + 1))).fileName();
                if (name.startsWith(QLatin1String("reeldeck_")) && name.endsWith(QLatin1String(".so")))
                    modules.insert(name);
                // The decoders themselves, reached through a module or not.
                for (const char *library : {"libavcodec.so", "libavformat.so", "libopencv_videoio.so"}) {
                    if (name.startsWith(QLatin1String(library)))
                        modules.insert(QString::fromLatin1(library));
                }
            }
        }
        QStringList sorted(modules.cbegin(), modules.cend());
        sorted.sort();
        for (const QString &name : sorted)
            std::printf("%s\n", name.toUtf8().constData());
        return 0;
    }
    std::fprintf(stderr, "app_helper: unknown command\n");
    return 3;
}
