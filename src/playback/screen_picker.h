// Choosing the screen a player goes full screen on. find_fhd_monitor: GUI thread; the rest: any thread.
#pragma once

#include <QList>
#include <QSize>
#include <QString>

// Position of the first size that is exactly 1920×1080, or 0 when none is
// (an upright 1080×1920 screen does not count).
int fhd_screen_index(const QList<QSize> &screen_sizes);

// Where VLC is to play: the screen number it is given and, when that screen
// is on another X screen of the display than the program's own, the X
// display to start it on (empty: the program's own). VLC's video window
// always opens on the X screen of the display it was started on, so on a
// display of separate X screens VLC must be started on the chosen screen's.
struct PlayerScreen
{
    int number = 0;
    QString display;

    bool operator==(const PlayerScreen &) const = default;
};

// The choice over screens of Qt's xcb platform, given in Qt's order: their
// sizes and, for each, a number shared by the screens of one X screen.
// Qt lists the screens of the program's own X screen (the one display names)
// first, then those of the other X screens in ascending order, and VLC does
// the same from the display it is started on. So the screen number on the
// program's own X screen is the position in the whole list, as
// fhd_screen_index gives it; on another X screen it is counted among that X
// screen's screens, which is VLC's number there when that X screen has one
// monitor, as separate X screens usually do. A display name that is not of
// the form host:D[.S] leaves VLC on the program's own display.
PlayerScreen player_screen(const QList<QSize> &screen_sizes, const QList<int> &x_screen_groups, const QString &display);

// player_screen over the toolkit's screens, in its order, by their geometry
// in device-independent pixels, and DISPLAY. Off xcb every screen counts as
// one of the program's own.
PlayerScreen find_fhd_monitor();
