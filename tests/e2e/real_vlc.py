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
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from driver_support import (Failure, check, make_clip, read_calls, run_scenario, running, wait_for,  # noqa: E402
                            write_recorder)
from vlc_driver import (PREFERENCE, REAL_VLC, VLCRC, end_group, named, recorded_env, recorded_pids,  # noqa: E402
                        vlc_windows, write_player)
from x_driver import App, XServer, first_cell  # noqa: E402

SCREENS = [(1280, 1024), (1920, 1080)]
FHD_SCREEN = 1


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
    return run_scenario(Scenario(os.path.abspath(sys.argv[1])), "the real VLC checks passed")


if __name__ == "__main__":
    sys.exit(main())
