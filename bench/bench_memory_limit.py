#!/usr/bin/python3
"""Memory: what one ffmpeg run holds at its peak, and the real program under a memory limit.

  - ffmpeg runs as the ffmpeg writer makes them
    (`ffmpeg -y [-threads T] -ss 3 -i V -frames:v 1 -q:v 3 OUT.jpg`) on 4K
    HEVC, 8K HEVC and 8K H.264 clips, at 1, 2 and 4 decoder threads and at
    ffmpeg's own choice: the peak resident size of each run (the kernel's
    count for the finished child);
  - the real program on a folder of 4K HEVC and 8K H.264 clips (180 and 20
    by default) in a control group limited to 700 MB, with each writer
    (libav, OpenCV, ffmpeg), for each program given: thumbnails made, time,
    the group's peak, processes killed for memory. Needs root and a memory
    controller (see tests/hostile/memory_limit.py, whose run it reuses).

Writes bench-data/results/memory_limit.{json,md} under the build folder.
Usage: bench_memory_limit.py [--build build] [--program NAME=PATH ...] [--clips-4k 180] [--clips-8k 20]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "hostile"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import memory_limit  # noqa: E402
from control_group import Skip  # noqa: E402
sys.path.insert(0, HERE)
from bench_report import machine, machine_lines, median, parse_args, publish, table  # noqa: E402

PEAK_CLIPS = [
    ("4K HEVC", "3840x2160", ["-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error"]),
    ("8K HEVC", "7680x4320", ["-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error"]),
    ("8K H.264", "7680x4320", ["-c:v", "libx264", "-preset", "ultrafast"]),
]


def make_clip(path, size, codec):
    if not os.path.exists(path):
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc2=size={size}:rate=5:duration=4", *codec, "-b:v", "500k", "-pix_fmt", "yuv420p",
                        path + ".part.mp4"], check=True)
        os.rename(path + ".part.mp4", path)
    return path


def run_peak_mb(clip, threads, out):
    command = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
    if threads:
        command += ["-threads", str(threads)]
    command += ["-ss", "3", "-i", clip, "-frames:v", "1", "-q:v", "3", out]
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = status
    if status != 0:
        raise RuntimeError(f"{' '.join(command)} failed with {status}")
    return usage.ru_maxrss // 1024  # kB on Linux


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--program", action="append", metavar="NAME=PATH",
                        help="a program to run under the limit (default: after=BUILD/bin/reeldeck)")
    parser.add_argument("--clips-4k", type=int, default=180)
    parser.add_argument("--clips-8k", type=int, default=20)
    parser.add_argument("--limit-mb", type=int, default=700)
    parser.add_argument("--writers", default="libav,opencv,ffmpeg")
    parser.add_argument("--reps", type=int, default=3, help="ffmpeg runs per row (the median is given)")
    args = parse_args(parser)
    data = os.path.join(os.path.abspath(args.build), "bench-data")
    fixtures = os.path.join(data, "memory_limit")
    os.makedirs(fixtures, exist_ok=True)
    programs = [p.split("=", 1) for p in (args.program or [f"after={os.path.join(args.build, 'bin', 'reeldeck')}"])]

    cores = os.cpu_count()
    peaks = []
    out = os.path.join(tempfile.mkdtemp(prefix="reeldeck-bench-"), "out.jpg")
    for name, size, codec in PEAK_CLIPS:
        clip = make_clip(os.path.join(fixtures, name.replace(" ", "_").replace(".", "") + ".mp4"), size, codec)
        for threads in (1, 2, 4, 0):
            peak = median(run_peak_mb(clip, threads, out) for _ in range(args.reps))
            peaks.append({"clip": name, "threads": threads or "ffmpeg's own", "peak_mb": peak})
            print(f"{name}, threads {threads or 'own'}: {peak} MB", flush=True)
    shutil.rmtree(os.path.dirname(out), ignore_errors=True)

    folder_runs = []
    reason = None
    base = tempfile.mkdtemp(prefix="reeldeck-memory-bench-")
    try:
        if os.geteuid() != 0:
            raise Skip("making a control group needs root")
        videos_folder = os.path.join(fixtures, f"folder-{args.clips_4k}-{args.clips_8k}")
        os.makedirs(videos_folder, exist_ok=True)
        videos = sorted(os.path.join(videos_folder, n) for n in os.listdir(videos_folder) if n.endswith(".mp4"))
        if len(videos) != args.clips_4k + args.clips_8k:
            for n in os.listdir(videos_folder):
                os.remove(os.path.join(videos_folder, n))
            videos = (memory_limit.make_clips(videos_folder, "4k", args.clips_4k)
                      + memory_limit.make_clips(videos_folder, "8k", args.clips_8k))
        for label, path in programs:
            for writer in args.writers.split(","):
                writer_base = tempfile.mkdtemp(dir=base)
                binary = memory_limit.program_folder(writer_base, os.path.abspath(path), writer)
                r = memory_limit.run_in_group(writer_base, binary, writer, videos_folder, videos,
                                              args.limit_mb << 20, timeout=600)
                r["program"] = label
                del r["entries"], r["cache"]
                folder_runs.append(r)
                print(f"{label} {writer}: {r['made']} of {r['videos']} in {r['seconds']:.1f} s, "
                      f"peak {r['group peak MB']} MB, {r['killed for memory']} killed", flush=True)
    except Skip as skip:
        reason = str(skip)
    finally:
        shutil.rmtree(base, ignore_errors=True)

    info = machine()
    md = ["## Memory: ffmpeg runs, and the program under a memory limit", "", *machine_lines(info), "",
          "### One ffmpeg run's peak resident size", "",
          f"`ffmpeg -y [-threads T] -ss 3 -i V -frames:v 1 -q:v 3 OUT.jpg` on a 4 s clip (5 frames a second), "
          f"median of {args.reps}; ffmpeg's own choice on {cores} cores is {min(cores + 1, 16)} threads.", ""]
    md += table([("clip", "clip", None), ("threads", "decoder threads", None), ("peak_mb", "peak RSS, MB", 0)], peaks)
    md += [f"### {args.clips_4k} 4K HEVC and {args.clips_8k} 8K H.264 clips under a {args.limit_mb} MB "
           "control group", ""]
    if reason:
        md.append(f"Not run: {reason}.")
    else:
        for r in folder_runs:
            r["made_of"] = f"{r['made']} of {r['videos']}"
            r["ended"] = "no" if r["program ended"] is None else f"yes ({r['program ended']})"
        md += ["Every item on the first screen (64×36 thumbnails); the time runs from the start to the last entry "
               "(or to the kill); the peak is the group's (its page cache included).", ""]
        md += table([("program", "program", None), ("writer", "writer", None), ("made_of", "thumbnails made", None),
                     ("seconds", "time, s", 1), ("group peak MB", "group peak, MB", None),
                     ("killed for memory", "killed for memory", None), ("ended", "program ended", None)], folder_runs)
    publish(args.build, "memory_limit", md, {"machine": info, "ffmpeg runs": peaks, "folder runs": folder_runs,
                                             "not run": reason})
    return 0

if __name__ == "__main__":
    sys.exit(main())
