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
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from driver_support import check, make_clip, read_calls, run, run_scenario, wait_for  # noqa: E402
from wine_support import (SCREENS, WINE, WINESERVER, XSERVER_ARGS, Players, WineApp, end_session,  # noqa: E402
                          pe_subsystem, plays_and_closes, profile_of, windows_path)
from x_driver import XServer, colourful_box  # noqa: E402

# What stays out of the program's copy: the module and its DLLs, so that
# every thumbnail goes to ffmpeg.exe.
MODULE_FILES = re.compile(r"reeldeck_avgrab\.dll|(avcodec|avformat|avutil|swscale)-\d+\.dll", re.I)


class Scenario:
    def __init__(self, args):
        self.args = args
        self.prefix = os.environ.get("WINEPREFIX", "")
        check(self.prefix and os.path.isdir(os.path.join(self.prefix, "drive_c")),
              "WINEPREFIX names no Wine prefix: this runs through make test-windows")
        self.user, self.profile = profile_of(self.prefix)
        self.videos = os.path.join(self.profile, "Videos")
        self.cache = os.path.join(self.profile, ".video_thumb_cache")
        self.tmp = tempfile.mkdtemp(prefix="reeldeck-wine-e2e-")
        self.bin = os.path.join(self.tmp, "bin")
        for folder in (self.bin, self.videos):
            os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(args.fakes, "fake_ffmpeg.exe"), os.path.join(self.bin, "ffmpeg.exe"))
        # The program's folder of the build, less the module.
        self.program_dir = os.path.join(self.tmp, "program")
        shutil.copytree(os.path.dirname(args.program), self.program_dir,
                        ignore=lambda _, names: [n for n in names if MODULE_FILES.fullmatch(n)
                                                 or n.lower().startswith(("tst_", "fake_"))])
        self.program = os.path.join(self.program_dir, os.path.basename(args.program))
        self.players = Players(self.prefix, args.fakes, self.tmp)
        self.log = self.players.log
        self.clips = ["a clip.mp4", "b ビデオ.mkv", "c.avi"]
        for name, pattern in zip(self.clips, ["testsrc2", "smptebars", "rgbtestsrc"]):
            make_clip(os.path.join(self.videos, name), pattern, seconds=1)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "WINEQT_"))}
        self.env.update({"WINEPATH": windows_path(self.bin), **self.players.env})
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
        xserver = XServer(screens=SCREENS, extra_args=XSERVER_ARGS)
        app = None
        try:
            env = {**self.env, "DISPLAY": xserver.name}
            self.step("the program is a windowed Windows program, not a console one")
            check(pe_subsystem(self.program) == 2,
                  f"{os.path.basename(self.program)} asks for subsystem {pe_subsystem(self.program)}")

            self.step("the window comes up with its title")
            app = WineApp([self.program], xserver, env, os.path.join(self.tmp, "program-output.log"))
            self.thumbnails(app)

            plays_and_closes(app, self.players, env, self.box, f"C:\\users\\{self.user}\\Videos\\{self.clips[0]}",
                             self.step)
        finally:
            end_session(app, self.players, xserver, self.env)
            # The prefix as the run found it.
            for path in [self.players.vlc] + [os.path.join(self.videos, name) for name in self.clips]:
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
        check(sorted(c[1][11] for c in grabs) == sorted(expected.values()), f"ffmpeg.exe was run for {grabs}")
        # One decoder thread given to the input, one encoder thread to the output.
        inputs = ["-y", "-ss", "3.0", "-protocol_whitelist", "file", "-format_whitelist", "mov,mp4,matroska,webm,avi",
                  "-threads", "1", "-i"]
        for _, argv in grabs:
            check(len(argv) == 19 and argv[1:11] == inputs
                  and argv[12:18] == ["-frames:v", "1", "-q:v", "3", "-threads", "1"] and temp.fullmatch(argv[18]),
                  f"ffmpeg.exe got {argv}")
        shot = os.path.join(self.tmp, "grid.png")
        self.box = wait_for("an orange thumbnail in the first grid cell",
                            lambda: colourful_box(app.screenshot(shot), 360, 34, 330, 230), 20, interval=0.5)
        check(self.box[2] >= 250 and self.box[3] >= 140, f"the thumbnail in the first cell is {self.box}")
        if self.args.screenshot:
            shutil.copy(shot, self.args.screenshot)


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
