#!/usr/bin/python3
"""The real program against what a folder and its user can do to the cache.

  - killed with SIGKILL at several moments while it fills the cache for a
    folder of 200 clips, then started again: no entry is ever partial or
    undecodable, and the last run completes every thumbnail and removes the
    temporaries that the kills left;
  - two instances on one HOME at once: every entry whole, none missing;
  - odd names: every entry is named as an independent computation names it,
    and ffmpeg gets each path byte for byte.

Runs on the offscreen platform with a temporary HOME; Debian's python3 and
its standard library only. Usage: crash_safety.py <reeldeck binary>
"""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import driver_support  # noqa: E402
from driver_support import (TEMPORARY, Failure, Home, cache_key, check, decodes, make_clip,  # noqa: E402
                            offscreen_platform, program_argument, program_env)

ENTRY = re.compile(r"^[0-9a-f]{40}\.jpg$")
# Each item is painted, and so asked for, only while it is in view: at the
# smallest thumbnail size a window this large shows 200 items at once, and
# at the largest the other one shows sixteen.
SMALL, WINDOW = (64, 36), "2200x1600"
LARGE, LARGE_WINDOW = (1024, 576), "3300x2500"
PR_SET_CHILD_SUBREAPER = 36

figures = {"files tried": 0, "program runs": 0, "crashes": 0, "hangs": 0, "corrupt entries": 0,
           "misnamed entries": 0, "leftover temporaries after a clean run": 0, "temporaries left by a kill": 0}


def jpeg_is_whole(data):
    """Marker walk of a baseline or progressive JPEG: SOI, headers with a frame
    header, scan data, and EOI as the very last bytes."""
    if not data.startswith(b"\xff\xd8") or not data.endswith(b"\xff\xd9"):
        return False
    i, frame = 2, False
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            return False
        marker = data[i + 1]
        if marker == 0xFF:
            i += 1
            continue
        length = int.from_bytes(data[i + 2:i + 4], "big")
        if length < 2 or i + 2 + length > len(data):
            return False
        if marker in (0xC0, 0xC1, 0xC2):
            frame = True
        if marker == 0xDA:
            return frame
        i += 2 + length
    return False


def cache_state(cache_dir, expected):
    """Entries and temporaries found; fails on anything partial, undecodable or unexpected."""
    names = os.listdir(cache_dir) if os.path.isdir(cache_dir) else []
    entries = [n for n in names if ENTRY.match(n)]
    temporaries = [n for n in names if TEMPORARY.match(n)]
    strangers = sorted(set(names) - set(entries) - set(temporaries))
    check(not strangers, f"files in the cache that are neither entries nor temporaries: {strangers}")
    misnamed = sorted(set(entries) - set(expected))
    figures["misnamed entries"] += len(misnamed)
    check(not misnamed, f"entries no video of the folder is named by: {misnamed}")
    bad = []
    paths = [os.path.join(cache_dir, n) for n in entries]
    for path in paths:
        with open(path, "rb") as f:
            if not jpeg_is_whole(f.read()):
                bad.append(os.path.basename(path))
    if not bad and not decodes(paths):
        bad = [os.path.basename(p) for p in paths if not decodes([p])]
    figures["corrupt entries"] += len(bad)
    check(not bad, f"entries that are not whole JPEG files: {bad}")
    return set(entries), temporaries


def wait_for(what, predicate, timeout, interval=0.02):
    """The shared wait, a time-out counted as a hang."""
    try:
        return driver_support.wait_for(what, predicate, timeout, interval)
    except driver_support.Timeout:
        figures["hangs"] += 1
        raise


def left_children():
    """What this process's children are: command line, state and parent."""
    found = []
    me = os.getpid()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode(errors="replace")
            fields = stat[stat.rindex(")") + 2:].split()
            if int(fields[1]) != me:
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except (OSError, ValueError):
            continue
        found.append(f"{entry} {fields[0]} {command[:200]}")
    return found


