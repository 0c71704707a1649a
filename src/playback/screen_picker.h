// Choosing the screen a player goes full screen on. find_fhd_monitor: GUI thread; fhd_screen_index: any thread.
#pragma once

#include <QList>
#include <QSize>

// Position of the first size that is exactly 1920×1080, or 0 when none is
// (an upright 1080×1920 screen does not count).
int fhd_screen_index(const QList<QSize> &screen_sizes);

// The same choice over the toolkit's screens, in its order, by their
// geometry in device-independent pixels.
int find_fhd_monitor();
