#!/usr/bin/python3
"""On GNOME's compositor with two monitors of different sizes, a double-click
in the real program plays the clip in the real VLC full screen on the
1920x1080 monitor, whether that monitor is the primary one or not.

mutter runs headless, as a Wayland display server with Xwayland and virtual
monitors, in a D-Bus session of its own; each layout (positions and the
primary monitor) is set through mutter's display configuration interface.
The program starts as in a GNOME Wayland session (WAYLAND_DISPLAY, the
Xwayland DISPLAY, XDG_SESSION_TYPE=wayland), with no QT_QPA_PLATFORM; VLC 3
runs through Xwayland. VLC's full-screen window must cover exactly the
1920x1080 monitor, as Xwayland places it.

Where mutter cannot run (not installed, no Xwayland, no GObject bindings for
Python, or it fails to start here), the test says why and skips (status 77).
"""

import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from driver_support import Failure, check, make_clip, read_calls, running, wait_for, write_recorder  # noqa: E402
from vlc_driver import REAL_VLC, end_group, recorded_env, recorded_pids, vlc_windows, write_player  # noqa: E402
from x_driver import App, first_cell  # noqa: E402

SKIP = 77
FHD = (1920, 1080)

# Per mutter run, its virtual monitors; per layout, each monitor's size,
# position and whether it is the primary one.
RUNS = [
    ([(1280, 1024), FHD], [
        ("1920x1080 primary at 0,0, 1280x1024 right of it", [(FHD, 0, 0, True), ((1280, 1024), 1920, 0, False)]),
        ("1920x1080 right of a primary 1280x1024", [((1280, 1024), 0, 0, True), (FHD, 1280, 0, False)]),
        ("1920x1080 primary, right of a 1280x1024", [((1280, 1024), 0, 0, False), (FHD, 1280, 0, True)]),
    ]),
    ([(2560, 1440), FHD], [
        ("1920x1080 primary, right of a 2560x1440", [((2560, 1440), 0, 0, False), (FHD, 2560, 0, True)]),
        ("1920x1080 left of a primary 2560x1440", [(FHD, 0, 0, False), ((2560, 1440), 1920, 0, True)]),
    ]),
]


class Skip(Exception):
    pass


def inside(rect, area):
    x, y, w, h = rect
    ax, ay, aw, ah = area
    return ax <= x and ay <= y and x + w <= ax + aw and y + h <= ay + ah


