// The persisted settings: start-up folder and thumbnail size. GUI thread only.
#pragma once

#include <QString>

// Bounds of the thumbnail size, applied when loading and by the settings dialog.
inline constexpr int MIN_THUMB_WIDTH = 64;
inline constexpr int MAX_THUMB_WIDTH = 1024;
inline constexpr int MIN_THUMB_HEIGHT = 36;
inline constexpr int MAX_THUMB_HEIGHT = 576;

struct SettingsValues
{
    QString root;
    int width = 0;
    int height = 0;
};

// Each call opens its own handle on the per-user store and drops it on return.
// Loading gives the defaults for missing keys and clamps the size into range.
SettingsValues load_settings();

// Writes the values as given and flushes them, so another process sees them at once.
void save_settings(const QString &root, int width, int height);