def reap_orphans(timeout=30):
    """Waits for the children the killed program left behind (its ffmpeg
    runs), which this process adopts as the subreaper."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            if time.monotonic() > deadline:
                figures["hangs"] += 1
                raise Failure("children of the killed program still run after 30 s: " + "; ".join(left_children()))
            time.sleep(0.02)


class Program:
    def __init__(self, binary, home, path_first=None, window=WINDOW):
        env = program_env(home.path, offscreen_platform(window, os.path.dirname(home.path)), path_first)
        self.log = os.path.join(home.path, "..", os.path.basename(home.path) + ".output")
        # A session of its own, so that it can be killed together with its ffmpeg runs.
        with open(self.log, "ab") as output:
            self.proc = subprocess.Popen([binary, "-qwindowgeometry", window], env=env, stdin=subprocess.DEVNULL,
                                         stdout=output, stderr=output, start_new_session=True)
        figures["program runs"] += 1

    def alive(self):
        if self.proc.poll() is not None:
            figures["crashes"] += 1
            with open(self.log, "rb") as f:
                output = f.read().decode(errors="replace")
            raise Failure(f"the program ended by itself with status {self.proc.returncode}: {output}")
        return True

    def kill(self, with_children=False):
        self.alive()
        if with_children:
            os.killpg(self.proc.pid, signal.SIGKILL)
        else:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()


def video_folder(base, name, sources, count):
    folder = os.path.join(base, name)
    os.makedirs(folder)
    videos = []
    for i in range(count):
        path = os.path.join(folder, f"clip{i:03d}.mp4")
        shutil.copyfile(sources[i % len(sources)], path)
        videos.append(path)
    figures["files tried"] += count
    return folder, videos


class Moment:
    """When a run is killed: trigger is a fraction of the folder's entries in
    the cache, or "new file" (the first file this run adds to the cache), or
    "temporary" (the first temporary it adds, that is while a thumbnail is
    being written). Large thumbnails take long enough to write that a kill at
    a new file lands in the middle of the write. Killing the children too
    takes the running ffmpeg processes with the program."""

    def __init__(self, trigger, large=False, with_children=False):
        self.trigger, self.large, self.with_children = trigger, large, with_children

    def __str__(self):
        when = self.trigger if isinstance(self.trigger, str) else f"{self.trigger:.0%}"
        return (when + (" (large thumbnails)" if self.large else "")
                + (" with its children" if self.with_children else ""))


def crash_rounds(base, label, binary, sources, moments):
    """Kills the program at each moment, restarting it each time, then lets a
    last run finish."""
    folder, videos = video_folder(base, f"videos-{label}", sources, 200)
    expected = {cache_key(v) for v in videos}
    home = Home(base, f"home-{label}", folder)
    started = time.monotonic()
    for moment in moments:
        home.set_thumbnail_size(LARGE if moment.large else SMALL)
        earlier = home.names()
        program = Program(binary, home, window=LARGE_WINDOW if moment.large else WINDOW)

        def reached():
            program.alive()
            names = home.names()
            added = names - earlier
            if moment.trigger == "new file":
                return added
            if moment.trigger == "temporary":
                # Finishing first is no hang: the round is then a complete run.
                return any(TEMPORARY.match(n) for n in added) or expected <= names
            return sum(1 for n in names if ENTRY.match(n)) >= moment.trigger * len(expected)

        wait_for(f"{label}: the moment {moment}", reached, 120, 0 if isinstance(moment.trigger, str) else 0.005)
        program.kill(moment.with_children)
        reap_orphans()
        entries, temporaries = cache_state(home.cache, expected)
        figures["temporaries left by a kill"] += len(set(temporaries) - earlier)
        print(f"{label}: killed at {moment}: {len(entries)} entries, all whole; "
              f"{len(temporaries)} temporaries in the cache")

    home.set_thumbnail_size(SMALL)
    earlier = home.names()
    program = Program(binary, home)
    # Its start-up sweep removes the temporaries that the killed runs left.
    wait_for(f"{label}: the restarted program to complete every thumbnail and remove what the kills left",
             lambda: program.alive() and expected <= home.names()
             and not any(TEMPORARY.match(n) for n in home.names()), 120)
    program.kill()
    reap_orphans()
    entries, temporaries = cache_state(home.cache, expected)
    check(entries == expected, f"{label}: {len(expected - entries)} entries missing")
    figures["leftover temporaries after a clean run"] += len(temporaries)
    check(not temporaries, f"{label}: temporaries after a complete run: {sorted(temporaries)}")
    swept = sum(1 for n in earlier if TEMPORARY.match(n))
    print(f"{label}: after the restart all {len(entries)} thumbnails are in the cache, all whole, and the "
          f"{swept} temporaries the kills left are gone ({time.monotonic() - started:.1f} s)")


def wait_until_settled(homes_cache, expected, programs, what):
    """Every entry there and the cache unchanged, without temporaries, for a second."""
    last, since = None, time.monotonic()

    def settled():
        nonlocal last, since
        for program in programs:
            program.alive()
        names = frozenset(os.listdir(homes_cache) if os.path.isdir(homes_cache) else [])
        if names != last:
            last, since = names, time.monotonic()
            return False
        done = expected <= names and not any(TEMPORARY.match(n) for n in names)
        return done and time.monotonic() - since > 1.0

    wait_for(what, settled, 120, 0.05)


def settle_and_stop(home, expected, programs, label, goal):
    """Waits for the programs to settle, ends them and their children, and
    checks that the cache holds every expected entry, whole, and no temporary."""
    wait_until_settled(home.cache, expected, programs, f"{label} {goal}")
    for program in programs:
        program.kill()
    reap_orphans()
    entries, temporaries = cache_state(home.cache, expected)
    figures["leftover temporaries after a clean run"] += len(temporaries)
    check(entries == expected, f"{label}: {len(expected - entries)} entries missing")
    check(not temporaries, f"{label} left temporaries: {temporaries}")
    return entries


def two_instances(base, binary, ffmpeg_only, sources):
    """One instance with OpenCV, one with ffmpeg, on one HOME and one folder at once."""
    folder, videos = video_folder(base, "videos-two", sources, 80)
    expected = {cache_key(v) for v in videos}
    home = Home(base, "home-two", folder)
    programs = [Program(binary, home), Program(ffmpeg_only, home)]
    entries = settle_and_stop(home, expected, programs, "two instances", "to fill the cache")
    print(f"two instances at once: {len(entries)} entries, all whole, none missing, no temporary")


def odd_names(base, ffmpeg_only, source):
    """Names a shell or an option parser would take apart, through ffmpeg."""
    folder = os.path.join(base, "odd")
    os.makedirs(folder)
    names = ["日本語の動画.mp4", "emoji 🎬😀.mp4", "  spaces  .mp4", "it's \"quoted\".mp4",
             "$HOME $(touch pwned) `touch pwned`.mp4", "a;b; touch pwned;.mp4", "-leading-dash.mp4",
             "pattern%03d.mp4", "new\nline.mp4", "back\\slash.mp4", "UPPER.MP4", "Mixed.MoV",
             "long_" + "名" * 82 + ".mp4"]
    check(len(names[-1].encode()) == 255, "the long name is not at the file-system limit")
    videos = []
    for name in names:
        videos.append(os.path.join(folder, name))
        shutil.copyfile(source, videos[-1])
    os.symlink("UPPER.MP4", os.path.join(folder, "link.mp4"))
    videos.append(os.path.join(folder, "link.mp4"))
    # No text holds this name: Qt leaves it out of the listing, so it has no entry.
    undecodable = os.path.join(os.fsencode(folder), b"not_utf8_\xff\xfe.mp4")
    shutil.copyfile(source, undecodable)
    figures["files tried"] += len(videos) + 1

    bin_dir = os.path.join(base, "odd-bin")
    os.makedirs(bin_dir)
    log = os.path.join(base, "odd-ffmpeg.log")
    real = shutil.which("ffmpeg")
    with open(os.path.join(bin_dir, "ffmpeg"), "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" >> '{log}'\nexec '{real}' \"$@\"\n")
    os.chmod(os.path.join(bin_dir, "ffmpeg"), 0o755)

    expected = {cache_key(v) for v in videos}
    home = Home(base, "home-odd", folder)
    program = Program(ffmpeg_only, home, path_first=bin_dir)
    entries = settle_and_stop(home, expected, [program], "odd names", "to have every entry")

    fields = open(log, "rb").read().split(b"\0")
    inputs, i = [], 0
    while i + 1 < len(fields):
        count = int(fields[i])
        arguments = fields[i + 1:i + 1 + count]
        check(count == 18 and arguments[9] == b"-i", f"an ffmpeg command line of another form: {arguments}")
        inputs.append(arguments[10])
        i += 1 + count
    check(sorted(inputs) == sorted(os.fsencode(v) for v in videos),
          f"ffmpeg got other paths than the folder's videos: {inputs}")
    check(not any(n.startswith("pwned") for place in (folder, home.path, base, os.getcwd())
                  for n in os.listdir(place)), "a name was run as a command")
    print(f"odd names: {len(entries)} entries named as computed here, ffmpeg got every path byte for byte")


def main():
    binary = program_argument(__doc__)
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="reeldeck-hostile-") as base:
        # Without its OpenCV module beside it, the program grabs with ffmpeg alone.
        os.makedirs(os.path.join(base, "ffmpeg-only"))
        ffmpeg_only = os.path.join(base, "ffmpeg-only", "reeldeck")
        shutil.copy2(binary, ffmpeg_only)
        sources = []
        for pattern in ("testsrc2", "smptebars", "rgbtestsrc"):
            sources.append(os.path.join(base, f"{pattern}.mp4"))
            make_clip(sources[-1], pattern, seconds=4)
        try:
            crash_rounds(base, "opencv", binary, sources,
                         [Moment("new file", large=True), Moment("new file", large=True), Moment(0.3),
                          Moment("temporary"), Moment(0.65)])
            crash_rounds(base, "ffmpeg", ffmpeg_only, sources,
                         [Moment(0.1), Moment("temporary", with_children=True), Moment("temporary"), Moment(0.5)])
            two_instances(base, binary, ffmpeg_only, sources)
            odd_names(base, ffmpeg_only, sources[0])
        except Failure as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            print("figures: " + ", ".join(f"{k} {v}" for k, v in figures.items()), file=sys.stderr)
            return 1
    print("figures: " + ", ".join(f"{k} {v}" for k, v in figures.items()))
    print(f"took {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
