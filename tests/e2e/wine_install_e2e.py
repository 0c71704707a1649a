#!/usr/bin/python3
"""Installs the program with its Windows installer into a Wine prefix of
its own and drives the installed copy, on the windows platform in a
private Xvfb, with real X input.

An older version (the same build packed as version 0.9, with a file the
newer one lacks) is installed first, silently, then the installer under
test over it. There is no ffmpeg.exe anywhere in the prefix, so the
thumbnails of the H.264, HEVC and rotated phone clips in the profile's
Videos can only come from the bundled module, run by the decoding worker
(the window's own process maps no decoder DLL); each must be the host
ffmpeg's frame at 3 s, and closing the program must end its workers. The program is started as its Start-menu shortcut
starts it; a double-click must end a running vlc.exe with taskkill and
start the recording one at "C:\\Program Files\\VideoLAN\\VLC\\vlc.exe" with
the nine arguments. Then a silent uninstall must take the program's
folder, the shortcut and the uninstall entry, and leave the user's
thumbnail cache and settings.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from driver_support import Failure, check, run, run_scenario, wait_for  # noqa: E402
from wine_support import (SCREENS, WINE, WINESERVER, XSERVER_ARGS, Players, WineApp, end_session,  # noqa: E402
                          make_prefix, plays_and_closes, profile_of, wine_env)
from x_driver import XServer, colourful_box  # noqa: E402

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
INSTALLED = r"C:\Program Files\REELDECK"
PROGRAM = INSTALLED + r"\reeldeck.exe"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\REELDECK"
SETTINGS_KEY = r"HKCU\Software\REELDECK"
OLD_VERSION = "0.9"
OLD_ONLY = "only-in-0.9.txt"


def changing_clip(path, codec):
    """5 s whose colours turn 60 degrees a second, so that a frame a second off is far from the right one."""
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=320x180:rate=25:duration=5,hue=H=n*2.4:s=1.5", "-pix_fmt", "yuv420p", *codec, path])


def rgb(command):
    return subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout


def host_frame(clip, second, size):
    """The host ffmpeg's frame at second (display rotation applied), scaled to size, as RGB bytes."""
    return rgb(["ffmpeg", "-nostdin", "-ss", str(second), "-i", clip, "-frames:v", "1", "-vf",
                f"scale={size[0]}:{size[1]}:flags=area", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"])


def mean_difference(a, b):
    check(len(a) == len(b) and a, f"pictures of {len(a)} and {len(b)} bytes")
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


def processes_of(prefix, program):
    """The pids of this prefix's Wine processes whose command line starts with the Windows program, and the
    files each maps."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().split(b"\0")[0].decode("utf-8", "replace")
            with open(f"/proc/{pid}/environ", "rb") as f:
                ours = f"WINEPREFIX={prefix}".encode() in f.read().split(b"\0")
            if not ours or command.lower() != program.lower():
                continue
            with open(f"/proc/{pid}/maps") as f:
                found[pid] = {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}
        except OSError:
            continue
    return found


def maps_decoder(mapped):
    return any(os.path.basename(path).lower().startswith(("reeldeck_avgrab", "avcodec-")) for path in mapped)


def read_shortcut(path):
    """(target, working folder, arguments) of a .lnk file: its LinkInfo's
    LocalBasePath and its StringData, by the Shell Link format."""
    with open(path, "rb") as f:
        data = f.read()
    check(len(data) > 76 and data[:4] == b"\x4c\0\0\0", f"{path} is not a shell link")
    flags = int.from_bytes(data[20:24], "little")
    at = 76
    if flags & 0x1:  # HasLinkTargetIDList
        at += 2 + int.from_bytes(data[at:at + 2], "little")
    check(flags & 0x2, "the shortcut has no LinkInfo")
    info_size = int.from_bytes(data[at:at + 4], "little")
    base = at + int.from_bytes(data[at + 16:at + 20], "little")
    target = data[base:data.index(b"\0", base)].decode("latin-1")
    at += info_size
    strings = {}
    unicode = flags & 0x80
    for flag, name in ((0x4, "name"), (0x8, "relative"), (0x10, "folder"), (0x20, "arguments"), (0x40, "icon")):
        if flags & flag:
            count = int.from_bytes(data[at:at + 2], "little")
            width = 2 if unicode else 1
            raw = data[at + 2:at + 2 + count * width]
            # Wine counts the terminating NUL too, Windows does not.
            strings[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            at += 2 + count * width
    return target, strings.get("folder", ""), strings.get("arguments", "")


class Scenario:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="reeldeck-wine-install-")
        self.prefix = os.path.join(self.tmp, "prefix")
        self.env = wine_env(self.prefix)
        self.drive_c = os.path.join(self.prefix, "drive_c")
        self.installed = os.path.join(self.drive_c, "Program Files", "REELDECK")
        self.shortcut = os.path.join(self.drive_c, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                                     "REELDECK.lnk")

    def step(self, text):
        print(f"-- {text}", flush=True)

    def wine(self, *command, env=None, check_status=True):
        result = subprocess.run([WINE, *command], env=env or self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if check_status and result.returncode != 0:
            raise Failure(f"{' '.join(command)} ended with {result.returncode}: {result.stdout.decode(errors='replace')}")
        return result

    def registry(self, key):
        """The values of a key as reg query lists them, or None when there is no key."""
        result = self.wine("reg", "query", key, check_status=False)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.decode(errors="replace").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) == 3 else ""
        return values

    def install(self, installer):
        # /S runs without a window; the installer ends when it has done.
        self.wine(installer, "/S")
        run([WINESERVER, "-w"], env=self.env)

    def run(self):
        self.step("a new prefix, with no ffmpeg.exe anywhere in it")
        make_prefix(self.prefix)
        self.user, self.profile = profile_of(self.prefix)
        found = [os.path.join(d, n) for d, _, names in os.walk(self.drive_c) for n in names
                 if n.lower() == "ffmpeg.exe"]
        check(not found, f"ffmpeg.exe in the prefix: {found}")

        self.step(f"the older version {OLD_VERSION}, with a file of its own, installs silently")
        extra = os.path.join(self.tmp, OLD_ONLY)
        with open(extra, "w") as f:
            f.write("a file the newer version no longer has\n")
        old_installer = os.path.join(self.tmp, f"reeldeck-{OLD_VERSION}-setup.exe")
        run([os.path.join(SOURCE, "scripts", "windows-installer.sh"), "--build", self.args.build, "--version",
             OLD_VERSION, "--output", old_installer, "--extra", extra, "--fast"], stdout=subprocess.DEVNULL)
        self.install(old_installer)
        check(os.path.isfile(os.path.join(self.installed, OLD_ONLY)), f"{OLD_ONLY} was not installed")
        check((self.registry(UNINSTALL_KEY) or {}).get("DisplayVersion") == OLD_VERSION,
              f"the uninstall entry after the older install: {self.registry(UNINSTALL_KEY)}")

        self.step("the installer under test installs silently over it")
        self.install(self.args.installer)
        self.check_installed()

        self.clips_and_players()
        self.step("the program, started as its shortcut starts it, shows the module's thumbnails and plays")
        self.use_program()

        self.step("a silent uninstall takes the folder, the shortcut and the entry, and leaves the user's data")
        self.uninstall()

    def check_installed(self):
        check(not os.path.exists(os.path.join(self.installed, OLD_ONLY)),
              f"{OLD_ONLY} of the older version is still installed")
        staged = os.path.join(self.tmp, "staged")
        run(["cmake", "--install", self.args.build, "--prefix", staged], stdout=subprocess.DEVNULL)
        want = sorted(os.path.relpath(os.path.join(d, n), staged) for d, _, names in os.walk(staged) for n in names)
        have = sorted(os.path.relpath(os.path.join(d, n), self.installed)
                      for d, _, names in os.walk(self.installed) for n in names)
        check(have == sorted(want + ["uninstall.exe"]),
              f"installed and built differ: only installed {sorted(set(have) - set(want) - {'uninstall.exe'})}, "
              f"only built {sorted(set(want) - set(have))}")
        for name in ("LICENSE.txt", "licenses/ffmpeg/COPYING.LGPLv2.1", "licenses/ffmpeg/SOURCE.txt",
                     "licenses/dav1d/COPYING", "licenses/dav1d/PATENTS", "licenses/qt/LGPL-3",
                     "licenses/qt/SOURCE.txt", "licenses/mingw-runtime/gcc-debian-copyright",
                     "licenses/mingw-runtime/mingw-w64-debian-copyright"):
            check(name in have, f"{name} is not installed")

        entry = self.registry(UNINSTALL_KEY) or {}
        version = self.args.version
        expected = {"DisplayName": "REELDECK", "DisplayVersion": version, "Publisher": "REELDECK maintainers",
                    "UninstallString": f'"{INSTALLED}\\uninstall.exe"',
                    "QuietUninstallString": f'"{INSTALLED}\\uninstall.exe" /S', "InstallLocation": INSTALLED}
        for name, value in expected.items():
            check(entry.get(name) == value, f"the uninstall entry's {name} is {entry.get(name)!r}, not {value!r}")
        size_kb = int(entry.get("EstimatedSize", "0"), 0)
        on_disk = sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(self.installed)
                      for n in names) // 1024
        check(0.8 * on_disk <= size_kb <= 1.25 * on_disk, f"EstimatedSize {size_kb} KB for {on_disk} KB installed")

        check(os.path.isfile(self.shortcut), "no Start-menu shortcut REELDECK")
        self.link = read_shortcut(self.shortcut)
        check(self.link[0].lower() == PROGRAM.lower() and self.link[1].lower() == INSTALLED.lower(),
              f"the shortcut starts {self.link[0]} in {self.link[1]}")

    def clips_and_players(self):
        self.videos = os.path.join(self.profile, "Videos")
        self.cache = os.path.join(self.profile, ".video_thumb_cache")
        self.clips = {"a h264.mp4": (["-c:v", "libx264", "-preset", "veryfast"], None),
                      "b hevc.mp4": (["-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none"],
                                     None),
                      "c phone.mp4": (["-c:v", "libx264", "-preset", "veryfast"], 90)}
        for name, (codec, degrees) in self.clips.items():
            path = os.path.join(self.videos, name)
            if degrees is None:
                changing_clip(path, codec)
            else:
                # A phone held upright: the picture stored sideways, with its rotation in the file.
                upright = os.path.join(self.tmp, "upright.mp4")
                changing_clip(upright, codec)
                run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", upright, "-c", "copy",
                     "-metadata:s:v:0", f"rotate={degrees}", path])
        self.players = Players(self.prefix, self.args.fakes, self.tmp)

    def use_program(self):
        xserver = XServer(screens=SCREENS, extra_args=XSERVER_ARGS)
        app = None
        try:
            env = {**self.env, **self.players.env, "DISPLAY": xserver.name}
            # What the shortcut says: its program, in its folder, with its arguments.
            target, folder, arguments = self.link
            check(not arguments, f"the shortcut passes {arguments!r}")
            cwd = os.path.join(self.drive_c, *folder.split("\\")[1:])
            app = WineApp([target], xserver, env, os.path.join(self.tmp, "program-output.log"), cwd=cwd)
            self.thumbnails(app)
            workers = processes_of(self.prefix, INSTALLED + r"\reeldeck_worker.exe")
            windows = processes_of(self.prefix, PROGRAM)
            check(workers and all(maps_decoder(mapped) for mapped in workers.values()),
                  f"no decoding worker with the module loaded: {sorted(workers)}")
            check(len(windows) == 1 and not any(maps_decoder(mapped) for mapped in windows.values()),
                  "the window's own process has a decoder DLL mapped")
            plays_and_closes(app, self.players, env, self.box, f"C:\\users\\{self.user}\\Videos\\a h264.mp4")
            # Their jobs end them as the program's handles to them close.
            wait_for("the workers to end with the program",
                     lambda: not processes_of(self.prefix, INSTALLED + r"\reeldeck_worker.exe"), 10)
        finally:
            end_session(app, self.players, xserver, self.env)

    def thumbnails(self, app):
        entries = {}
        for name in self.clips:
            st = os.stat(os.path.join(self.videos, name))
            key = f"C:\\users\\{self.user}\\Videos\\{name}|{int(st.st_mtime)}|{st.st_size}"
            entries[name] = os.path.join(self.cache, hashlib.sha1(key.encode()).hexdigest() + ".jpg")
        wait_for("a cache entry for every clip", lambda: all(os.path.isfile(e) for e in entries.values()), 60)
        for name, entry in entries.items():
            size = tuple(int(v) for v in rgb(["identify", "-format", "%w %h", entry]).split())
            shown = rgb(["convert", entry, "-depth", "8", "rgb:-"])
            clip = os.path.join(self.videos, name)
            right = mean_difference(shown, host_frame(clip, 3.0, size))
            wrong = mean_difference(shown, host_frame(clip, 2.0, size))
            print(f"   {name}: {size[0]}x{size[1]}, difference to the frame at 3 s {right:.2f}, at 2 s {wrong:.2f}")
            # Scaled by another scaler than the program's, and through JPEG:
            # not the same bytes, but far nearer than the frame a second before.
            check(right < 10 and wrong > 3 * right and wrong > 15,
                  f"the thumbnail of {name} is not the host ffmpeg's frame at 3 s ({right:.2f}; at 2 s {wrong:.2f})")
            if self.clips[name][1] in (90, 270):
                check(size[1] > size[0], f"the rotated clip's thumbnail is {size[0]}x{size[1]}")
        shot = os.path.join(self.tmp, "grid.png")
        self.box = wait_for("the first thumbnail in the grid",
                            lambda: colourful_box(app.screenshot(shot), 360, 34, 330, 230), 20, interval=0.5)

    def uninstall(self):
        run([WINE, "reg", "add", SETTINGS_KEY, "/v", "kept", "/t", "REG_SZ", "/d", "yes", "/f"], env=self.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cached = sorted(os.listdir(self.cache))
        quiet = (self.registry(UNINSTALL_KEY) or {}).get("QuietUninstallString", "")
        check(quiet.endswith(" /S"), f"QuietUninstallString {quiet!r}")
        # The uninstaller copies itself away and runs from there: wait for every process of the prefix.
        self.wine(quiet[:-len(" /S")].strip('"'), "/S")
        run([WINESERVER, "-w"], env=self.env)
        try:
            wait_for(f"{INSTALLED} to go", lambda: not os.path.exists(self.installed), 30)
        except Failure:
            raise Failure(f"{INSTALLED} is still there: {os.listdir(self.installed)}") from None
        check(not os.path.exists(self.shortcut), "the Start-menu shortcut is still there")
        check(self.registry(UNINSTALL_KEY) is None, "the uninstall entry is still there")
        check(os.path.isdir(self.cache) and sorted(os.listdir(self.cache)) == cached,
              "the thumbnail cache did not stay as it was")
        check((self.registry(SETTINGS_KEY) or {}).get("kept") == "yes", "the settings did not stay")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("installer", help="reeldeck-<version>-setup.exe")
    parser.add_argument("--build", required=True, help="the Windows build the installer was made of")
    parser.add_argument("--version", required=True, help="the version the installer must register")
    parser.add_argument("--fakes", required=True, help="the folder of fake_recorder.exe")
    parser.add_argument("--keep", action="store_true", help="keep the prefix and the logs")
    args = parser.parse_args()
    args.installer = os.path.abspath(args.installer)
    args.build = os.path.abspath(args.build)
    for tool in ("ffmpeg", "identify", "convert", "xdotool", "makensis"):
        if shutil.which(tool) is None:
            print(f"FAIL: {tool} is not installed", file=sys.stderr)
            return 1
    scenario = Scenario(args)
    if args.keep:
        print(f"kept in {scenario.tmp}")
    return run_scenario(scenario, "installed, used and uninstalled under Wine", keep=args.keep)


if __name__ == "__main__":
    sys.exit(main())
