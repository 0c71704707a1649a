// Benchmark fixtures made once with ffmpeg and kept in the build folder. Main thread only.
#pragma once

#include <QString>
#include <QStringList>

class FixtureClips
{
public:
    // The generation set: 48 clips of 1920×1080 H.264, 10 s at 30 frames/s,
    // one keyframe every 300 frames, so an exact seek to 3 s decodes 91
    // frames. Each clip has its own colours. Made on first use (several
    // minutes), then reused. Exits the process when ffmpeg cannot make them.
    static QStringList generation_set();

    // A folder of count sparse 1 MiB files named v_00000.mp4 ... (no video in them).
    static QString sparse_folder(int count);

    // A folder of count hard links to the generation set's clips, named
    // clip_000.mp4 ...: different paths, so different cache entries, with
    // real video behind each.
    static QString linked_folder(int count);

    // Reads every file once so that timed runs find them in the page cache.
    static void warm(const QStringList &files);
};
