// Which rules of the host system apply. Pure values: callable from any thread.
#pragma once

#include <QtGlobal>

// Decisions that differ between Windows and the other desktops take the
// platform as a value, so the Windows rules can be exercised on any host.
enum class Platform { Windows, Posix };

constexpr Platform host_platform()
{
#ifdef Q_OS_WIN
    return Platform::Windows;
#else
    return Platform::Posix;
#endif
}
