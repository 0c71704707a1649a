#!/usr/bin/python3
"""The real program under a memory limit: a folder of 4K and 8K clips, with
each writer (the libav module, the OpenCV module, the ffmpeg command), in a
control group this test makes with the limit set. Every thumbnail must be
made and nothing in the group killed for memory.

The group is made under this process's own group, on the v1 memory
hierarchy or on the unified one where its memory controller is delegated;
without either (no root, no controller) the test skips (status 77) and says
why. Runs on the offscreen platform with a temporary HOME; Debian's python3
and its standard library only.

Usage: memory_limit.py <reeldeck binary> [--limit-mb N] [--clips-4k N] [--clips-8k N]
                       [--writers libav,opencv,ffmpeg] [--keep-clips DIR]
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from control_group import MIB, Group, Skip, guarded_run  # noqa: E402
from driver_support import cache_key, check, decodes, offscreen_platform, program_env, run  # noqa: E402

# The smallest thumbnails in a window this large: every item is on screen.
WINDOW = "2200x1600"
MODULES = {"libav": "reeldeck_avgrab.so", "opencv": "reeldeck_cvgrab.so", "ffmpeg": None}
# 4 s (the frame at 3 s) at a low rate and bitrate: quick to make, and a
# decoder still holds its full-size frames.
CLIPS = {
    "4k": ("3840x2160", ["-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error"]),
    "8k": ("7680x4320", ["-c:v", "libx264", "-preset", "ultrafast"]),
}


def make_clips(folder, kind, count):
    size, codec = CLIPS[kind]
    first = os.path.join(folder, f"{kind}-000.mp4")
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=5:duration=4",
         *codec, "-b:v", "500k", "-pix_fmt", "yuv420p", first])
    paths = [first]
    # Each copy has an entry of its own: the path is part of its key.
    for i in range(1, count):
        path = os.path.join(folder, f"{kind}-{i:03d}.mp4")
        shutil.copyfile(first, path)
        paths.append(path)
    return paths


def program_folder(base, binary, writer):
    """A copy of the program beside only the module that is to make the thumbnails."""
    folder = os.path.join(base, f"program-{writer}")
    os.makedirs(folder)
    shutil.copy2(binary, folder)
    if MODULES[writer]:
        module = os.path.join(os.path.dirname(binary), MODULES[writer])
        if not os.path.exists(module):
            raise Skip(f"the {writer} module was not built")
        shutil.copy2(module, folder)
    return os.path.join(folder, os.path.basename(binary))


def run_in_group(base, binary, writer, videos_folder, videos, limit, timeout=240, wait_after_kill=False):
    """Runs the program on the folder in a group of its own until every
    thumbnail is there, the program ends, or (unless wait_after_kill) a
    process of the group is killed for memory. What happened, as a dict."""
    label = f"{writer}-{len(os.listdir(base))}"
    home = os.path.join(base, f"home-{label}")
    os.makedirs(os.path.join(home, ".config", "REELDECK"))
    with open(os.path.join(home, ".config", "REELDECK", "REELDECK.conf"), "w") as f:
        # The smallest thumbnails in a large window: every item is on screen, so every one is asked for.
        f.write(f"[General]\nroot_path={videos_folder}\nthumb_width=64\nthumb_height=36\n")
    cache = os.path.join(home, ".video_thumb_cache")
    expected = {cache_key(v) for v in videos}
    env = program_env(home, offscreen_platform(WINDOW, base))
    group = Group(f"reeldeck-memory-{os.getpid()}-{label}", limit)

    def entries():
        return expected & set(os.listdir(cache)) if os.path.isdir(cache) else set()

    started = time.monotonic()
    try:
        with open(os.path.join(base, f"{label}.output"), "wb") as log:
            proc = subprocess.Popen([binary, "-qwindowgeometry", WINDOW], env=env, stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=log, preexec_fn=group.enter)
        deadline = started + timeout
        while (len(entries()) < len(expected) and proc.poll() is None and time.monotonic() < deadline
               and (wait_after_kill or not group.oom_kills())):
            time.sleep(0.2)
        seconds = time.monotonic() - started
        # A kill seen before the program's own end: the end, if it comes, is part of the figure.
        kill_seen = time.monotonic()
        while group.oom_kills() and proc.poll() is None and time.monotonic() - kill_seen < 2:
            time.sleep(0.05)
        made = entries()
        result = {"writer": writer, "made": len(made), "videos": len(expected), "seconds": seconds,
                  "group peak MB": (group.peak() or 0) // MIB, "killed for memory": group.oom_kills(),
                  "program ended": proc.poll(), "cache": cache, "entries": sorted(made)}
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    finally:
        group.remove()
    return result


def one_run(base, binary, writer, videos_folder, videos, limit):
    r = run_in_group(base, binary, writer, videos_folder, videos, limit)
    summary = (f"{writer}: {r['made']} of {r['videos']} thumbnails made in {r['seconds']:.1f} s under "
               f"{limit // MIB} MB, group peak {r['group peak MB']} MB, {r['killed for memory']} killed for memory")
    print(summary)
    check(r["program ended"] is None, f"{writer}: the program ended with status {r['program ended']}")
    check(r["killed for memory"] == 0, f"{writer}: processes of its group were killed for memory")
    check(r["made"] == r["videos"], f"{writer}: not every thumbnail was made")
    # One at a time: a folder of 8K entries at once meets ImageMagick's own resource bounds.
    bad = [name for name in r["entries"] if not decodes([os.path.join(r["cache"], name)])]
    check(not bad, f"{writer}: entries that do not decode: {bad}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--limit-mb", type=int, default=700)
    parser.add_argument("--clips-4k", type=int, default=16)
    parser.add_argument("--clips-8k", type=int, default=4)
    parser.add_argument("--writers", default="libav,opencv,ffmpeg")
    parser.add_argument("--keep-clips", help="make the clips here once and reuse them")
    args = parser.parse_args()

    def body(base):
        videos_folder = args.keep_clips or os.path.join(base, "videos")
        os.makedirs(videos_folder, exist_ok=True)
        videos = sorted(os.path.join(videos_folder, n) for n in os.listdir(videos_folder) if n.endswith(".mp4"))
        if len(videos) != args.clips_4k + args.clips_8k:
            for name in os.listdir(videos_folder):
                os.remove(os.path.join(videos_folder, name))
            videos = make_clips(videos_folder, "4k", args.clips_4k) + make_clips(videos_folder, "8k", args.clips_8k)
        for writer in args.writers.split(","):
            one_run(base, program_folder(base, os.path.abspath(args.binary), writer), writer, videos_folder, videos,
                    args.limit_mb * MIB)

    return guarded_run("reeldeck-memory", args.limit_mb * MIB, body)


if __name__ == "__main__":
    sys.exit(main())
