// The start-up steps that run before the application object exists. Main thread only.
#pragma once

#include "platform.h"

#include <QString>
#include <QStringList>

// Sets DEFAULT_ROOT, THUMB_SIZE, CACHE_DIR (creating the folder), HAS_FFMPEG
// and HAS_OPENCV, in that order. When the home folder is unknown or the cache
// folder cannot be made, stops there and gives a one-line reason.
bool init_process_state(QString *error);

// The user's home folder, or empty text when it cannot be determined.
QString home_folder();

// The search command that tells whether `ffmpeg` is on the search path.
QStringList ffmpeg_probe_command(Platform platform);

// Runs the probe with its output discarded: true only for a clean exit with status 0.
bool ffmpeg_available();
