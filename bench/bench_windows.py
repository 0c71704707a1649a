#!/usr/bin/python3
"""The Windows program under Wine opens 15 new 1080p H.264 clips (the whole
first screen): seconds from exec to the 15 cache entries, with the bundled
libav module against the module-less path (ffmpeg.exe per clip), at the same
N cores (taskset). Prints a Markdown table; make bench-windows.

The program is the Windows build installed by `cmake --install` (what the
installer installs), on the windows platform in Xvfb, in a Wine prefix of
the run's own with a persistent wineserver. Windows has no ffmpeg here, so
the module-less path runs bench/windows_host_ffmpeg.c as its ffmpeg.exe,
which hands each command to the host's own ffmpeg: the decoding is native
Linux, plus one Wine process start and a 5 ms poll per clip.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import bench_fixtures as fixtures  # noqa: E402
from bench_report import median, parse_args, table  # noqa: E402
from driver_support import Failure, run, wait_for  # noqa: E402
from wine_support import WINE, WINESERVER, make_prefix, profile_of, wine_env, windows_path  # noqa: E402
from x_driver import XServer  # noqa: E402

MODULE_FILES = ("reeldeck_avgrab.dll", "avcodec-", "avformat-", "avutil-", "swscale-")


def cpu_list(cores):
    return f"0-{cores - 1}"


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.tmp = tempfile.mkdtemp(prefix="reeldeck-bench-windows-")
        self.clips = fixtures.clips(os.path.join(self.build, "bench-data", "fixtures"), fixtures.H264_1080)
        fixtures.warm(self.clips)
        self.prefix = os.path.join(self.tmp, "prefix")
        self.env = wine_env(self.prefix)
        # The installed folder, and a copy of it without the module.
        self.with_module = os.path.join(self.tmp, "REELDECK")
        run(["cmake", "--install", self.build, "--prefix", self.with_module], stdout=subprocess.DEVNULL)
        self.without = os.path.join(self.tmp, "REELDECK-without-module")
        shutil.copytree(self.with_module, self.without,
                        ignore=lambda _, names: [n for n in names if n.lower().startswith(MODULE_FILES)])
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        run(["x86_64-w64-mingw32-gcc", "-O2", "-municode", "-static", "-o", os.path.join(self.bin, "ffmpeg.exe"),
             os.path.join(HERE, "windows_host_ffmpeg.c")])

    def run_program(self, folder, cores, xserver, path_folder):
        shutil.rmtree(self.cache, ignore_errors=True)
        env = {**self.env, "DISPLAY": xserver.name, "REELDECK_HOST_FFMPEG": shutil.which("ffmpeg")}
        if path_folder:
            env["WINEPATH"] = windows_path(path_folder)
        log = open(os.path.join(self.tmp, "program-output.log"), "ab")
        t0 = time.monotonic()
        proc = subprocess.Popen(["taskset", "-c", cpu_list(cores), WINE, os.path.join(folder, "reeldeck.exe")],
                                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        try:
            wait_for("the 15 cache entries", lambda: all(os.path.exists(e) for e in self.entries), 180,
                     interval=0.02)
            return time.monotonic() - t0
        finally:
            proc.kill()
            proc.wait()
            log.close()
            # What the program left (a child ffmpeg.exe), before the next run.
            time.sleep(0.5)

    def measure(self):
        make_prefix(self.prefix)
        # One wineserver for every run, as Windows has its kernel running already.
        subprocess.Popen([WINESERVER, "-p"], env=self.env).wait()
        user, profile = profile_of(self.prefix)
        videos = fixtures.link_folder(os.path.join(profile, "Videos"), self.clips, 15)
        self.cache = os.path.join(profile, ".video_thumb_cache")
        self.entries = []
        for video in videos:
            st = os.stat(video)
            native = f"C:\\users\\{user}\\Videos\\{os.path.basename(video)}"
            self.entries.append(os.path.join(
                self.cache, hashlib.sha1(f"{native}|{int(st.st_mtime)}|{st.st_size}".encode()).hexdigest() + ".jpg"))
        rows = []
        for cores in self.args.cores:
            xserver = XServer(width=1920, height=1080, prefix=["taskset", "-c", cpu_list(cores)])
            try:
                times = {"libav": [], "ffmpeg": []}
                # A run first, unmeasured: Wine maps its DLLs once.
                self.run_program(self.with_module, cores, xserver, None)
                for _ in range(self.args.reps):
                    times["libav"].append(self.run_program(self.with_module, cores, xserver, None))
                    times["ffmpeg"].append(self.run_program(self.without, cores, xserver, self.bin))
                rows.append({"cores": cores, "libav": median(times["libav"]), "ffmpeg": median(times["ffmpeg"])})
            finally:
                xserver.stop()
        subprocess.run([WINESERVER, "-k"], env=self.env)
        return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the Windows build (build-win)")
    parser.add_argument("--cores", default="4,15", help="core counts for taskset, e.g. 4,15")
    parser.add_argument("--reps", type=int, default=3)
    args = parse_args(parser)
    args.cores = [int(c) for c in args.cores.split(",")]
    bench = Bench(args)
    try:
        rows = bench.measure()
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(bench.tmp, ignore_errors=True)
    wine = subprocess.run([WINE, "--version"], stdout=subprocess.PIPE, text=True).stdout.strip()
    print("## The Windows program under Wine opens 15 new 1080p H.264 clips\n")
    print(f"_Run {time.strftime('%Y-%m-%dT%H:%M:%S%z')} (`bench_windows`), {os.cpu_count()} cores here, {wine}; "
          f"medians of {args.reps} runs; N cores by taskset alone; the module-less path's ffmpeg.exe hands each "
          f"clip to the host's ffmpeg._\n")
    for row in rows:
        row["ratio"] = row["libav"] / row["ffmpeg"]
    print("\n".join(table([("cores", "N", None), ("libav", "exec → entries, libav module, s", 2),
                           ("ffmpeg", "exec → entries, ffmpeg.exe, s", 2), ("ratio", "module ÷ ffmpeg.exe", 2)], rows)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
