#!/usr/bin/python3
"""The installed package as a user meets it: the command of the installed
desktop entry, started as a desktop starts it (an ordinary user, a plain
environment without VLCPATH or QT_QPA_PLATFORM), under Xvfb with a window
manager on each of its two X screens, 1280x1024 first and 1920x1080 second.

A double-click on a clip must play it in the real VLC found by the launcher,
full screen on the 1920x1080 screen with its picture, nothing of it on the
other screen, and the preferences saved in VLC's configuration must stay as
they were.

Run by scripts/deb-check.sh, as root: the program runs as nobody in a PID
namespace of its own, so the real pkill that every playback runs sees no
process outside it and no player of this machine is ended.
"""

import os
import pwd
import shlex
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from driver_support import Failure, check, make_clip, run_scenario, running, wait_for  # noqa: E402
from vlc_driver import PREFERENCE, REAL_VLC, VLCRC, vlc_windows  # noqa: E402
from x_driver import App, XServer, first_cell  # noqa: E402

DESKTOP_ENTRY = "/usr/share/applications/reeldeck.desktop"
SCREENS = [(1280, 1024), (1920, 1080)]
FHD_SCREEN = 1


def desktop_command(path):
    """The Exec command of the entry's [Desktop Entry] group, without field codes."""
    group = None
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line.startswith("["):
            group = line
        elif group == "[Desktop Entry]" and line.startswith("Exec="):
            return [word for word in shlex.split(line[len("Exec="):]) if not (len(word) == 2 and word[0] == "%")]
    raise Failure(f"{path} has no Exec line")


def proc_file(pid, name):
    with open(f"/proc/{pid}/{name}", "rb") as f:
        return [field.decode(errors="replace") for field in f.read().split(b"\0") if field]


def start_window_managers(xserver):
    """openbox on each X screen, each managing the screen it is started on."""
    managers = []
    for number in range(len(SCREENS)):
        managers.append(subprocess.Popen(["openbox", "--sm-disable"], env={**os.environ, "DISPLAY": f"{xserver.name}.{number}"},
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         start_new_session=True))
    check_atom = xserver.display.intern_atom("_NET_SUPPORTING_WM_CHECK")
    for number in range(len(SCREENS)):
        root = xserver.display.screen(number).root
        wait_for(f"a window manager on screen {number}", lambda: root.get_full_property(check_atom, 0), 15)
    return managers


