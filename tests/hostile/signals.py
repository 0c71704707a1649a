#!/usr/bin/python3
"""The real program ended from outside while ffmpeg runs for it.

For SIGTERM, SIGINT and SIGHUP, each sent during generation with a slow
fake ffmpeg: the window closes and the process exits with status 0 within
seconds, no ffmpeg it started runs on, and no temporary is left in the
cache. For SIGKILL: no ffmpeg runs on after 1 s. After each, a restart with
the real ffmpeg makes every thumbnail, whole, and leaves no temporary,
those a killed run left included.

Runs on the offscreen platform with a temporary HOME; Debian's python3 and
its standard library only. Usage: signals.py <reeldeck binary>
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from driver_support import (Failure, Home, cache_key, check, decodes, make_clip, offscreen_platform,  # noqa: E402
                            program_argument, program_env, running, wait_for)

WINDOW = "1600x1200"
CLIPS = 24
# The fake writes part of its output, records its pid and sleeps in the same
# process (exec), so a recorded pid is exactly an ffmpeg the program started.
SLOW_FFMPEG = """#!/bin/sh
for out; do :; done
printf 'partial' > "$out"
echo $$ >> '{pids}'
exec sleep 60
"""


def start(binary, home, path_first=None):
    env = program_env(home.path, offscreen_platform(WINDOW, os.path.dirname(home.path)), path_first)
    return subprocess.Popen([binary, "-qwindowgeometry", WINDOW], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)


def read_pids(path):
    try:
        with open(path) as f:
            return [int(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def one_case(base, binary, folder, expected, sig):
    name = signal.Signals(sig).name
    home = Home(base, f"home-{name}", folder)
    fake_bin = os.path.join(base, f"bin-{name}")
    os.makedirs(fake_bin)
    pids_file = os.path.join(base, f"pids-{name}")
    with open(os.path.join(fake_bin, "ffmpeg"), "w") as f:
        f.write(SLOW_FFMPEG.format(pids=pids_file))
    os.chmod(os.path.join(fake_bin, "ffmpeg"), 0o755)

    program = start(binary, home, fake_bin)
    try:
        wait_for(f"{name}: ffmpeg runs and their temporaries",
                 lambda: program.poll() is None and len(read_pids(pids_file)) >= 2 and home.temporaries(), 60, 0.05)
        check(program.poll() is None, f"{name}: the program ended by itself")
        os.kill(program.pid, sig)
        if sig == signal.SIGKILL:
            program.wait(10)
        else:
            try:
                status = program.wait(10)
            except subprocess.TimeoutExpired:
                raise Failure(f"{name}: the program still runs 10 s after the signal")
            check(status == 0, f"{name}: the program ended with status {status}, not by closing its window")
        time.sleep(1.0)
        children = read_pids(pids_file)
        left = [pid for pid in children if running(pid)]
        check(not left, f"{name}: {len(left)} of {len(children)} ffmpeg runs still run 1 s after the program went")
        after_exit = home.temporaries()
        if sig != signal.SIGKILL:
            check(not after_exit, f"{name}: temporaries left when the program closed: {after_exit}")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        for pid in read_pids(pids_file):
            if running(pid):
                os.kill(pid, signal.SIGKILL)

    # A restart with the real ffmpeg: every entry, whole, and no temporary.
    restarted = start(binary, home)
    try:
        wait_for(f"{name}: the restarted program to make every thumbnail and leave no temporary",
                 lambda: restarted.poll() is None and expected <= home.entries() and not home.temporaries(), 120)
        restarted.send_signal(signal.SIGTERM)
        check(restarted.wait(10) == 0, f"{name}: the restarted program did not close on SIGTERM")
    finally:
        if restarted.poll() is None:
            restarted.kill()
            restarted.wait()
    entries = sorted(home.entries())
    check(set(entries) == expected, f"{name}: other files in the cache: {sorted(set(entries) - expected)}")
    check(decodes([os.path.join(home.cache, e) for e in entries]), f"{name}: an entry does not decode")
    check(not home.temporaries(), f"{name}: temporaries after the restart: {home.temporaries()}")
    print(f"{name}: {len(read_pids(pids_file))} ffmpeg runs, none left after 1 s; "
          f"{len(after_exit)} temporaries at exit; after a restart {len(entries)} entries, no temporary")


def main():
    binary = program_argument(__doc__)
    with tempfile.TemporaryDirectory(prefix="reeldeck-signals-") as base:
        # Without a decoder module beside it, the program grabs with ffmpeg alone.
        os.makedirs(os.path.join(base, "ffmpeg-only"))
        ffmpeg_only = os.path.join(base, "ffmpeg-only", "reeldeck")
        shutil.copy2(binary, ffmpeg_only)
        folder = os.path.join(base, "videos")
        os.makedirs(folder)
        source = os.path.join(base, "source.mp4")
        make_clip(source, "testsrc2", seconds=4)
        videos = []
        for i in range(CLIPS):
            videos.append(os.path.join(folder, f"clip{i:02d}.mp4"))
            shutil.copyfile(source, videos[-1])
        expected = {cache_key(v) for v in videos}
        try:
            for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
                one_case(base, ffmpeg_only, folder, expected, sig)
        except Failure as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
