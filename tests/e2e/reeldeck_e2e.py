#!/usr/bin/python3
"""Drives the real reeldeck binary in a private Xvfb server with real X input.

Every step checks what a person at the display would see or what the program
leaves on disk. Any failure, including an X server that cannot be started,
ends the run with a non-zero status.
"""

import argparse
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from driver_support import (Failure, cache_key, check, child_pids, decodes, make_clip, mapped_modules,  # noqa: E402
                            read_calls, run, run_scenario, wait_for, write_recorder)
from x_driver import App, XServer, blobs, find_window_named, first_cell, gray_columns  # noqa: E402
NINE_ARGS_FIXED = [
    "--no-qt-privacy-ask",
    "--no-qt-system-tray",
    "--no-qt-fs-controller",
    "--qt-start-minimized",
    "--ignore-config",
    "--fullscreen",
    "--qt-fullscreen-screennumber=0",
]


def entries(cache_dir):
    """Cache folder contents: name -> (size, mtime_ns)."""
    found = {}
    for name in os.listdir(cache_dir):
        st = os.stat(os.path.join(cache_dir, name))
        found[name] = (st.st_size, st.st_mtime_ns)
    return found


def is_jpeg(path):
    """Decodes the whole file; ImageMagick turns a truncated JPEG's warning into an error here."""
    with open(path, "rb") as f:
        head = f.read(3)
    return decodes([path]) and head == b"\xff\xd8\xff"


def toolbar_items(shot, width):
    """Left and right ends of the dark shapes along the toolbar: the last two
    are the settings action's text and the play action's icon."""
    return blobs(gray_columns(shot, 0, 4, width, 26))


