#!/usr/bin/python3
"""A double-click in the real program starts the real VLC, in an Xvfb with two
X screens: 1280x1024 first, 1920x1080 second.

VLC's main window must come up on the second screen, and a preference saved in
VLC's own configuration before the double-click must still be there once VLC
has ended. pkill is a recorder, as in the other end-to-end run, so no player
of this machine is ever ended; the VLC started here is ended by its process id.
"""

import os
import pwd
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X, error as xerror
from Xlib.ext import res

from reeldeck_e2e import App, Failure, XServer, check, first_cell, make_clip, read_calls, wait_for, write_recorder

SCREENS = [(1280, 1024), (1920, 1080)]
FHD_SCREEN = 1
REAL_VLC = "/usr/bin/vlc"
PREFERENCE = "volume-step=7.000000"
VLCRC = f"[core]\n{PREFERENCE}\n"


def write_player(path, vlc_home, runtime_dir, pid_log, tmp):
    """The program's VLCPATH: starts the real VLC in a session of its own,
    recording its pid, with a home of the test's own. VLC refuses to run as
    root, so root hands it to nobody; nothing else differs between the two."""
    drop = []
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        drop = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups", "--"]
    q = shlex.quote
    with open(path, "w") as f:
        f.write("#!/bin/sh\n")
        # No session bus or sound server of this machine: one could be started
        # on VLC's behalf and outlive the test, or a desktop would see a player.
        f.write(f"export HOME={q(vlc_home)} XDG_RUNTIME_DIR={q(runtime_dir)} "
                f"DBUS_SESSION_BUS_ADDRESS={q('unix:path=' + os.path.join(tmp, 'no-bus'))} "
                f"PULSE_SERVER={q('unix:' + os.path.join(tmp, 'no-sound'))}\n")
        # A session of its own, so that ending its group also ends anything VLC started.
        f.write(f"exec setsid sh -c 'echo $$ >> \"$0\"; exec \"$@\"' {q(pid_log)} "
                f"{' '.join(q(a) for a in drop)} {q(REAL_VLC)} \"$@\"\n")
    os.chmod(path, 0o755)


def recorded_pids(pid_log):
    if not os.path.exists(pid_log):
        return []
    return [int(line) for line in open(pid_log).read().split()]


