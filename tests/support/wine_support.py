"""What the Wine drivers share: Wine's programs and names, a prefix of a
run's own, the program as a Windows process under Xvfb, the recording
vlc.exe and the double-click that must end the running one with taskkill
and start VLC with the nine arguments.

Debian's python3 and its standard library only.
"""

import os
import shutil
import struct
import subprocess
import time

from driver_support import Failure, check, read_calls, run, wait_for
from x_driver import App

WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
WINESERVER = os.path.join(os.path.dirname(WINE), "wineserver")
VLC_INSTALL = r"C:\Program Files\VideoLAN\VLC\vlc.exe"
# Two X screens joined by Xinerama, which Wine shows as two monitors: the
# player belongs on the second, the 1920x1080 one.
SCREENS = [(1280, 1024), (1920, 1080)]
FHD_SCREEN = 1
XSERVER_ARGS = ["+xinerama", "-extension", "RANDR"]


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


def wine_env(prefix):
    """The environment of Wine programs in prefix, without Qt's variables
    (Wine would drop them anyway) and without a player named by VLCPATH."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "WINEQT_"))}
    env.pop("VLCPATH", None)
    env.pop("WINEPATH", None)
    env["WINEPREFIX"] = prefix
    return env


def make_prefix(prefix):
    """A new prefix as scripts/test-windows.sh makes one: no crash dialog,
    the profile's folders its own rather than links to the Unix HOME."""
    env = wine_env(prefix)
    run([WINE, "wineboot", "--init"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run([WINE, "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0",
         "/f"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run([WINESERVER, "-w"], env=env)
    users = os.path.join(prefix, "drive_c", "users")
    for user in os.listdir(users):
        for name in os.listdir(os.path.join(users, user)):
            path = os.path.join(users, user, name)
            if os.path.islink(path):
                os.remove(path)
                os.mkdir(path)


def profile_of(prefix):
    """(user name, Unix path of the profile) of the prefix's one user."""
    users = os.path.join(prefix, "drive_c", "users")
    names = [n for n in os.listdir(users) if n != "Public"]
    check(len(names) == 1, f"not one user profile in the prefix: {names}")
    return names[0], os.path.join(users, names[0])


class WineApp(App):
    """The program under Wine, started by command (the .exe and its
    arguments) in the Unix folder cwd; the rest of App (finding the window by its title,
    clicks, screenshots, closing) works on Wine's X windows as on any."""

    def __init__(self, command, xserver, env, log_path, cwd=None, window_timeout=60):
        self.x = xserver
        self.log_path = log_path
        with open(self.log_path, "ab") as output:
            self.proc = subprocess.Popen([WINE, *command], env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=output,
                                         stderr=output)
        self.window = self.wait_for_window(window_timeout)


class Players:
    """The recording vlc.exe in VLC's install folder of the prefix, and a
    copy elsewhere that plays already when the clip is double-clicked."""

    def __init__(self, prefix, fakes, tmp):
        self.log = os.path.join(tmp, "calls.log")
        self.vlc = os.path.join(prefix, "drive_c", "Program Files", "VideoLAN", "VLC", "vlc.exe")
        self.playing_exe = os.path.join(tmp, "playing", "vlc.exe")
        for player in (self.vlc, self.playing_exe):
            os.makedirs(os.path.dirname(player), exist_ok=True)
            shutil.copy(os.path.join(fakes, "fake_recorder.exe"), player)
        self.env = {"REELDECK_FAKE_LOG": windows_path(self.log), "REELDECK_FAKE_STAY_MS": "60000"}
        self.playing = None

    def start_playing(self, env):
        self.playing = subprocess.Popen([WINE, self.playing_exe, "already-playing"], env={**env, **self.env},
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_for("the running vlc.exe to record itself",
                 lambda: [c for c in read_calls(self.log) if c[1][1:] == ["already-playing"]], 20)

    def double_click_plays(self, app, box, clip):
        """A double-click in box ends the running vlc.exe, then starts VLC
        once with the nine arguments for clip (its Windows path)."""
        app.click(box[0] + box[2] // 2, box[1] + box[3] // 2, double=True)
        calls = wait_for("VLC to be started", lambda: [c for c in read_calls(self.log) if c[0] == VLC_INSTALL], 20)
        try:
            self.playing.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("the vlc.exe that was running was not ended")
        nine = [VLC_INSTALL, "--no-qt-privacy-ask", "--no-qt-system-tray", "--no-qt-fs-controller",
                "--qt-start-minimized", "--ignore-config", "--fullscreen",
                f"--qt-fullscreen-screennumber={FHD_SCREEN}", clip]
        check(calls[0][1] == nine, f"VLC got {calls[0][1]}")
        time.sleep(1)
        check(len([c for c in read_calls(self.log) if c[0] == VLC_INSTALL]) == 1, "VLC was started more than once")

    def stop(self):
        if self.playing and self.playing.poll() is None:
            self.playing.kill()


def plays_and_closes(app, players, env, box, clip, step=lambda text: None):
    """With vlc.exe already playing, a double-click in box of the running
    program app ends it and starts VLC with the nine arguments for clip
    (its Windows path); then closing the window the way a window manager
    does ends the program with status 0. step tells each part."""
    step("a double-click ends the running vlc.exe with taskkill, then starts VLC with nine arguments")
    players.start_playing(env)
    players.double_click_plays(app, box, clip)
    step("closing the window the way a window manager does ends the program with status 0")
    status = app.close_like_window_manager()
    check(status == 0, f"exit status {status}: {app.output()}")


def end_session(app, players, xserver, env):
    """After a run under Wine: the program (app, if started) and the players
    killed, whatever a fake left running in env's prefix ended with the
    desktop made for the display, then the display stopped."""
    if app:
        app.kill()
    players.stop()
    subprocess.run([WINESERVER, "-k"], env=env)
    xserver.stop()
