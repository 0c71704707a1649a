#!/usr/bin/python3
"""What each lever of the libav module buys: CPU-seconds and peak memory per grab.

The module's own C interface is driven through ctypes in a child process per
configuration, one grab at a time, so the figures are the grabs' own: CPU is
the process's user and system time across all its threads (getrusage), which
other processes on a busy machine do not change much, and the peak resident
size is the child's own. Every configuration's picture is compared with the
one of the module as built, byte for byte.

Configurations, on the user-view benchmark's 1080p H.264 and 4K HEVC clips:
  as built                   the module's own choice of threads, frames before the target skipped
  every frame decoded        skipping off, one thread
  one thread                 skipping on, one thread
  2 / 4 frame threads        skipping on
  2 / 4 slice threads        skipping on (HEVC splits frames by wavefronts; H.264 of one slice does not)

Usage: bench_decode_levers.py --build BUILD [--reps N]
"""

import argparse
import ctypes
import hashlib
import json
import os
import resource
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_fixtures as fixtures  # noqa: E402
from bench_report import median, parse_args, publish, table  # noqa: E402

ALLOCATOR = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                             ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                             ctypes.POINTER(ctypes.c_ssize_t))
THUMB = (256, 144)

CONFIGS = [
    ("as built", None, 0, 0),
    ("every frame decoded", False, 1, 0),
    ("one thread", True, 1, 0),
    ("2 frame threads", True, 2, 1),
    ("4 frame threads", True, 4, 1),
    ("2 slice threads", True, 2, 2),
    ("4 slice threads", True, 4, 2),
]


def child(module, config, clips):
    """One configuration: every clip grabbed once; prints one JSON line."""
    label, skip, threads, threading = CONFIGS[config]
    lib = ctypes.CDLL(module)
    lib.reeldeck_avgrab_init()
    lib.reeldeck_avgrab_grab.argtypes = [ctypes.c_char_p, ctypes.c_double, ALLOCATOR, ctypes.c_void_p,
                                         ctypes.c_void_p, ctypes.c_void_p]
    if skip is not None:
        lib.reeldeck_avgrab_bench_set_skip_frames(1 if skip else 0)
    if threads:
        lib.reeldeck_avgrab_bench_set_decoder_threads(threads, threading)
    buffers = []

    @ALLOCATOR
    def allocate(_context, frame_w, frame_h, width, height, bytes_per_line):
        scaled_w = THUMB[1] * frame_w // frame_h
        w, h = (scaled_w, THUMB[1]) if scaled_w <= THUMB[0] else (THUMB[0], THUMB[0] * frame_h // frame_w)
        width[0], height[0], bytes_per_line[0] = w, h, w * 3
        buffers.append(ctypes.create_string_buffer(w * h * 3))
        return ctypes.addressof(buffers[-1])

    cpu, wall, digests = [], [], []
    for clip in clips:
        before = resource.getrusage(resource.RUSAGE_SELF)
        t0 = time.monotonic()
        status = lib.reeldeck_avgrab_grab(os.fsencode(clip), 3.0, allocate, None, None, None)
        wall.append(time.monotonic() - t0)
        after = resource.getrusage(resource.RUSAGE_SELF)
        if status != 0:
            raise SystemExit(f"{label}: grab of {clip} failed with status {status}")
        cpu.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        digests.append(hashlib.sha1(buffers[-1].raw).hexdigest())
    print(json.dumps({"cpu_s": cpu, "wall_s": wall, "digests": digests,
                      "peak_rss_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024}))
    return 0


def run_child(module, config, clips):
    result = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", str(config), "--module", module,
                             *clips], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, check=True)
    return json.loads(result.stdout.decode().strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--reps", type=int, default=3, help="runs of each configuration, taking turns")
    parser.add_argument("--name", default="decode_levers", help="name of the results files")
    parser.add_argument("--child", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--module", help=argparse.SUPPRESS)
    parser.add_argument("clips", nargs="*", help=argparse.SUPPRESS)
    args = parse_args(parser)
    if args.child is not None:
        return child(args.module, args.child, args.clips)

    build = os.path.abspath(args.build)
    module = os.path.join(build, "bin", "reeldeck_avgrab.so")
    if not os.path.exists(module):
        print(f"bench_decode_levers: no libav module at {module}; skipped", file=sys.stderr)
        return 0
    data = os.path.join(build, "bench-data")
    fixture_dir = os.path.join(data, "fixtures")
    sets = {"1080p H.264 (10 s, key frame every 300)": fixtures.clips(fixture_dir, fixtures.H264_1080),
            "4K HEVC (5 s, key frame every 60)": fixtures.clips(fixture_dir, fixtures.HEVC_2160)}
    for files in sets.values():
        fixtures.warm(files)

    rows = []
    for set_name, clips in sets.items():
        samples = {i: [] for i in range(len(CONFIGS))}
        for _ in range(args.reps):
            for i in range(len(CONFIGS)):
                samples[i].append(run_child(module, i, clips))
        built = samples[0][0]["digests"]
        for i, (label, _, _, _) in enumerate(CONFIGS):
            runs = samples[i]
            rows.append({"clips": set_name, "config": label,
                         "cpu_s": median(median(r["cpu_s"]) for r in runs),
                         "wall_s": median(median(r["wall_s"]) for r in runs),
                         "peak_rss_mb": median(r["peak_rss_mb"] for r in runs),
                         "same": "yes" if all(r["digests"] == built for r in runs) else "no"})
            print(json.dumps(rows[-1]), file=sys.stderr, flush=True)

    md = ["## The libav module's levers: CPU-seconds and memory per grab", "",
          f"- {os.cpu_count()} cores; one grab at a time in a child process per configuration; medians over "
          f"the clips of a set, then over {args.reps} runs taking turns",
          "- CPU: user + system time of the whole process (all decoder threads) per grab; peak RSS: the "
          "child's own, Python and the libraries included",
          "- same picture: every grab's thumbnail byte for byte the one of the module as built", ""]
    md += table([("clips", "clips", None), ("config", "configuration", None), ("cpu_s", "CPU per grab, s", 3),
                 ("wall_s", "wall per grab, s", 3), ("peak_rss_mb", "peak RSS, MB", 0), ("same", "same picture", None)],
                rows)
    publish(build, args.name, md, {"reps": args.reps, "rows": rows})
    return 0

if __name__ == "__main__":
    sys.exit(main())
