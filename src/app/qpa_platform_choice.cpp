/*
 * Sets QT_QPA_PLATFORM for the making of the application object and later undoes it; the
 * constructor must therefore run before that object is made, and restore() after.
 */
#include "qpa_platform_choice.h"

#include <QtGlobal>

QByteArray QpaPlatformChoice::preferred(const QByteArray &display, const QByteArray &wayland_display,
                                        const QByteArray &current, Platform platform)
{
    // Qt itself takes an empty QT_QPA_PLATFORM for an unset one.
    if (platform == Platform::Windows || !current.isEmpty() || display.isEmpty())
        return {};
    return wayland_display.isEmpty() ? QByteArrayLiteral("xcb") : QByteArrayLiteral("xcb;wayland");
}

QpaPlatformChoice::QpaPlatformChoice()
{
    // Kept apart from the value, since qgetenv gives empty text both for an unset variable and for
    // one set to nothing, and restore() must tell them apart.
    was_set = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    previous = qgetenv("QT_QPA_PLATFORM");
    const QByteArray platform = preferred(qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"), previous);
    if (platform.isEmpty())
        return;
    qputenv("QT_QPA_PLATFORM", platform);
    changed = true;
}

void QpaPlatformChoice::restore()
{
    if (!changed)
        return;
    if (was_set)
        qputenv("QT_QPA_PLATFORM", previous);
    else
        qunsetenv("QT_QPA_PLATFORM");
    changed = false;
}
