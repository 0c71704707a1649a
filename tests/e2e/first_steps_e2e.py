#!/usr/bin/python3
"""What a new user meets first, in the real program under Xvfb with real X
input: the window on a screen smaller than it, under a window manager; a
root that names no folder; the wheel over the grid; the toolbar's commands
from the keyboard.

    tests/e2e/first_steps_e2e.py build/bin/reeldeck [--screenshots DIR] [--keep]
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from driver_support import (check, make_clip, read_calls, run, run_scenario, wait_for,  # noqa: E402
                            write_recorder)
from x_driver import App, XServer, colourful_box, find_window_named, gray_columns  # noqa: E402
from Xlib.protocol import rq  # noqa: E402

WANTED = (1400, 900)
ROW = 184  # the grid's rows at the default thumbnail size
SETTINGS_TITLE = "REELDECK 設定"

# Openbox places a new window on the monitor under the pointer.
OPENBOX_BY_POINTER = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <placement><policy>Smart</policy><center>yes</center><monitor>Mouse</monitor></placement>
</openbox_config>
"""


class SetMonitor(rq.Request):
    """RandR 1.5 SetMonitor, with the monitor's fields spelled out: the
    python3-xlib of Debian 12 cannot encode its own version of it."""
    _request = rq.Struct(
        rq.Card8("opcode"), rq.Opcode(43), rq.RequestLength(), rq.Window("window"),
        rq.Card32("name"), rq.Bool("primary"), rq.Bool("automatic"), rq.LengthOf("outputs", 2),
        rq.Int16("x"), rq.Int16("y"), rq.Card16("width"), rq.Card16("height"),
        rq.Card32("width_mm"), rq.Card32("height_mm"), rq.List("outputs", rq.Card32Obj))


def split_into_monitors(xserver, monitors):
    """Makes the X screen's one output show as the monitors (x, y, w, h), the
    first primary and holding the output, as two monitors side by side do."""
    d = xserver.display
    root = d.screen().root
    outputs = list(root.xrandr_get_screen_resources().outputs)
    for number, (x, y, w, h) in enumerate(monitors):
        SetMonitor(display=d.display, opcode=d.display.get_extension_major("RANDR"), window=root,
                   name=d.intern_atom(f"MONITOR-{number}"), primary=number == 0, automatic=0,
                   x=x, y=y, width=w, height=h, width_mm=w * 254 // 960, height_mm=h * 254 // 960,
                   outputs=outputs if number == 0 else [])
    d.sync()
    found = sorted((m.x, m.y, m.width_in_pixels, m.height_in_pixels)
                   for m in root.xrandr_get_monitors(is_active=True).monitors)
    check(found == sorted(monitors), f"the X server shows the monitors {found}, not {monitors}")