class Scenario:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="reeldeck-desktop-")
        os.chmod(self.tmp, 0o755)
        self.user = pwd.getpwnam("nobody")
        self.home = os.path.join(self.tmp, "home")
        self.vlcrc = os.path.join(self.home, ".config", "vlc", "vlcrc")
        runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(os.path.join(self.home, "Videos"))
        os.makedirs(os.path.dirname(self.vlcrc))
        os.makedirs(runtime, mode=0o700)
        # Long enough to be still playing at every check: at its end VLC leaves full screen.
        self.clip = os.path.join(self.home, "Videos", "clip.mp4")
        make_clip(self.clip, "testsrc2", seconds=30)
        with open(self.vlcrc, "w") as f:
            f.write(VLCRC)
        for folder, _, files in os.walk(self.tmp):
            for name in [folder] + [os.path.join(folder, n) for n in files]:
                os.chown(name, self.user.pw_uid, self.user.pw_gid)
        os.chown(self.tmp, 0, 0)

        # What a desktop does with the entry: runs its command for the user.
        q = shlex.quote
        self.start = os.path.join(self.tmp, "start-from-desktop")
        command = desktop_command(DESKTOP_ENTRY)
        with open(self.start, "w") as f:
            f.write("#!/bin/sh\n")
            f.write("exec unshare --pid --fork --kill-child --mount-proc -- "
                    f"setpriv --reuid={self.user.pw_uid} --regid={self.user.pw_gid} --clear-groups -- "
                    f'env -i HOME={q(self.home)} USER=nobody LOGNAME=nobody SHELL=/bin/sh '
                    'PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="$DISPLAY" LANG=ja_JP.UTF-8 '
                    f"XDG_RUNTIME_DIR={q(runtime)} "
                    # No session bus or sound server of this machine: one could
                    # be started for VLC and outlive the test.
                    f"DBUS_SESSION_BUS_ADDRESS={q('unix:path=' + os.path.join(self.tmp, 'no-bus'))} "
                    f"PULSE_SERVER={q('unix:' + os.path.join(self.tmp, 'no-sound'))} "
                    + " ".join(q(word) for word in command) + "\n")
        os.chmod(self.start, 0o755)
        print(f"-- the desktop entry's command: {' '.join(command)}, run as nobody", flush=True)

    def run(self):
        check(os.geteuid() == 0, "needs root, to run the program as another user in a PID namespace of its own")
        check(os.access(REAL_VLC, os.X_OK), f"no VLC at {REAL_VLC}: scripts/install-deps.sh installs it")
        xserver = XServer(screens=SCREENS)
        managers, app, vlc = [], None, None
        try:
            managers = start_window_managers(xserver)
            app = App(self.start, xserver, self.home, {"PATH": os.environ.get("PATH", "")},
                      log_path=os.path.join(self.tmp, "program.log"), qt_platform=None)
            vlc = self.play(app, xserver)
            print("-- the program still closes with status 0", flush=True)
            check(app.close_like_window_manager() == 0, f"the program failed: {app.output()}")
        finally:
            if vlc and running(vlc):
                os.kill(vlc, signal.SIGKILL)
            if app:
                app.kill()
            for manager in managers:
                os.killpg(manager.pid, signal.SIGKILL)
                manager.wait()
            xserver.stop()

    def play(self, app, xserver):
        print("-- a double-click on the clip's thumbnail starts the real VLC", flush=True)
        shot = os.path.join(self.tmp, "grid.png")
        box = wait_for("a thumbnail in the first grid cell", lambda: first_cell(app, app.screenshot(shot)), 30,
                       interval=0.5)
        app.click(box[0] + box[2] // 2, box[1] + box[3] // 2, double=True)
        found = wait_for("a VLC window", lambda: vlc_windows(xserver), 20)
        pid = found[0][3]
        check(proc_file(pid, "cmdline")[:1] == [REAL_VLC], f"the player is {proc_file(pid, 'cmdline')[:1]}")
        env = dict(entry.split("=", 1) for entry in proc_file(pid, "environ") if "=" in entry)
        check(env.get("VLCPATH") == REAL_VLC, f"the launcher set VLCPATH to {env.get('VLCPATH')!r}")
        check("QT_QPA_PLATFORM" not in env, f"VLC got QT_QPA_PLATFORM={env.get('QT_QPA_PLATFORM')!r}")
        check(env.get("DISPLAY") == f"{xserver.name}.{FHD_SCREEN}", f"VLC runs on display {env.get('DISPLAY')!r}")

        print(f"-- VLC plays full screen on X screen {FHD_SCREEN} (1920x1080), nothing of it on screen 0", flush=True)
        full = (0, 0, *SCREENS[FHD_SCREEN])
        wait_for("VLC full screen", lambda: running(pid) and [w for w in vlc_windows(xserver, pid)
                                                              if w[0] == FHD_SCREEN and w[1] and w[2] == full], 20)
        # VLC may still add windows after the first shows.
        time.sleep(2)
        windows = vlc_windows(xserver, pid)
        check(running(pid), "VLC ended by itself")
        check([w for w in windows if w[1] and w[2] == full], f"VLC left full screen: {windows}")
        check([w for w in windows if not w[1] and w[2][2:] == full[2:]], f"VLC's picture is not full screen: {windows}")
        check(not [w for w in windows if w[0] != FHD_SCREEN], f"VLC has windows off screen {FHD_SCREEN}: {windows}")

        print("-- VLC, ended, has left its saved preferences alone", flush=True)
        os.kill(pid, signal.SIGTERM)
        wait_for("VLC to end after SIGTERM", lambda: not running(pid), 10)
        text = open(self.vlcrc).read()
        check(text == VLCRC, f"VLC rewrote its vlcrc; it now has {len(text)} characters"
              + ("" if PREFERENCE in text else f", without {PREFERENCE}"))
        return pid


def main():
    if not os.path.exists(DESKTOP_ENTRY):
        print(f"FAIL: {DESKTOP_ENTRY} is not installed", file=sys.stderr)
        return 1
    return run_scenario(Scenario(), "-- the desktop entry's command played the clip in VLC, full screen on the 1920x1080 screen")


if __name__ == "__main__":
    sys.exit(main())