class Mutter:
    """One headless mutter with Xwayland, its D-Bus session and virtual monitors."""

    def __init__(self, tmp, monitors):
        try:
            from gi.repository import Gio, GLib
        except ImportError as e:
            raise Skip(f"no GObject bindings for Python ({e}): install python3-gi")
        self.Gio, self.GLib = Gio, GLib
        for program in ("mutter", "Xwayland", "dbus-run-session"):
            if not shutil.which(program):
                raise Skip(f"{program} is not installed")
        self.runtime = tempfile.mkdtemp(prefix="runtime-", dir=tmp)
        os.chmod(self.runtime, 0o700)
        env_file = os.path.join(tmp, "mutter.env")
        self.log_path = os.path.join(tmp, "mutter.log")
        args = ["dbus-run-session", "--", "mutter", "--wayland", "--headless", "--sm-disable",
                "--wayland-display", f"reeldeck-test-{os.getpid()}"]
        for w, h in monitors:
            args += ["--virtual-monitor", f"{w}x{h}"]
        # The session's environment, as mutter hands it to the programs it starts.
        args += ["--", "sh", "-c", f'env > "$0.part" && mv "$0.part" "$0" && exec sleep 100000', env_file]
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "QT_")) and k not in ("DISPLAY", "XAUTHORITY")}
        env["XDG_RUNTIME_DIR"] = self.runtime
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                         start_new_session=True)
        deadline = time.monotonic() + 30
        while not os.path.exists(env_file):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise Skip(f"mutter --headless did not start here: {self.log_tail()}")
            time.sleep(0.1)
        self.env = dict(line.split("=", 1) for line in open(env_file).read().splitlines() if "=" in line)
        if not self.env.get("DISPLAY"):
            self.stop()
            raise Skip(f"mutter started without Xwayland: {self.log_tail()}")
        self.name = self.env["DISPLAY"]
        # A copy of Xwayland's cookie that VLC, run as nobody under root, may read.
        self.xauthority = os.path.join(tmp, "xauthority")
        shutil.copyfile(self.env["XAUTHORITY"], self.xauthority)
        os.chmod(self.xauthority, 0o644)
        os.environ["XAUTHORITY"] = self.xauthority  # for Xlib, xdotool and import here
        from Xlib import display
        self.display = display.Display(self.name)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def log_tail(self):
        with open(self.log_path, "rb") as f:
            lines = f.read().decode(errors="replace").splitlines()
        return " | ".join(lines[-6:])

    def display_config(self, method, args=None):
        reply = self.bus.call_sync("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                                   "org.gnome.Mutter.DisplayConfig", method, args, None,
                                   self.Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack() if reply else None

    def arrange(self, layout):
        """Applies the layout for this session, then waits until Xwayland shows it."""
        serial, monitors, _, _ = self.display_config("GetCurrentState")
        by_size = {}
        for (connector, *_), modes, _ in monitors:
            mode = next(m for m in modes if m[6].get("is-current"))
            by_size[(mode[1], mode[2])] = (connector, mode[0])
        logical = []
        for size, x, y, primary in layout:
            connector, mode = by_size[size]
            logical.append((x, y, 1.0, 0, primary, [(connector, mode, {})]))
        self.display_config("ApplyMonitorsConfig", self.GLib.Variant(
            "(uua(iiduba(ssa{sv}))a{sv})", (serial, 1, logical, {})))
        want = sorted((x, y, w, h, primary) for (w, h), x, y, primary in layout)
        wait_for("Xwayland to show the layout", lambda: self.x_monitors() == want, 15, interval=0.2)

    def x_monitors(self):
        reply = self.display.screen().root.xrandr_get_monitors(is_active=True)
        return sorted((m.x, m.y, m.width_in_pixels, m.height_in_pixels, bool(m.primary)) for m in reply.monitors)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


class Scenario:
    def __init__(self, binary):
        self.binary = binary
        self.tmp = tempfile.mkdtemp(prefix="reeldeck-mutter-")
        os.chmod(self.tmp, 0o755)  # VLC may run as nobody: it must reach the clip
        self.clip_folder = os.path.join(self.tmp, "clips")
        os.makedirs(self.clip_folder)
        self.clip = os.path.join(self.clip_folder, "clip.mp4")
        make_clip(self.clip, "testsrc2", seconds=30)
        os.chmod(self.clip, 0o644)
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        self.log = os.path.join(self.tmp, "calls.log")
        write_recorder(os.path.join(self.bin, "pkill"), "pkill", self.log)
        self.results = []

    def run(self):
        check(os.access(REAL_VLC, os.X_OK), f"no VLC at {REAL_VLC}: scripts/install-deps.sh installs it")
        for number, (monitors, layouts) in enumerate(RUNS):
            folder = os.path.join(self.tmp, f"mutter-{number}")
            os.makedirs(folder)
            session = Mutter(folder, monitors)
            try:
                for name, layout in layouts:
                    print(f"-- {name}", flush=True)
                    session.arrange(layout)
                    self.play(session, name, layout)
            finally:
                session.stop()

    def play(self, session, name, layout):
        case = os.path.join(self.tmp, "case-" + str(len(self.results)))
        home = os.path.join(case, "home")
        os.makedirs(os.path.join(home, "Videos"))
        shutil.copy2(self.clip, os.path.join(home, "Videos"))
        vlc_home = os.path.join(case, "vlc-home")
        runtime = os.path.join(case, "vlc-runtime")
        os.makedirs(vlc_home)
        os.makedirs(runtime, mode=0o700)
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for folder in (case, vlc_home, runtime):
                os.chown(folder, nobody.pw_uid, nobody.pw_gid)
        pid_log = os.path.join(case, "vlc.pids")
        player = os.path.join(case, "vlc")
        write_player(player, vlc_home, runtime, pid_log, case, {"XAUTHORITY": session.xauthority})
        # As in a GNOME Wayland session, and no platform chosen by the user.
        env = {"PATH": self.bin + os.pathsep + os.environ.get("PATH", ""), "VLCPATH": player,
               "WAYLAND_DISPLAY": session.env["WAYLAND_DISPLAY"], "XAUTHORITY": session.xauthority,
               "XDG_RUNTIME_DIR": session.runtime, "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "GNOME",
               "DBUS_SESSION_BUS_ADDRESS": session.env["DBUS_SESSION_BUS_ADDRESS"]}
        app = None
        try:
            try:
                app = App(self.binary, session, home, env, qt_platform=None)
            except Failure as failure:
                raise Failure(f"the program's window is not on Xwayland's display {session.name}, so it does not "
                              f"number the screens as VLC does ({failure})")
            shot = os.path.join(case, "grid.png")
            box = wait_for("a thumbnail in the first grid cell", lambda: first_cell(app, app.screenshot(shot)), 30,
                           interval=0.5)
            app.click(box[0] + box[2] // 2, box[1] + box[3] // 2, double=True)
            pid = wait_for("VLC to be started", lambda: recorded_pids(pid_log), 15)[0]
            check(("pkill", ["vlc"]) in read_calls(self.log), f"players were not ended first: {read_calls(self.log)}")
            vlc_env = recorded_env(pid_log)
            check("QT_QPA_PLATFORM" not in vlc_env,
                  f"VLC got QT_QPA_PLATFORM={vlc_env.get('QT_QPA_PLATFORM')!r}, which the user had not set")

            _, x, y, _ = next(m for m in layout if m[0] == FHD)
            want = (x, y, *FHD)
            full_screen = wait_for(
                f"VLC full screen on the 1920x1080 monitor at {x},{y}",
                lambda: running(pid) and [w for w in vlc_windows(session, pid) if w[2] == want], 20)
            # VLC may still add windows after the first shows.
            time.sleep(1)
            elsewhere = [w for w in vlc_windows(session, pid) if not inside(w[2], want)]
            print(f"   VLC's window: {full_screen[0][2][2]}x{full_screen[0][2][3]} at {x},{y}", flush=True)
            check(not elsewhere, f"VLC also has windows off the 1920x1080 monitor: {elsewhere}")
            self.results.append(name)
            end_group(pid, signal.SIGTERM)
            check(app.close_like_window_manager() == 0, f"the program failed: {app.output()}")
        finally:
            for pid in recorded_pids(pid_log):
                end_group(pid, signal.SIGKILL)
            if app:
                app.kill()


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} REELDECK_BINARY", file=sys.stderr)
        return 2
    scenario = Scenario(os.path.abspath(sys.argv[1]))
    try:
        scenario.run()
    except Skip as reason:
        print(f"SKIP: {reason}")
        return SKIP
    except (Failure, subprocess.CalledProcessError) as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(scenario.tmp, ignore_errors=True)
    print(f"VLC played full screen on the 1920x1080 monitor in all {len(scenario.results)} layouts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
