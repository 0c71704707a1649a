// Lays out the screens of Qt's offscreen platform for one test process, before the application object exists. Main thread only.
#pragma once

#include <QTemporaryFile>

// Writes screens (the platform's JSON, {"screens": [...]}) to a file and
// points QT_QPA_PLATFORM at it; the file lives as long as the object. A
// layout that cannot be written ends the process: every test after it
// would see the wrong screens.
class OffscreenScreens
{
public:
    explicit OffscreenScreens(const char *screens);
    OffscreenScreens(const OffscreenScreens &) = delete;
    OffscreenScreens &operator=(const OffscreenScreens &) = delete;

private:
    QTemporaryFile file;
};
