#!/usr/bin/python3
"""Drives the Windows build of the program under Wine, on the windows
platform in a private Xvfb, with real X input.

The Wine prefix is the one scripts/test-windows.sh made for the run
(WINEPREFIX). In it the program finds clips in the profile's Videos folder
(its default root), a fake ffmpeg.exe first on the search path that writes a
small JPEG (16x9, one orange) where it is told, and a recording fake vlc.exe
in VLC's install folder. A vlc.exe that is already running when the clip is
double-clicked must be ended by the system's taskkill before the new one
starts with the nine arguments. The X display is two screens joined by
Xinerama, which Wine shows as two monitors: 1280x1024, then 1920x1080, the
one the player belongs on.
"""

import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from driver_support import Failure, check, make_clip, read_calls, run, run_scenario, wait_for  # noqa: E402
from x_driver import App, XServer, colourful_box  # noqa: E402

SCREENS = [(1280, 1024), (1920, 1080)]
FHD_SCREEN = 1
VLC_INSTALL = r"C:\Program Files\VideoLAN\VLC\vlc.exe"
WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
WINESERVER = os.path.join(os.path.dirname(WINE), "wineserver")


def windows_path(path):
    """The name Wine gives a Unix path: drive Z: is the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def pe_subsystem(path):
    """The Windows subsystem an .exe asks for: 2 a windowed program, 3 a console one."""
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0", f"{path} is not a PE file")
    # The optional header follows the 20-byte file header; Subsystem is at 68 in it.
    return struct.unpack_from("<H", data, pe + 24 + 68)[0]


class WineApp(App):
    """The program under Wine; the rest of App (finding the window by its
    title, clicks, screenshots, closing) works on Wine's X windows as on any."""

    def __init__(self, exe, xserver, env, log_path):
        self.x = xserver
        self.log_path = log_path
        with open(self.log_path, "ab") as output:
            self.proc = subprocess.Popen([WINE, exe], env=env, stdin=subprocess.DEVNULL, stdout=output,
                                         stderr=output)
        self.window = self.wait_for_window(60)


