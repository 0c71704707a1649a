// The Qt platform the application object is made on. Main thread, around the making of the application object.
#pragma once

#include "platform.h"

#include <QByteArray>

// VLC 3 runs through X11 alone and numbers the screens in the order that Qt's
// xcb platform lists them (the primary one first), while on Wayland Qt lists
// them in the compositor's own order. So where there is an X display, the
// program runs on xcb too, and the screen number it gives VLC names the same
// screen for both. A platform the user chose (QT_QPA_PLATFORM, -platform) wins.
// Windows has no xcb platform, whatever DISPLAY says (an X server for
// Windows, or Wine, sets it): there Qt's own choice stands.
class QpaPlatformChoice
{
public:
    // The QT_QPA_PLATFORM value to run with, from the values of DISPLAY,
    // WAYLAND_DISPLAY and QT_QPA_PLATFORM; empty text leaves the choice to Qt,
    // as it always does on Windows.
    // "xcb" when display is set and current is empty, followed by ";wayland"
    // when there is a Wayland display too, so that an X display that cannot
    // be reached still leaves the program running on Wayland.
    static QByteArray preferred(const QByteArray &display, const QByteArray &wayland_display,
                                const QByteArray &current, Platform platform = host_platform());

    // Sets QT_QPA_PLATFORM to the preferred value, if any.
    QpaPlatformChoice();
    QpaPlatformChoice(const QpaPlatformChoice &) = delete;
    QpaPlatformChoice &operator=(const QpaPlatformChoice &) = delete;

    // Puts the user's own QT_QPA_PLATFORM back, once the application object
    // exists, so that VLC and the default program start with the environment
    // the program was given.
    void restore();

private:
    bool changed = false;
    bool was_set = false;
    QByteArray previous;
};
