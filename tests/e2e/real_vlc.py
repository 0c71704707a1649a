#!/usr/bin/python3
"""A double-click in the real program starts the real VLC, in an Xvfb with two
X screens: 1280x1024 first, 1920x1080 second.

VLC must be started on the second X screen's display, with its main window
and its picture there and nothing on the first, and a preference saved in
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


def write_player(path, vlc_home, runtime_dir, pid_log, tmp, extra_env=None):
    """The program's VLCPATH: starts the real VLC in a session of its own,
    recording its pid and the environment it was given (beside pid_log), with
    a home of the test's own. VLC refuses to run as root, so root hands it to
    nobody; nothing else differs between the two."""
    drop = []
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        drop = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups", "--"]
    q = shlex.quote
    with open(path, "w") as f:
        f.write("#!/bin/sh\n")
        f.write(f"env > {q(pid_log + '.env')}\n")
        # No session bus or sound server of this machine: one could be started
        # on VLC's behalf and outlive the test, or a desktop would see a player.
        f.write(f"export HOME={q(vlc_home)} XDG_RUNTIME_DIR={q(runtime_dir)} "
                f"DBUS_SESSION_BUS_ADDRESS={q('unix:path=' + os.path.join(tmp, 'no-bus'))} "
                f"PULSE_SERVER={q('unix:' + os.path.join(tmp, 'no-sound'))}"
                + "".join(f" {k}={q(v)}" for k, v in (extra_env or {}).items()) + "\n")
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


def window_pid(d, w):
    """The process that made the window (X-Resource), or None."""
    reply = d.res_query_client_ids([{"client": w.id, "mask": res.LocalClientPIDMask}])
    pids = [i.value[0] for i in reply.ids if i.value]
    return pids[0] if pids else None


def vlc_windows(xserver, pid=None):
    """Viewable windows of the VLC process pid (X-Resource), or with pid None
    those of any VLC (class "vlc"), on every X screen, top-level or inside a
    window manager's frame, as (screen, WM_CLASS, (x, y, width, height)
    relative to the screen, pid)."""
    d = xserver.display
    found = []

    def visit(window, screen, root, depth):
        try:
            children = window.query_tree().children
        except xerror.XError:
            return  # gone meanwhile
        for w in children:
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                owner = window_pid(d, w)
                wm_class = w.get_wm_class()
                if owner == pid if pid is not None else (wm_class and wm_class[0] == "vlc"):
                    g = w.get_geometry()
                    origin = w.translate_coords(root, 0, 0)
                    found.append((screen, wm_class, (-origin.x, -origin.y, g.width, g.height), owner))
            except xerror.XError:
                continue
            # VLC nests its picture five windows deep.
            if depth < 8:
                visit(w, screen, root, depth + 1)

    for number in range(d.screen_count()):
        root = d.screen(number).root
        visit(root, number, root, 0)
    return found


def named(windows, screen):
    """Windows that VLC names as its own (class "vlc"), such as its main
    window, the one that it places on the chosen screen."""
    return [w for w in windows if w[0] == screen and w[1] and w[1][0] == "vlc"]


def recorded_env(pid_log):
    """The environment the program started the player with, as the player's wrapper wrote it."""
    path = pid_log + ".env"
    if not os.path.exists(path):
        return {}
    return dict(line.split("=", 1) for line in open(path).read().splitlines() if "=" in line)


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

        self.step(f"VLC runs on X screen {FHD_SCREEN} (1920x1080) with all its windows, its picture included")
        env = recorded_env(self.pid_log)
        check(env.get("DISPLAY") == f"{xserver.name}.{FHD_SCREEN}",
              f"VLC was started on display {env.get('DISPLAY')!r}, not on X screen {FHD_SCREEN}'s")
        # Without a window manager VLC cannot make its window full screen, so
        # the screen it is on is checked, not its size.
        wait_for(f"a VLC window on screen {FHD_SCREEN}",
                 lambda: running(pid) and named(vlc_windows(xserver, pid), FHD_SCREEN), 15)
        # VLC may still move its window or add others after the first shows:
        # on the program's own display it would draw the picture in a window
        # of its own on screen 0.
        time.sleep(2)
        windows = vlc_windows(xserver, pid)
        check(running(pid), "VLC ended by itself")
        check(named(windows, FHD_SCREEN), f"VLC's window left screen {FHD_SCREEN}: {windows}")
        check(not [w for w in windows if w[0] != FHD_SCREEN], f"VLC has windows off screen {FHD_SCREEN}: {windows}")
        check([w for w in windows if not w[1]], f"VLC shows no picture window on screen {FHD_SCREEN}: {windows}")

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
        # VLC's interface keeps its window geometry and recent files there: VLC's own, said, not judged.
        interface = os.path.join(os.path.dirname(self.vlcrc), "vlc-qt-interface.conf")
        print(f"-- note: VLC {'wrote' if os.path.exists(interface) else 'did not write'} {interface}", flush=True)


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