class Scenario:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="reeldeck-e2e-")
        self.home = os.path.join(self.tmp, "home")
        self.videos = os.path.join(self.home, "Videos")
        self.cache = os.path.join(self.home, ".video_thumb_cache")
        self.conf = os.path.join(self.home, ".config", "REELDECK", "REELDECK.conf")
        self.bin = os.path.join(self.tmp, "bin")
        self.log = os.path.join(self.tmp, "calls.log")
        self.fake_vlc = os.path.join(self.tmp, "player", "vlc")
        self.shots = args.screenshots or os.path.join(self.tmp, "shots")
        for folder in (self.videos, os.path.join(self.videos, "sub"), self.bin, os.path.dirname(self.fake_vlc),
                       self.shots):
            os.makedirs(folder, exist_ok=True)
        self.clips = [os.path.join(self.videos, name) for name in ("a clip.mp4", "b.mkv", "c.avi", "d.MOV")]
        patterns = ["testsrc2", "smptebars", "rgbtestsrc", "testsrc"]
        for path, pattern in zip(self.clips, patterns):
            make_clip(path, pattern)
        make_clip(os.path.join(self.videos, "sub", "inner.mp4"), "testsrc2")
        with open(os.path.join(self.videos, "notes.txt"), "w") as f:
            f.write("not a video\n")
        write_recorder(os.path.join(self.bin, "pkill"), "pkill", self.log)
        write_recorder(self.fake_vlc, "vlc", self.log)
        self.env = {"PATH": self.bin + os.pathsep + os.environ.get("PATH", ""), "VLCPATH": self.fake_vlc}

    def step(self, text):
        print(f"-- {text}", flush=True)

    def start(self, xserver):
        return App(self.args.binary, xserver, self.home, self.env)

    def run(self):
        xserver = XServer()
        try:
            self.baseline_run(xserver)
            self.first_run(xserver)
            self.second_run(xserver)
        finally:
            xserver.stop()

    def baseline_run(self, xserver):
        """A run where no thumbnail can be made: the program alone, without its
        OpenCV module beside it, and no search command to find ffmpeg. Its first
        cell must not pass for a thumbnail, or the later checks prove nothing."""
        self.step("baseline: without any frame grabber the first cell shows no thumbnail")
        lone = os.path.join(self.tmp, "lone")
        os.makedirs(lone, exist_ok=True)
        shutil.copy2(self.args.binary, lone)
        home = os.path.join(self.tmp, "baseline-home")
        shutil.copytree(self.videos, os.path.join(home, "Videos"))
        app = App(os.path.join(lone, os.path.basename(self.args.binary)), xserver, home,
                  {"PATH": os.path.join(self.tmp, "no-programs"), "VLCPATH": self.fake_vlc})
        try:
            shot = os.path.join(self.shots, "baseline.png")
            # Every request fails at once; give the grid time to show the results.
            time.sleep(3)
            box = first_cell(app, app.screenshot(shot))
            check(box is None, f"a thumbnail-like box {box} in a run that cannot make thumbnails")
            check(os.listdir(os.path.join(home, ".video_thumb_cache")) == [], "the baseline run wrote cache entries")
            check(app.close_like_window_manager() == 0, "the baseline run did not end with status 0")
        finally:
            app.kill()

    def first_run(self, xserver):
        self.step("first start: window title and size")
        app = self.start(xserver)
        try:
            x, y, w, h = app.geometry()
            check((w, h) == (1400, 900), f"window is {w}x{h}, not 1400x900")

            self.step("every clip of the root folder gets its cache entry, named by path|mtime|size")
            expected = {cache_key(p): p for p in self.clips}
            wait_for("all cache entries", lambda: set(expected) <= set(os.listdir(self.cache)), 60)
            for name, video in expected.items():
                check(is_jpeg(os.path.join(self.cache, name)), f"entry of {video} is not a whole JPEG")
            check(not [n for n in os.listdir(self.cache) if n.startswith("tmp_")], "temporary files left over")

            self.step("the first grid cell shows a thumbnail, not the file-type icon")
            shot = os.path.join(self.shots, "first-run.png")
            box = wait_for("a thumbnail in the first grid cell",
                           lambda: first_cell(app, app.screenshot(shot)), 20, interval=0.5)
            check(box[2] >= 200 and box[3] >= 100, f"the thumbnail in the first cell is only {box[2]}x{box[3]}")

            self.step("a double-click on it ends players, then starts VLC with nine arguments")
            cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
            app.click(cx, cy, double=True)
            calls = wait_for("the fake VLC to be started", lambda: [c for c in read_calls(self.log) if c[0] == "vlc"]
                             and read_calls(self.log), 15)
            check([c[0] for c in calls] == ["pkill", "vlc"], f"calls were {calls}")
            check(calls[0][1] == ["vlc"], f"pkill got {calls[0][1]}")
            check(calls[1][1] == NINE_ARGS_FIXED + [self.clips[0]], f"VLC got {calls[1][1]}")

            self.step("settings: a new width typed and saved reaches the settings file")
            before = open(self.conf).read() if os.path.exists(self.conf) else ""
            items = toolbar_items(app.screenshot(shot), w)
            check(len(items) >= 3, f"toolbar items not found: {items}")
            settings_x = (items[-2][0] + items[-2][1]) // 2
            app.click(settings_x, 16)
            dialog = wait_for("the settings dialog", lambda: find_window_named(xserver, "REELDECK 設定"), 15)
            # Keys go through XTEST to the focused window, as typed ones do.
            app.xdotool("windowfocus", "--sync", str(dialog.id))
            time.sleep(0.5)
            # The folder field has the focus; the browse button and then the width follow.
            app.xdotool("key", "--delay", "150", "Tab", "Tab", "ctrl+a")
            app.xdotool("type", "--delay", "150", "320")
            time.sleep(0.3)
            app.xdotool("key", "Return")
            wait_for("the settings file to change",
                     lambda: os.path.exists(self.conf) and open(self.conf).read() != before, 15)
            text = open(self.conf).read()
            check("thumb_width=320" in text, f"settings file says:\n{text}")
            check(f"root_path={self.videos}" in text, f"settings file says:\n{text}")

            self.step("closing the window the way a window manager does ends the program with status 0")
            status = app.close_like_window_manager()
            check(status == 0, f"exit status {status}: {app.output()}")
        finally:
            app.kill()

    def second_run(self, xserver):
        self.step("second start: thumbnails from the disk cache, no new entry written")
        before = entries(self.cache)
        app = self.start(xserver)
        try:
            shot = os.path.join(self.shots, "second-run.png")
            box = wait_for("a thumbnail in the first grid cell",
                           lambda: first_cell(app, app.screenshot(shot)), 20, interval=0.5)
            # Saved width 320 at the default height: the thumbnail keeps 16:9 within 320x144.
            check(box[2] >= 240, f"the thumbnail is {box[2]}x{box[3]} after the width was raised to 320")
            time.sleep(2)
            check(entries(self.cache) == before, "the cache changed on a start that had every entry")
            app.close_like_window_manager()
        finally:
            app.kill()


