/*
 * Defines the shared values; constinit spares THUMB_SIZE any initialisation-order dependence.
 */
#include "globals.h"

QString DEFAULT_ROOT;
constinit SyncedSize THUMB_SIZE(DEFAULT_THUMB_WIDTH, DEFAULT_THUMB_HEIGHT);
QString CACHE_DIR;
bool HAS_FFMPEG = false;
bool HAS_WORKER = false;