class Scenario:
    def __init__(self, args):
        self.args = args
        self.prefix = os.environ.get("WINEPREFIX", "")
        check(self.prefix and os.path.isdir(os.path.join(self.prefix, "drive_c")),
              "WINEPREFIX names no Wine prefix: this runs through make test-windows")
        users = os.path.join(self.prefix, "drive_c", "users")
        names = [n for n in os.listdir(users) if n != "Public"]
        check(len(names) == 1, f"not one user profile in the prefix: {names}")
        self.user = names[0]
        self.profile = os.path.join(users, self.user)
        self.videos = os.path.join(self.profile, "Videos")
        self.cache = os.path.join(self.profile, ".video_thumb_cache")
        self.tmp = tempfile.mkdtemp(prefix="reeldeck-wine-e2e-")
        self.log = os.path.join(self.tmp, "calls.log")
        self.bin = os.path.join(self.tmp, "bin")
        self.vlc = os.path.join(self.prefix, "drive_c", "Program Files", "VideoLAN", "VLC", "vlc.exe")
        self.playing = os.path.join(self.tmp, "playing", "vlc.exe")
        for folder in (self.bin, os.path.dirname(self.vlc), os.path.dirname(self.playing), self.videos):
            os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(args.fakes, "fake_ffmpeg.exe"), os.path.join(self.bin, "ffmpeg.exe"))
        for player in (self.vlc, self.playing):
            shutil.copy(os.path.join(args.fakes, "fake_recorder.exe"), player)
        self.clips = ["a clip.mp4", "b ビデオ.mkv", "c.avi"]
        for name, pattern in zip(self.clips, ["testsrc2", "smptebars", "rgbtestsrc"]):
            make_clip(os.path.join(self.videos, name), pattern, seconds=1)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "WINEQT_"))}
        self.env.update({
            "WINEPATH": windows_path(self.bin),
            "REELDECK_FAKE_LOG": windows_path(self.log),
            "REELDECK_FAKE_STAY_MS": "60000",
        })
        self.env.pop("VLCPATH", None)

    def step(self, text):
        print(f"-- {text}", flush=True)

    def run(self):
        # What the suites before left: their settings, and the desktop they
        # had without a display.
        subprocess.run([WINE, "reg", "delete", r"HKCU\Software\REELDECK", "/f"], env=self.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.cache, ignore_errors=True)
        run([WINESERVER, "-w"], env=self.env)
        # Without RandR, Wine takes its monitors from Xinerama, one for each
        # X screen. (Xvfb puts every screen at the origin, so the two overlap;
        # their order is what counts here.)
        xserver = XServer(screens=SCREENS, extra_args=["+xinerama", "-extension", "RANDR"])
        playing = None
        app = None
        try:
            env = {**self.env, "DISPLAY": xserver.name}
            self.step("the program is a windowed Windows program, not a console one")
            check(pe_subsystem(self.args.program) == 2,
                  f"{os.path.basename(self.args.program)} asks for subsystem {pe_subsystem(self.args.program)}")

            self.step("the window comes up with its title")
            app = WineApp(self.args.program, xserver, env, os.path.join(self.tmp, "program-output.log"))
            self.thumbnails(app)

            self.step("a double-click ends the running vlc.exe with taskkill, then starts VLC with nine arguments")
            playing = subprocess.Popen([WINE, self.playing, "already-playing"], env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for("the running vlc.exe to record itself",
                     lambda: [c for c in read_calls(self.log) if c[1][1:] == ["already-playing"]], 20)
            self.play(app, playing)

            self.step("closing the window the way a window manager does ends the program with status 0")
            status = app.close_like_window_manager()
            check(status == 0, f"exit status {status}: {app.output()}")
        finally:
            if app:
                app.kill()
            if playing and playing.poll() is None:
                playing.kill()
            # Whatever a fake left running in the prefix, and the desktop made
            # for this display; then the prefix as the run found it.
            subprocess.run([WINESERVER, "-k"], env=self.env)
            xserver.stop()
            for path in [self.vlc] + [os.path.join(self.videos, name) for name in self.clips]:
                if os.path.exists(path):
                    os.remove(path)
            shutil.rmtree(self.cache, ignore_errors=True)

    def thumbnails(self, app):
        self.step("every clip of the default root, the profile's Videos, gets its entry through ffmpeg.exe")
        expected = {}
        for name in self.clips:
            unix = os.path.join(self.videos, name)
            st = os.stat(unix)
            native = f"C:\\users\\{self.user}\\Videos\\{name}"
            key = f"{native}|{int(st.st_mtime)}|{st.st_size}"
            expected[hashlib.sha1(key.encode("utf-8")).hexdigest() + ".jpg"] = native
        wait_for("the cache entries", lambda: os.path.isdir(self.cache) and set(expected) <= set(os.listdir(self.cache)),
                 60)
        for entry, video in expected.items():
            size = subprocess.run(["identify", "-format", "%wx%h", os.path.join(self.cache, entry)], check=True,
                                  stdout=subprocess.PIPE).stdout.decode()
            check(size == "16x9", f"the entry of {video} is {size}, not the 16x9 JPEG that ffmpeg.exe wrote")
        check(not [n for n in os.listdir(self.cache) if n.startswith("tmp_")], "temporary files left over")

        temp = re.compile(r"C:\\users\\%s\\\.video_thumb_cache\\tmp_\d+\.jpg" % re.escape(self.user))
        grabs = [c for c in read_calls(self.log) if c[0].lower().endswith("\\ffmpeg.exe")]
        check(sorted(c[1][9] for c in grabs) == sorted(expected.values()), f"ffmpeg.exe was run for {grabs}")
        inputs = ["-y", "-ss", "3.0", "-protocol_whitelist", "file", "-format_whitelist", "mov,mp4,matroska,webm,avi",
                  "-i"]
        for _, argv in grabs:
            check(len(argv) == 15 and argv[1:9] == inputs
                  and argv[10:14] == ["-frames:v", "1", "-q:v", "3"] and temp.fullmatch(argv[14]),
                  f"ffmpeg.exe got {argv}")
        shot = os.path.join(self.tmp, "grid.png")
        self.box = wait_for("an orange thumbnail in the first grid cell",
                            lambda: colourful_box(app.screenshot(shot), 360, 34, 330, 230), 20, interval=0.5)
        check(self.box[2] >= 250 and self.box[3] >= 140, f"the thumbnail in the first cell is {self.box}")
        if self.args.screenshot:
            shutil.copy(shot, self.args.screenshot)

    def play(self, app, playing):
        app.click(self.box[0] + self.box[2] // 2, self.box[1] + self.box[3] // 2, double=True)
        calls = wait_for("VLC to be started", lambda: [c for c in read_calls(self.log)
                                                         if c[0] == VLC_INSTALL], 20)
        try:
            playing.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("the vlc.exe that was running was not ended")
        program, argv = calls[0]
        clip = f"C:\\users\\{self.user}\\Videos\\{self.clips[0]}"
        nine = [VLC_INSTALL, "--no-qt-privacy-ask", "--no-qt-system-tray", "--no-qt-fs-controller",
                "--qt-start-minimized", "--ignore-config", "--fullscreen",
                f"--qt-fullscreen-screennumber={FHD_SCREEN}", clip]
        check(argv == nine, f"VLC got {argv}")
        time.sleep(1)
        check(len(calls) == 1 and len([c for c in read_calls(self.log) if c[0] == VLC_INSTALL]) == 1,
              "VLC was started more than once")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("program", help="reeldeck.exe of the Windows build")
    parser.add_argument("--fakes", required=True, help="the folder of fake_recorder.exe and fake_ffmpeg.exe")
    parser.add_argument("--screenshot", help="keep the grid's screenshot here")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    return run_scenario(Scenario(args), "all end-to-end checks under Wine passed")


if __name__ == "__main__":
    sys.exit(main())
