"""Clip folders for the benchmarks, made once with ffmpeg and kept in the build folder."""

import errno
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


class ClipSet:
    """Distinct clips of one kind; folders of hard links to them give many paths
    (so many cache entries) with real video behind each."""

    def __init__(self, name, count, size, seconds, codec_args, rate=30):
        self.name = name
        self.count = count
        self.size = size
        self.seconds = seconds
        self.codec_args = codec_args
        self.rate = rate

    def describe(self):
        return f"{self.count} distinct clips of {self.name}"


# 1080p H.264 as a camera might write it at low effort: one keyframe every
# 300 frames, so the frame at 3 s needs 91 frames decoded.
H264_1080 = ClipSet("uv-h264-1920x1080-10s-gop300", 15, "1920x1080", 10,
                    ["-c:v", "libx264", "-preset", "veryfast", "-g", "300", "-keyint_min", "300",
                     "-sc_threshold", "0"])
# 4K HEVC as phones write it: a keyframe every 2 s, so the frame at 3 s needs
# 31 frames decoded.
HEVC_2160 = ClipSet("uv-hevc-3840x2160-5s-gop60", 10, "3840x2160", 5,
                    ["-c:v", "libx265", "-preset", "ultrafast", "-tag:v", "hvc1",
                     "-x265-params", "keyint=60:min-keyint=60:scenecut=0:log-level=error"])
# One small clip, for what start-up costs before the first entry.
TINY = ClipSet("uv-h264-320x180-4s", 1, "320x180", 4, ["-c:v", "libx264", "-preset", "veryfast"])
# 720p H.264 with one keyframe per clip: 91 frames decoded for the frame at 3 s.
H264_720 = ClipSet("uv-h264-1280x720-5s-gop150", 12, "1280x720", 5,
                   ["-c:v", "libx264", "-preset", "veryfast", "-g", "150", "-keyint_min", "150",
                    "-sc_threshold", "0"])
# The generation set: 48 clips of 1080p H.264, 10 s, one keyframe every 300
# frames, for throughput on the thread pool and folders of many entries.
GENERATION = ClipSet("h264-1920x1080-10s-gop300", 48, "1920x1080", 10,
                     ["-c:v", "libx264", "-preset", "veryfast", "-g", "300", "-keyint_min", "300",
                      "-sc_threshold", "0"])


def _encode(clip_set, index, target):
    # testsrc2 with a hue of its own per clip and light temporal noise, so the
    # bit rate is nearer a camera's than a flat test pattern's, and every
    # thumbnail is saturated colour that a screenshot tells from an icon.
    source = (f"testsrc2=size={clip_set.size}:rate={clip_set.rate}:duration={clip_set.seconds},"
              f"hue=h={index * 360 // clip_set.count},noise=alls=6:allf=t+u")
    part = target + ".part"
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source,
                    *clip_set.codec_args, "-pix_fmt", "yuv420p", "-f", "mp4", "file:" + part],
                   check=True, stdin=subprocess.DEVNULL)
    # Renamed only when whole, so an interrupted run never leaves a clip cut short.
    os.replace(part, target)


def clips(fixtures, clip_set):
    """The set's clip files, made on first use (minutes for the 4K set)."""
    folder = os.path.join(fixtures, clip_set.name)
    os.makedirs(folder, exist_ok=True)
    paths = [os.path.join(folder, f"clip_{i:02d}.mp4") for i in range(clip_set.count)]
    missing = [i for i, p in enumerate(paths) if not os.path.exists(p)]
    if missing:
        print(f"bench fixtures: making {len(missing)} clips in {folder} (once; this takes minutes)",
              file=sys.stderr, flush=True)
        # The encoders spread one clip over a few cores only; four at a time keep the machine busy.
        with ThreadPoolExecutor(max_workers=max(1, min(4, (os.cpu_count() or 4) // 4))) as pool:
            for future in [pool.submit(_encode, clip_set, i, paths[i]) for i in missing]:
                future.result()
    return paths


def link_folder(folder, sources, count, order=None):
    """A folder of count hard links named clip_000.mp4 ... cycling through sources.
    order, a list of indexes, sets the order in which the links are made."""
    os.makedirs(folder, exist_ok=True)
    names = [os.path.join(folder, f"clip_{i:03d}.mp4") for i in range(count)]
    for i in (order if order is not None else range(count)):
        try:
            os.link(sources[i % len(sources)], names[i])
        except OSError as error:
            # A temporary folder on another file system (a chroot's own /tmp): copies.
            if error.errno != errno.EXDEV:
                raise
            shutil.copyfile(sources[i % len(sources)], names[i])
    return names


def sparse_folder(fixtures, count):
    """A folder of count sparse 1 MiB files named v_00000.mp4 ... with no video in them."""
    folder = os.path.join(fixtures, f"sparse-{count}")
    done = os.path.join(folder, ".complete")
    if not os.path.exists(done):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for i in range(count):
            with open(os.path.join(folder, f"v_{i:05d}.mp4"), "wb") as f:
                f.truncate(1 << 20)
        open(done, "w").close()
    return folder


def warm(files):
    """Reads every file once so that timed runs find them in the page cache."""
    for path in files:
        with open(path, "rb") as f:
            while f.read(1 << 20):
                pass
