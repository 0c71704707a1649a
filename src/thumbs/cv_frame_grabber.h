// Run-time access to the optional OpenCV frame-grabbing module. load() runs once at start-up on the main thread.
#pragma once

#include <QStringList>

class CvFrameGrabber
{
public:
    // Folders searched for the module: next to the executable (build tree),
    // then the installed library folder.
    static QStringList default_module_folders();

    // Loads and initialises the module from the first folder that has it.
    // Any failure gives false, silently.
    static bool load(const QStringList &folders);
};