def start_openbox(xserver, config=None):
    manager = subprocess.Popen(["openbox", "--sm-disable", *(["--config-file", config] if config else [])],
                               env={**os.environ, "DISPLAY": xserver.name}, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    atom = xserver.display.intern_atom("_NET_SUPPORTING_WM_CHECK")
    root = xserver.display.screen().root
    wait_for("openbox", lambda: root.get_full_property(atom, 0), 15)
    return manager


def shut_down(xserver, manager, app):
    """Ends what a case started, the X server last; app and manager may be None."""
    if app:
        app.kill()
    if manager:
        os.killpg(manager.pid, signal.SIGKILL)
        manager.wait()
    xserver.stop()


def frame_of(app):
    """The window's frame (x, y, w, h) in root coordinates, and its client
    size, once the window manager has framed it."""
    extents = app.window.get_full_property(app.x.display.intern_atom("_NET_FRAME_EXTENTS"), 0)
    if not extents or len(extents.value) != 4:
        return None
    left, right, top, bottom = extents.value
    x, y, w, h = app.geometry()
    return (x - left, y - top, w + left + right, h + top + bottom), (w, h)


def settled_frame(app):
    """The frame once two looks half a second apart agree."""
    def same_twice():
        first = frame_of(app)
        time.sleep(0.5)
        return first if first and first == frame_of(app) else None
    return wait_for("the window's frame to settle", same_twice, 20, interval=0.2)


def inside(frame, area):
    x, y, w, h = frame
    ax, ay, aw, ah = area
    return ax <= x and ay <= y and x + w <= ax + aw and y + h <= ay + ah


def dark_columns(png, box):
    """How many columns of box hold a dark pixel: text, icons, pictures."""
    x, y, w, h = box
    return sum(gray_columns(png, x, y, w, h))


class Scenario:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="reeldeck-first-steps-")
        self.shots = args.screenshots or os.path.join(self.tmp, "shots")
        self.bin = os.path.join(self.tmp, "bin")
        self.log = os.path.join(self.tmp, "calls.log")
        self.fake_vlc = os.path.join(self.tmp, "player", "vlc")
        for folder in (self.shots, self.bin, os.path.dirname(self.fake_vlc)):
            os.makedirs(folder, exist_ok=True)
        write_recorder(os.path.join(self.bin, "pkill"), "pkill", self.log)
        write_recorder(self.fake_vlc, "vlc", self.log)
        self.env = {"PATH": self.bin + os.pathsep + os.environ.get("PATH", ""), "VLCPATH": self.fake_vlc}
        self.clip = os.path.join(self.tmp, "clip.mp4")
        make_clip(self.clip, "testsrc2", seconds=4)

    def step(self, text):
        print(f"-- {text}", flush=True)

    def home(self, name, videos=None):
        """A fresh HOME; its ~/Videos made from videos (name -> source or None for an empty file)."""
        home = os.path.join(self.tmp, name)
        os.makedirs(home)
        if videos is not None:
            folder = os.path.join(home, "Videos")
            os.makedirs(folder)
            for video, source in videos.items():
                if source:
                    os.link(source, os.path.join(folder, video))
                else:
                    open(os.path.join(folder, video), "wb").close()
        return home

    def run(self):
        self.window_fit()
        self.root_naming_no_folder()
        self.wheel_notch()
        self.commands_by_keyboard()

    # ---- the window on a small screen ----

    def fit_case(self, name, screen, monitors, placement, pointer, expect):
        xserver = XServer(*screen)
        manager, app = None, None
        try:
            if monitors:
                split_into_monitors(xserver, monitors)
            manager = start_openbox(xserver, placement)
            run(["xdotool", "mousemove", *map(str, pointer)], env={**os.environ, "DISPLAY": xserver.name})
            app = App(self.args.binary, xserver, self.home(f"home-fit-{name}"), self.env)
            frame, client = settled_frame(app)
            print(f"   frame {frame}, client {client[0]}x{client[1]}", flush=True)
            app.screenshot(os.path.join(self.shots, f"fit-{name}.png"))
            expect(frame, client)
            check(app.close_like_window_manager() == 0, "the program did not end with status 0")
        finally:
            shut_down(xserver, manager, app)

    def window_fit(self):
        self.step("openbox, one 1280x800 screen: the window's frame fills the screen, no more")

        def fills_small_screen(frame, client):
            check(frame == (0, 0, 1280, 800), f"the frame is {frame}, not the whole 1280x800 screen")
        self.fit_case("1280x800", (1280, 800), None, None, (640, 400), fills_small_screen)

        left, right = (0, 0, 1280, 1024), (1280, 0, 1920, 1080)
        self.step("openbox, 1280x1024 beside 1920x1080: on the first, as wide as it and 900 high")

        def within_left(frame, client):
            check(inside(frame, left), f"the frame {frame} is not inside the 1280x1024 monitor {left}")
            check(frame[2] == 1280, f"the frame is {frame[2]} px wide, not as wide as the 1280 px monitor")
            check(client[1] == WANTED[1], f"the window is {client[1]} px high, not {WANTED[1]}: the monitor holds that")
        self.fit_case("two-monitors", (3200, 1080), [left, right], None, (100, 500), within_left)

        self.step("openbox placing by the pointer, pointer on the 1920x1080 monitor: 1400x900 there")
        placement = os.path.join(self.tmp, "openbox-by-pointer.xml")
        with open(placement, "w") as f:
            f.write(OPENBOX_BY_POINTER)

        def whole_on_right(frame, client):
            check(inside(frame, right), f"the frame {frame} is not inside the 1920x1080 monitor {right}")
            check(client == WANTED, f"the window is {client[0]}x{client[1]} on a monitor that holds 1400x900")
        self.fit_case("by-pointer", (3200, 1080), [left, right], placement, (2200, 500), whole_on_right)

    # ---- a root that names no folder ----

    def panes(self, app, shot):
        """Dark columns in the tree pane and in the grid pane, scroll bars and borders left out."""
        _, _, w, h = app.geometry()
        app.screenshot(shot)
        return dark_columns(shot, (8, 48, 310, h - 90)), dark_columns(shot, (372, 48, w - 390, h - 90))

    def type_root(self, app, text):
        """Into the root field, then Tab, Tab and Space: the 更新 button."""
        app.click(300, 16)
        app.xdotool("key", "--delay", "60", "ctrl+a", "BackSpace")
        app.xdotool("type", "--delay", "20", text)
        app.xdotool("key", "--delay", "150", "Tab", "Tab", "space")

    def root_naming_no_folder(self):
        self.step("first start without ~/Videos, from a working folder with folders and a video in it")
        home = self.home("home-no-videos")
        working = os.path.join(self.tmp, "working")
        for folder in ("Desktop", "Documents", "Music"):
            os.makedirs(os.path.join(working, folder))
        os.link(self.clip, os.path.join(working, "here.mp4"))
        library = os.path.join(self.tmp, "library")
        os.makedirs(os.path.join(library, "season 1"))
        os.link(self.clip, os.path.join(library, "episode.mp4"))

        xserver = XServer()
        manager, app = None, None
        before = os.getcwd()
        try:
            manager = start_openbox(xserver)
            os.chdir(working)
            app = App(self.args.binary, xserver, home, self.env)
            os.chdir(before)
            shot = os.path.join(self.shots, "no-root.png")
            # The listing of a folder shown by mistake would be in by now.
            wait_for("the toolbar drawn", lambda: dark_columns(app.screenshot(shot), (0, 4, 600, 26)) > 50, 20)
            time.sleep(2)
            tree, grid = self.panes(app, shot)
            check((tree, grid) == (0, 0), f"the panes show something: {tree} and {grid} dark columns ({shot})")

            self.step("a folder typed into the root field and 更新: both panes show it")
            self.type_root(app, library)
            shot = os.path.join(self.shots, "root-typed.png")
            wait_for("the folder in both panes", lambda: all(self.panes(app, shot)), 30, interval=0.5)

            self.step("a typo and 更新: both panes empty, the grid keeps nothing of the folder before")
            self.type_root(app, library + "x")
            shot = os.path.join(self.shots, "root-typo.png")
            wait_for("both panes empty", lambda: self.panes(app, shot) == (0, 0), 20, interval=0.5)
            check(app.close_like_window_manager() == 0, "the program did not end with status 0")
        finally:
            os.chdir(before)
            shut_down(xserver, manager, app)

    # ---- the wheel ----

    def wheel_notch(self):
        self.step("one wheel notch over the grid moves it by about a row, never more")
        # Empty files get the black failure picture; one real clip in the
        # third row is the colourful mark whose move is measured.
        videos = {f"v{i:02d}.mp4": (self.clip if i == 7 else None) for i in range(60)}
        home = self.home("home-wheel", videos)
        xserver = XServer()
        app = None
        try:
            app = App(self.args.binary, xserver, home, self.env)
            _, _, w, h = app.geometry()
            shot = os.path.join(self.shots, "wheel-before.png")
            pane = (360, 34, w - 360, h - 34)
            # The pointer on the grid right of its columns, over no item.
            app.xdotool("mousemove", "--window", str(app.window.id), str(w - 40), str(h // 2))
            mark = wait_for("the clip's thumbnail", lambda: colourful_box(app.screenshot(shot), *pane), 60,
                            interval=0.5)
            time.sleep(0.5)
            mark = colourful_box(app.screenshot(shot), *pane)
            app.xdotool("click", "5")
            shot = os.path.join(self.shots, "wheel-after.png")
            wait_for("the grid to scroll", lambda: colourful_box(app.screenshot(shot), *pane) != mark, 15,
                     interval=0.3)
            time.sleep(0.5)
            moved = colourful_box(app.screenshot(shot), *pane)
            check(moved, f"one notch scrolled the clip out of view: more than {mark[1] + mark[3] - pane[1]} px")
            dy = mark[1] - moved[1]
            print(f"   one notch: {dy} px (rows {ROW} px, {h - 34} px in view)", flush=True)
            check(0 < dy <= ROW and dy <= (h - 34) // 3, f"one notch moved the grid {dy} px")
            check(dy >= ROW * 3 // 4, f"one notch moved the grid only {dy} px, not about a row")
            check(app.close_like_window_manager() == 0, "the program did not end with status 0")
        finally:
            shut_down(xserver, None, app)

    # ---- the toolbar's commands from the keyboard ----

    def commands_by_keyboard(self):
        self.step("Ctrl+, opens 設定; Tab from the root field reaches 設定, Space opens it")
        home = self.home("home-keys", {"clip.mp4": self.clip})
        clip = os.path.join(home, "Videos", "clip.mp4")
        xserver = XServer()
        manager, app = None, None
        try:
            manager = start_openbox(xserver)
            app = App(self.args.binary, xserver, home, self.env)
            shot = os.path.join(self.shots, "keys.png")
            box = wait_for("the clip's thumbnail", lambda: colourful_box(app.screenshot(shot), 360, 34, 600, 400),
                           60, interval=0.5)
            app.click(box[0] + box[2] // 2, box[1] + box[3] // 2)
            app.xdotool("key", "ctrl+comma")
            self.dismiss_settings(xserver, app)

            app.click(300, 16)
            app.xdotool("key", "--delay", "150", "Tab", "Tab", "Tab", "space")
            self.dismiss_settings(xserver, app)

            self.step("Enter on a selected video does nothing; Ctrl+Return plays it")
            app.click(box[0] + box[2] // 2, box[1] + box[3] // 2)
            time.sleep(0.3)
            app.xdotool("key", "--delay", "300", "Return", "ctrl+Return")
            calls = wait_for("the fake VLC", lambda: [c for c in read_calls(self.log) if c[0] == "vlc"], 15)
            # Keys are handled in turn: had Enter played, its player would be in first.
            time.sleep(0.5)
            calls = read_calls(self.log)
            check([c[0] for c in calls] == ["pkill", "vlc"], f"calls were {calls}")
            check(calls[1][1][-1] == clip, f"VLC got {calls[1][1]}")
            check(app.close_like_window_manager() == 0, "the program did not end with status 0")
        finally:
            shut_down(xserver, manager, app)

    def dismiss_settings(self, xserver, app):
        dialog = wait_for("the settings dialog", lambda: find_window_named(xserver, SETTINGS_TITLE), 15)
        app.xdotool("windowfocus", "--sync", str(dialog.id))
        app.xdotool("key", "Escape")
        wait_for("the settings dialog to close", lambda: not find_window_named(xserver, SETTINGS_TITLE), 15)
        app.xdotool("windowfocus", "--sync", str(app.window.id))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary", help="the reeldeck executable to drive")
    parser.add_argument("--screenshots", help="folder for the screenshots taken on the way")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    return run_scenario(Scenario(args), "first-steps checks passed", keep=args.keep)


if __name__ == "__main__":
    sys.exit(main())
