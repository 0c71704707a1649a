// The start-up steps around the creation of the application object. Main thread only.
#pragma once

#include "frame_writer.h"
#include "platform.h"

#include <QString>
#include <QStringList>

class QCoreApplication;

// Sets DEFAULT_ROOT, THUMB_SIZE, CACHE_DIR (creating the folder), HAS_FFMPEG
// and HAS_WORKER (the decoding worker program is there; no module is ever
// loaded into this process). Then bounds what decoding may hold (the
// workers' budget, the ffmpeg runs at once) by the memory the process may
// still use. When the home folder is unknown or the cache folder cannot be
// made, stops there and gives a one-line reason.
bool init_process_state(QString *error);

// The frame writers that start-up found, in the order they are tried: the
// decoding workers, then the ffmpeg command.
FrameWriters frame_writers();

// Installs Qt's own translations for the system's language on app, so the
// toolkit's texts (standard dialog buttons, the folder picker) match the
// program's Japanese under a Japanese locale. Without a translation for the
// language the toolkit stays in English. Call once app exists.
void install_toolkit_translations(QCoreApplication &app);

// The user's home folder, or empty text when it cannot be determined.
QString home_folder();

// The search command that tells whether `ffmpeg` is on the search path.
QStringList ffmpeg_probe_command(Platform platform);

// Runs the probe with its output discarded: true only for a clean exit with status 0.
bool ffmpeg_available();
