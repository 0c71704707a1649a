// Answers a library's open() of one agreed name with a copy of the video's descriptor. Worker's main thread sets it; any thread opens.
#pragma once

#include <string>

// OpenCV opens its videos by name and nothing else. The worker executable
// exports open, open64, openat and openat64 of its own: while an object of
// this class lives, opening the name it gives (read-only) answers a fresh
// duplicate of the handed descriptor, offset at the start; every other open
// goes to the kernel, which the sandbox then refuses. Linux with glibc only.
class HandedOpen
{
public:
    // name_for_probe lends its suffix to the agreed name, as a probe reads it.
    HandedOpen(int fd, const std::string &name_for_probe);
    ~HandedOpen();
    HandedOpen(const HandedOpen &) = delete;
    HandedOpen &operator=(const HandedOpen &) = delete;

    // The agreed name: not a path that exists.
    const std::string &name() const { return agreed; }

    // Whether libraries loaded at run time see our open: the executable was
    // linked to export it.
    static bool effective();

private:
    std::string agreed;
};