def install_check(args):
    """Installs into a temporary prefix and shows that the installed program
    finds its decoding worker there, and the worker its frame-grabbing module
    (the libav one where it was built, else OpenCV's): with no ffmpeg
    reachable, an entry can only come from a module, which stores it already
    scaled to 256x144. The window itself maps no module."""
    tmp = tempfile.mkdtemp(prefix="reeldeck-install-")
    try:
        prefix = os.path.join(tmp, "prefix")
        run(["cmake", "--install", args.install_check, "--prefix", prefix], stdout=subprocess.DEVNULL)
        binary = os.path.join(prefix, "bin", "reeldeck")
        check(os.access(binary, os.X_OK), "no installed bin/reeldeck")
        desktop = os.path.join(prefix, "share", "applications", "reeldeck.desktop")
        icon = os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps", "reeldeck.svg")
        check(os.path.isfile(desktop) and os.path.isfile(icon), "desktop entry or icon not installed")
        if shutil.which("desktop-file-validate"):
            run(["desktop-file-validate", desktop])
        modules = {os.path.join(d, f) for d, _, files in os.walk(prefix) for f in files if f.startswith("reeldeck_")}
        check(modules, "no frame-grabbing module was installed")
        names = {os.path.basename(m) for m in modules}
        want = "libav" if "reeldeck_avgrab.so" in names else "opencv"
        # bin/reeldeck is the launcher; the program lives beside its modules.
        folders = {os.path.dirname(m) for m in modules}
        check(len(folders) == 1, f"the modules are installed in more than one folder: {sorted(folders)}")
        program = os.path.join(folders.pop(), "reeldeck")
        check(os.access(program, os.X_OK), f"the program is not installed beside its modules at {program}")
        worker = os.path.join(os.path.dirname(program), "reeldeck_worker")
        check(os.access(worker, os.X_OK), f"the decoding worker is not installed beside the program at {worker}")
        with open(binary, "rb") as f:
            check(f.readline() == b"#!/bin/sh\n", "the installed bin/reeldeck is not the launcher")
        # The manual page names the files where this install put them; roff escapes each "-".
        with gzip.open(os.path.join(prefix, "share", "man", "man1", "reeldeck.1.gz"), "rt") as f:
            page = f.read()
        for path in (binary, program):
            roff = path.replace("-", "\\-")
            check(f"\n.I {roff}\n" in page, f"the manual page's FILES do not name {path}")

        home = os.path.join(tmp, "home")
        os.makedirs(os.path.join(home, "Videos"))
        clip = os.path.join(home, "Videos", "clip.mp4")
        make_clip(clip, "testsrc2")
        env = {"HOME": home, "PATH": os.path.join(tmp, "no-programs"), "QT_QPA_PLATFORM": "offscreen",
               "LANG": "C.UTF-8"}
        proc = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            entry = os.path.join(home, ".video_thumb_cache", cache_key(clip))
            wait_for("the installed program's cache entry", lambda: os.path.exists(entry), 30)
            size = subprocess.run(["identify", "-format", "%wx%h", entry], check=True,
                                  stdout=subprocess.PIPE).stdout.decode()
            check(size == "256x144", f"the entry is {size}, not a module's 256x144 thumbnail")
            mapped = mapped_modules(proc.pid)
            check(mapped == [], f"the installed program loaded {mapped} into its window's process")
            workers = [pid for pid in child_pids(proc.pid) if os.path.basename(os.readlink(f"/proc/{pid}/exe"))
                       == "reeldeck_worker"]
            check(workers, "the installed program runs no decoding worker")
            for pid in workers:
                check(mapped_modules(pid) == [want], f"its worker loaded {mapped_modules(pid)}, not the {want} module")
        finally:
            proc.kill()
            proc.wait()
        print(f"-- the installed launcher runs the program, whose worker loads the {want} module beside it")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("binary", nargs="?", help="the reeldeck executable to drive")
    parser.add_argument("--screenshots", help="folder for the screenshots taken on the way")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--install-check", metavar="BUILD_DIR",
                        help="instead: install the build into a temporary prefix and run the installed program")
    args = parser.parse_args()
    if args.install_check:
        try:
            install_check(args)
        except (Failure, subprocess.CalledProcessError) as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
        return 0
    if not args.binary:
        parser.error("the reeldeck executable is needed")
    args.binary = os.path.abspath(args.binary)
    return run_scenario(Scenario(args), "all end-to-end checks passed", keep=args.keep)


if __name__ == "__main__":
    sys.exit(main())
