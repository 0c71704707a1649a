/*
 * Moves the settings between QSettings and a plain struct. DEFAULT_ROOT is filled in by
 * init_process_state, which must run before load_settings for a missing folder key to give the
 * right default.
 */
#include "settings_store.h"

#include "globals.h"

#include <QSettings>

#include <algorithm>

namespace {

// These names are the stored format: under a changed name, a value saved earlier would no longer
// be found and the default would be used.
constexpr char KEY_ROOT[] = "root_path";
constexpr char KEY_WIDTH[] = "thumb_width";
constexpr char KEY_HEIGHT[] = "thumb_height";

} // namespace

SettingsValues load_settings()
{
    const QSettings store{QLatin1String(APP_ORGANIZATION), QLatin1String(APP_NAME)};
    SettingsValues values;
    // A key that is present with empty text stays empty: only a missing key
    // falls back to the default folder.
    values.root = store.value(QLatin1String(KEY_ROOT), DEFAULT_ROOT).toString();
    const int width = store.value(QLatin1String(KEY_WIDTH), DEFAULT_THUMB_WIDTH).toInt();
    const int height = store.value(QLatin1String(KEY_HEIGHT), DEFAULT_THUMB_HEIGHT).toInt();
    // A stored 2000 becomes 1024, and text that is not a number, read as 0, becomes 64.
    values.width = std::max(MIN_THUMB_WIDTH, std::min(width, MAX_THUMB_WIDTH));
    values.height = std::max(MIN_THUMB_HEIGHT, std::min(height, MAX_THUMB_HEIGHT));
    return values;
}

void save_settings(const QString &root, int width, int height)
{
    QSettings store{QLatin1String(APP_ORGANIZATION), QLatin1String(APP_NAME)};
    store.setValue(QLatin1String(KEY_ROOT), root);
    store.setValue(QLatin1String(KEY_WIDTH), width);
    store.setValue(QLatin1String(KEY_HEIGHT), height);
    store.sync();
}
