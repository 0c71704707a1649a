// Identity and textual native form of a video's path. Pure functions: any thread.
#pragma once

#include "platform.h"

#include <QString>

// A video is named by its absolute path as the video model reports it. Two
// paths name the same video when their native forms are equal, ignoring letter
// case on Windows; the native form also goes into cache keys and command lines.
class VideoPath
{
public:
    // The suffixes of the files taken for videos, dot included, in the order
    // the grid's name filters list them.
    static constexpr const char *VIDEO_SUFFIXES[] = {".mp4", ".mov", ".mkv", ".avi", ".m4v"};

    // Platform separators, repeated separators collapsed, "." components and a
    // trailing separator dropped; ".." and letter case are left as they are.
    static QString native_form(const QString &path, Platform platform = host_platform());

    static bool same(const QString &a, const QString &b, Platform platform = host_platform());

    // A text that is equal for two paths exactly when same() holds: for hash keys.
    static QString identity(const QString &path, Platform platform = host_platform());
};
