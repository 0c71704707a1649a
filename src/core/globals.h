// Process-wide values. Start-up writes them on the main thread before any pool
// thread runs; afterwards any thread may read them. THUMB_SIZE is the one value
// that changes later, and its own type synchronises every read and replacement.
#pragma once

#include "synced_size.h"

#include <QString>

inline constexpr int DEFAULT_THUMB_WIDTH = 256;
inline constexpr int DEFAULT_THUMB_HEIGHT = 144;
inline constexpr char APP_ORGANIZATION[] = "REELDECK";
inline constexpr char APP_NAME[] = "REELDECK";

extern QString DEFAULT_ROOT;  // ~/Videos in native form
extern SyncedSize THUMB_SIZE; // current thumbnail size
extern QString CACHE_DIR;     // ~/.video_thumb_cache
extern bool HAS_FFMPEG;       // `ffmpeg` was found on the search path
extern bool HAS_WORKER;       // the decoding worker program is there (no module is ever loaded here)