def running(pid):
    """Alive and not a zombie: an ended VLC waits for init to reap it."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def end_group(pid, sig):
    try:
        os.killpg(pid, sig)
    except ProcessLookupError:
        pass


def vlc_windows(xserver, pid):
    """VLC's viewable top-level windows as (screen, WM_CLASS, width, height),
    found by the process that owns them (X-Resource), on every X screen."""
    d = xserver.display
    found = []
    for number in range(d.screen_count()):
        for w in d.screen(number).root.query_tree().children:
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                reply = d.res_query_client_ids([{"client": w.id, "mask": res.LocalClientPIDMask}])
                if pid not in [i.value[0] for i in reply.ids if i.value]:
                    continue
                g = w.get_geometry()
                found.append((number, w.get_wm_class(), g.width, g.height))
            except xerror.XError:
                continue  # gone meanwhile
    return found


def named(windows, screen):
    """Windows that VLC names as its own (class "vlc"), such as its main
    window, the one that it places on the chosen screen."""
    return [w for w in windows if w[0] == screen and w[1] and w[1][0] == "vlc"]


class Scenario:
    def __init__(self, binary):
        self.binary = binary
        self.tmp = tempfile.mkdtemp(prefix="reeldeck-vlc-")
        # VLC runs as nobody under root: it must reach the clip and its own folders.
        os.chmod(self.tmp, 0o755)
        self.home = os.path.join(self.tmp, "home")
        videos = os.path.join(self.home, "Videos")
        self.vlc_home = os.path.join(self.tmp, "vlc-home")
        self.vlcrc = os.path.join(self.vlc_home, ".config", "vlc", "vlcrc")
        runtime_dir = os.path.join(self.tmp, "vlc-runtime")
        bin_dir = os.path.join(self.tmp, "bin")
        self.log = os.path.join(self.tmp, "calls.log")
        self.pid_log = os.path.join(self.tmp, "vlc.pids")
        player = os.path.join(self.tmp, "player", "vlc")
        for folder in (videos, os.path.dirname(self.vlcrc), bin_dir, os.path.dirname(player)):
            os.makedirs(folder, mode=0o755)
        os.makedirs(runtime_dir, mode=0o700)
        # Long enough to be still playing at every check: at its end VLC leaves full screen.
        self.clip = os.path.join(videos, "clip.mp4")
        make_clip(self.clip, "testsrc2", seconds=30)
        os.chmod(self.clip, 0o644)
        with open(self.vlcrc, "w") as f:
            f.write(VLCRC)
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for folder, _, files in os.walk(self.vlc_home):
                for name in [folder] + [os.path.join(folder, n) for n in files]:
                    os.chown(name, nobody.pw_uid, nobody.pw_gid)
            os.chown(runtime_dir, nobody.pw_uid, nobody.pw_gid)
        write_recorder(os.path.join(bin_dir, "pkill"), "pkill", self.log)
        write_player(player, self.vlc_home, runtime_dir, self.pid_log, self.tmp)
        self.env = {"PATH": bin_dir + os.pathsep + os.environ.get("PATH", ""), "VLCPATH": player}

    def step(self, text):
        print(f"-- {text}", flush=True)

    def run(self):
        check(os.access(REAL_VLC, os.X_OK), f"no VLC at {REAL_VLC}: scripts/install-deps.sh installs it")
        xserver = XServer(screens=SCREENS)
        check(xserver.display.has_extension("X-Resource"), "the X server lacks X-Resource: no window owners")
        app = None
        try:
            app = App(self.binary, xserver, self.home, self.env)
            self.play(app, xserver)
            self.step("the program still closes with status 0")
            check(app.close_like_window_manager() == 0, f"the program failed: {app.output()}")
        finally:
            for pid in recorded_pids(self.pid_log):
                end_group(pid, signal.SIGKILL)
            if app:
                app.kill()
            xserver.stop()

    def play(self, app, xserver):
        self.step("a double-click on the clip's thumbnail starts the real VLC")
        shot = os.path.join(self.tmp, "grid.png")
        box = wait_for("a thumbnail in the first grid cell", lambda: first_cell(app, app.screenshot(shot)), 20,
                       interval=0.5)
        app.click(box[0] + box[2] // 2, box[1] + box[3] // 2, double=True)
        pid = wait_for("VLC to be started", lambda: recorded_pids(self.pid_log), 15)[0]
        check(read_calls(self.log) == [("pkill", ["vlc"])],
              f"players were not ended first: {read_calls(self.log)}")

        self.step(f"VLC's main window is on screen {FHD_SCREEN} (1920x1080), none of its named windows on screen 0")
        # Without a window manager VLC cannot make its window full screen, so
        # the screen it is on is checked, not its size.
        wait_for(f"a VLC window on screen {FHD_SCREEN}",
                 lambda: running(pid) and named(vlc_windows(xserver, pid), FHD_SCREEN), 15)
        # VLC may still move its window or add others after the first shows.
        time.sleep(2)
        windows = vlc_windows(xserver, pid)
        check(running(pid), "VLC ended by itself")
        check(named(windows, FHD_SCREEN), f"VLC's window left screen {FHD_SCREEN}: {windows}")
        check(not named(windows, 0), f"VLC has a window on screen 0: {windows}")
        for screen, wm_class, width, height in windows:
            if not wm_class:
                # On separate X screens VLC 3 draws the picture in a window of
                # its own on the display's default screen; said, not judged.
                print(f"-- note: VLC's unnamed {width}x{height} window (its video) is on screen {screen}", flush=True)

        self.step("VLC, ended by its process id, has left its saved preferences alone")
        end_group(pid, signal.SIGTERM)
        try:
            wait_for("VLC to end after SIGTERM", lambda: not running(pid), 10)
        except Failure:
            end_group(pid, signal.SIGKILL)
            raise
        text = open(self.vlcrc).read()
        check(text == VLCRC, f"VLC rewrote {self.vlcrc}; it now has {len(text)} characters"
              + ("" if PREFERENCE in text else f", without {PREFERENCE}"))


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} REELDECK_BINARY", file=sys.stderr)
        return 2
    scenario = Scenario(os.path.abspath(sys.argv[1]))
    try:
        scenario.run()
    except (Failure, subprocess.CalledProcessError) as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(scenario.tmp, ignore_errors=True)
    print("the real VLC checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
