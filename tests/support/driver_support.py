"""What the Python drivers of the real program share: failures, waiting,
running helper programs, recording fakes, fixture clips and the cache entry
names, and the temporary HOME the program runs in. The X parts are in
x_driver.

Debian's python3 and its standard library only.
"""

import hashlib
import json
import math
import os
import re
import shutil
import subprocess
import sys
import time


# A temporary file in the cache, as the program names it.
TEMPORARY = re.compile(r"^tmp_[0-9]+\.jpg$")


class Failure(Exception):
    pass


class Timeout(Failure):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, predicate, timeout, interval=0.1):
    """predicate's first true value, polled every interval seconds; Timeout after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def running(pid):
    """Alive and not a zombie: an ended child waits for its parent or init to reap it."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def children_of(pid):
    """The process ids whose parent is pid, now."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[1] == str(pid):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def run(args, **kwargs):
    return subprocess.run(args, check=True, stdin=subprocess.DEVNULL, **kwargs)


def make_clip(path, pattern, seconds=5, size="320x180"):
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         f"{pattern}=size={size}:rate=25:duration={seconds}", "-pix_fmt", "yuv420p", path])


def cache_key(path):
    """The cache entry name the program must use, computed independently."""
    st = os.stat(path)
    text = f"{path}|{math.trunc(st.st_mtime)}|{st.st_size}"
    return hashlib.sha1(text.encode("utf-8", "surrogatepass")).hexdigest() + ".jpg"


def mapped_modules(pid):
    """The program's frame-grabbing modules mapped into the process pid
    ("libav", "opencv"), from /proc: which of them makes the thumbnails."""
    names = {"reeldeck_avgrab.so": "libav", "reeldeck_cvgrab.so": "opencv"}
    with open(f"/proc/{pid}/maps") as maps:
        return sorted({names[os.path.basename(line.split()[-1])] for line in maps
                       if len(line.split()) >= 6 and os.path.basename(line.split()[-1]) in names})


def child_pids(pid):
    """The processes pid has started and not yet lost, from /proc."""
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return sorted(set(found))


def decodes(paths):
    """ImageMagick decodes them all, a truncated scan counting as an error."""
    if not paths:
        return True
    return subprocess.run(["convert", "-regard-warnings", *paths, "null:"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def write_recorder(path, name, log):
    """A fake program that appends its name and NUL-separated arguments to log."""
    with open(path, "w") as f:
        f.write("#!/bin/sh\n")
        f.write(f"printf '%s\\0' CALL {name} \"$#\" \"$@\" >> '{log}'\n")
    os.chmod(path, 0o755)


def read_calls(log):
    if not os.path.exists(log):
        return []
    fields = open(log, "rb").read().split(b"\0")
    calls, i = [], 0
    while i + 2 < len(fields) and fields[i] == b"CALL":
        count = int(fields[i + 2])
        calls.append((os.fsdecode(fields[i + 1]), [os.fsdecode(a) for a in fields[i + 3:i + 3 + count]]))
        i += 3 + count
    return calls


def offscreen_platform(window, folder):
    """QT_QPA_PLATFORM for the offscreen platform with one screen that holds a
    window of the size window ("WxH"), its frame included: the program keeps
    its window within its screen, and Qt's own offscreen screen is 800x800.
    The layout is written into folder."""
    width, height = (int(n) for n in window.split("x"))
    layout = os.path.join(folder, f"screen-{window}.json")
    with open(layout, "w") as f:
        json.dump({"screens": [{"name": "large", "x": 0, "y": 0, "width": width + 64, "height": height + 64}]}, f)
    return "offscreen:configfile=" + layout


def plain_env(**more):
    """This environment without the XDG and Qt settings and a player named
    by VLCPATH, in a UTF-8 locale; then more."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "QT_"))}
    env.pop("VLCPATH", None)
    env.update({"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
    env.update(more)
    return env


def program_env(home, platform, path_first=None, **more):
    """The program's environment: plain_env() with HOME and QT_QPA_PLATFORM,
    the folder path_first ahead of the search path, then more."""
    env = plain_env(HOME=home, QT_QPA_PLATFORM=platform)
    if path_first:
        env["PATH"] = path_first + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    env.update(more)
    return env


def program_argument(usage, tools=("ffmpeg", "convert")):
    """The program a driver is given, its one argument, once the tools the
    driver runs are installed; exits with 2 and usage, or 1, otherwise."""
    if len(sys.argv) != 2:
        print(usage, file=sys.stderr)
        sys.exit(2)
    for tool in tools:
        if shutil.which(tool) is None:
            print(f"FAIL: {tool} is not installed", file=sys.stderr)
            sys.exit(1)
    return os.path.abspath(sys.argv[1])


def run_scenario(scenario, passed, keep=False):
    """scenario.run(), then its folder scenario.tmp removed unless keep: the
    exit status, 0 with passed printed or 1 with the failure."""
    try:
        scenario.run()
    except (Failure, subprocess.CalledProcessError) as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        if not keep:
            shutil.rmtree(scenario.tmp, ignore_errors=True)
    print(passed)
    return 0


class Home:
    """A temporary HOME whose settings open the grid on folder at a thumbnail size."""

    def __init__(self, base, name, folder, size=(64, 36)):
        self.path = os.path.join(base, name)
        self.folder = folder
        os.makedirs(os.path.join(self.path, ".config", "REELDECK"))
        self.set_thumbnail_size(size)
        self.cache = os.path.join(self.path, ".video_thumb_cache")

    def set_thumbnail_size(self, size):
        with open(os.path.join(self.path, ".config", "REELDECK", "REELDECK.conf"), "w") as f:
            f.write(f"[General]\nroot_path={self.folder}\nthumb_width={size[0]}\nthumb_height={size[1]}\n")

    def names(self):
        """Everything in the cache folder."""
        return set(os.listdir(self.cache)) if os.path.isdir(self.cache) else set()

    def temporaries(self):
        return sorted(n for n in self.names() if TEMPORARY.match(n))

    def entries(self):
        return {n for n in self.names() if not TEMPORARY.match(n)}
