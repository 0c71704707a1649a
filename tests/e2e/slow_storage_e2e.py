#!/usr/bin/python3
"""The real program on slow storage: every file-system call on the videos'
folder, or on the whole HOME with the cache, waits 200 ms, as on a slow
network share (tests/support/slow_storage.c, preloaded).

What must hold whatever the machine's speed:
  - every thumbnail is made, whole;
  - the window answers: no file-system call waits on the GUI thread once the
    window is up (the shim's own log of the calls it delayed), and no ping of
    the window goes unanswered for a second;
  - closing the window during generation ends the process within a second,
    with no child left running and no temporary file in the cache.

Usage: slow_storage_e2e.py PROGRAM SHIM
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from driver_support import Failure, cache_key, check, children_of, decodes, make_clip, running, wait_for  # noqa: E402
from x_driver import App, XServer  # noqa: E402
from window_ping import PingMeter  # noqa: E402

DELAY_MS = 200
CLIPS = 12
# Files that no decoder takes: the in-process one gives up and ffmpeg runs,
# reading slowly too, so that ffmpeg children run when the window closes.
NOT_VIDEOS = 3
ANSWER_BOUND_S = 1.0
EXIT_BOUND_S = 1.0


class Run:
    """One HOME with a folder of clips, and the program on it under the shim."""

    def __init__(self, base, name, source, slow, shim):
        self.home = os.path.join(base, name)
        self.videos = os.path.join(self.home, "Videos")
        self.cache = os.path.join(self.home, ".video_thumb_cache")
        os.makedirs(self.videos)
        self.clips = []
        for i in range(CLIPS):
            self.clips.append(os.path.join(self.videos, f"clip {i:02d}.mp4"))
            shutil.copyfile(source, self.clips[-1])
        for i in range(NOT_VIDEOS):
            with open(os.path.join(self.videos, f"noise {i}.mp4"), "wb") as f:
                f.write(os.urandom(1 << 20))
        # Other files and a folder, whose icons and types the file models
        # ask for too.
        for name in ("README", "notes.txt", "cover.jpg"):
            with open(os.path.join(self.videos, name), "w") as f:
                f.write("not a video\n")
        os.makedirs(os.path.join(self.videos, "extras"))
        conf = os.path.join(self.home, ".config", "REELDECK")
        os.makedirs(conf)
        with open(os.path.join(conf, "REELDECK.conf"), "w") as f:
            f.write(f"[General]\nroot_path={self.videos}\nthumb_width=128\nthumb_height=72\n")
        self.log = os.path.join(base, f"{name}-slow-calls.log")
        self.env = {"LD_PRELOAD": shim, "SLOW_STORAGE_DIR": self.videos if slow == "videos" else self.home,
                    "SLOW_STORAGE_MS": str(DELAY_MS), "SLOW_STORAGE_LOG": self.log}
        self.expected = {cache_key(clip) for clip in self.clips}

    def start(self, program, xserver):
        # Start-up reads many files of HOME (X resources, fonts, settings):
        # with HOME slow the window takes tens of seconds to come.
        self.app = App(program, xserver, self.home, env_extra=self.env, window_timeout=180,
                       log_path=os.path.join(self.home, "..", os.path.basename(self.home) + "-output.log"))
        self.shown_at_ms = time.clock_gettime(time.CLOCK_MONOTONIC) * 1000
        return self.app

    def made(self):
        try:
            return self.expected & set(os.listdir(self.cache))
        except FileNotFoundError:
            return set()

    def gui_thread_waits(self):
        """The calls the shim delayed on the program's GUI thread after the window was up."""
        pid = str(self.app.proc.pid)
        waits = []
        with open(self.log) as f:
            for line in f:
                fields = line.split(" ", 5)
                if fields[1] == pid and fields[3] == "main" and float(fields[0]) > self.shown_at_ms:
                    waits.append(line.strip())
        return waits

    def children(self):
        return children_of(self.app.proc.pid)


def fills_and_answers(program, xserver, base, source, shim, slow):
    run = Run(base, f"fill-{slow}", source, slow, shim)
    app = run.start(program, xserver)
    meter = PingMeter(xserver.name, app.window.id).start()
    try:
        wait_for(f"every thumbnail with the {slow} slow", lambda: run.made() == run.expected, 240, 0.5)
    finally:
        meter.stop()
    check(meter.error is None, f"the ping meter failed: {meter.error}")
    check(len(meter.round_trips) > 20, "the window was hardly pinged")
    check(decodes([os.path.join(run.cache, name) for name in run.expected]), "an entry is not a whole JPEG")
    waits = run.gui_thread_waits()
    check(not waits, f"the GUI thread waited for slow storage {len(waits)} times, first: {waits[:3]}")
    longest = meter.longest()
    check(longest < ANSWER_BOUND_S, f"the window did not answer for {longest:.2f} s")
    app.close_like_window_manager()
    print(f"{slow} slow: {len(run.expected)} thumbnails, no GUI-thread wait, "
          f"{len(meter.round_trips)} pings, longest {longest * 1000:.0f} ms")


def quits_promptly(program, xserver, base, source, shim):
    run = Run(base, "quit-videos", source, "videos", shim)
    app = run.start(program, xserver)
    # Generation under way: some of ffmpeg's children running.
    wait_for("ffmpeg running", run.children, 120, 0.05)
    children = run.children()
    check(run.made() != run.expected, "every thumbnail was made before the window could be closed")
    closed = time.monotonic()
    status = app.close_like_window_manager()
    took = time.monotonic() - closed
    check(status == 0, f"the program ended with status {status}")
    check(took < EXIT_BOUND_S, f"the process lived {took:.2f} s after the window was closed")
    # Ended with the program: killed ones are reaped by it before it goes.
    left = [pid for pid in children if running(pid)]
    check(not left, f"children still running after the program ended: {left}")
    temporaries = [name for name in os.listdir(run.cache) if name.startswith("tmp_")]
    check(not temporaries, f"temporary files left in the cache: {temporaries}")
    entries = [os.path.join(run.cache, name) for name in os.listdir(run.cache)]
    check(decodes(entries), "an entry left by the closed program is not a whole JPEG")
    print(f"closed during generation: gone after {took * 1000:.0f} ms, {len(children)} children ended, "
          f"no temporary, {len(entries)} whole entries")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, shim = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    base = tempfile.mkdtemp(prefix="reeldeck-slow-")
    xserver = None
    try:
        source = os.path.join(base, "source.mp4")
        make_clip(source, "testsrc2", seconds=4)
        xserver = XServer()
        quits_promptly(program, xserver, base, source, shim)
        fills_and_answers(program, xserver, base, source, shim, "videos")
        fills_and_answers(program, xserver, base, source, shim, "home")
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        if xserver:
            xserver.stop()
        shutil.rmtree(base, ignore_errors=True)
    print("slow storage: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
