#!/usr/bin/python3
"""The real program under a memory limit, on folders that each hold one
hostile video (made at test time by tests/support/hostile_videos.py) beside
good clips: the window lives, every good clip gets its entry, and the
hostile one settles (nothing of the group busy any more) in time. Then a
decoding worker killed with SIGKILL in the middle of a request costs at
most its own video, and later videos are still served; and without the
worker program the ffmpeg command serves.

The group is made as tests/support/control_group.py makes it (v1 memory
hierarchy or the unified one where its memory controller is delegated;
root only); without one the test skips (status 77) and says why. Prints
the table: case, window alive, peak of the window's RSS, peak of the
group, time to settle.

Usage: hostile_table.py <reeldeck binary> [--limit-mb N] [--good N] [--rows a,b] [--table-only]
  --table-only prints the table and exits 0 whatever it shows (to show
  another build, such as one that decodes in its own process, failing).
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from control_group import MIB, Group, guarded_run  # noqa: E402
from driver_support import cache_key, check, make_clip, program_env, run  # noqa: E402

HOSTILE_VIDEOS = os.path.join(HERE, "..", "support", "hostile_videos.py")
# (case, kind for hostile_videos.py, file name)
ROWS = [
    ("AVI whose INFO sub-chunk claims 1.9 GB", "info-avi", "info.avi"),
    ("MP4 whose sample tables claim 85 million samples", "sample-tables-mp4", "tables.mp4"),
    ("999 tracks in MP4", "many-tracks", "tracks.mp4"),
    ("999 tracks in Matroska", "many-tracks", "tracks.mkv"),
    ("600,000 Matroska cues in descending order", "descending-cues-mkv", "cues.mkv"),
    ("AVI headers followed by a 50 GB hole", "sparse-avi", "hole.avi"),
]
# A worker's open has 30 s and its decode 60 s, an ffmpeg run that follows
# 30 s: a hostile video has settled by then, with room for a loaded machine.
SETTLE_LIMIT_S = 130
# Nothing of the group counts as busy once it has used less CPU than this
# over QUIET_S, with no ffmpeg among it.
QUIET_S = 1.0
QUIET_CPU_S = 0.05


def proc_field(pid, name):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def program_copy(base, binary, with_worker):
    """The program with its worker and modules beside it, or without the worker."""
    folder = os.path.join(base, "program-" + ("workers" if with_worker else "no-worker"))
    os.makedirs(folder)
    source = os.path.dirname(binary)
    for name in os.listdir(source):
        if name == os.path.basename(binary) or (name.startswith("reeldeck_") and name.endswith(".so")) \
                or (with_worker and name == "reeldeck_worker"):
            shutil.copy2(os.path.join(source, name), folder)
    return os.path.join(folder, os.path.basename(binary))


class Run:
    """The program on one folder in a group of its own."""

    def __init__(self, base, binary, label, videos_folder, limit, path=None):
        self.home = os.path.join(base, f"home-{label}")
        os.makedirs(os.path.join(self.home, ".config", "REELDECK"))
        with open(os.path.join(self.home, ".config", "REELDECK", "REELDECK.conf"), "w") as f:
            # The smallest thumbnails in a large window: every item is asked for.
            f.write(f"[General]\nroot_path={videos_folder}\nthumb_width=64\nthumb_height=36\n")
        self.cache = os.path.join(self.home, ".video_thumb_cache")
        env = program_env(self.home, "offscreen")
        if path is not None:
            env["PATH"] = path
        self.group = Group(f"reeldeck-hostile-{os.getpid()}-{label}", limit)
        self.log = open(os.path.join(base, f"{label}.output"), "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([binary, "-qwindowgeometry", "2200x1600"], env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log, preexec_fn=self.group.enter)
        self.window_peak_kb = 0
        self.group_peak = 0

    def entries(self):
        return set(os.listdir(self.cache)) if os.path.isdir(self.cache) else set()

    def members(self):
        try:
            return self.group.members()
        except OSError:
            return []

    def sample(self):
        self.window_peak_kb = max(self.window_peak_kb, proc_field(self.proc.pid, "VmHWM") or 0)
        try:
            current = int(self.group.value("memory.usage_in_bytes" if self.group.version == "v1"
                                           else "memory.current"))
            self.group_peak = max(self.group_peak, current)
        except (OSError, ValueError):
            pass

    def alive(self):
        return self.proc.poll() is None

    def settle(self, wanted, timeout):
        """Waits until the wanted entries are there and nothing of the group is busy; the seconds from
        the start to the moment it went quiet, or None when the window ended or timeout seconds passed."""
        deadline = time.monotonic() + timeout
        quiet_since = None
        last = {}
        last_at = time.monotonic()
        while time.monotonic() < deadline and self.alive():
            time.sleep(0.1)
            self.sample()
            now = time.monotonic()
            members = self.members()
            cpu = {pid: cpu_seconds(pid) for pid in members}
            used = sum(max(cpu[pid] - last.get(pid, cpu[pid]), 0) for pid in cpu)
            busy = any(command_name(pid) == "ffmpeg" for pid in members)
            # Spread over the samples of the quiet window.
            busy = busy or used > QUIET_CPU_S * (now - last_at) / QUIET_S
            last, last_at = cpu, now
            if busy or not wanted <= self.entries():
                quiet_since = None
                continue
            if quiet_since is None:
                quiet_since = now
            elif now - quiet_since >= QUIET_S:
                return quiet_since - self.started
        return None

    def close(self):
        self.sample()
        try:
            peak = self.group.peak()
        except OSError:
            peak = None
        if peak:
            self.group_peak = max(self.group_peak, peak)
        killed = self.group.oom_kills()
        if self.alive():
            self.proc.kill()
        self.proc.wait()
        self.group.remove()
        self.log.close()
        return killed


def good_clips(folder, count, source):
    paths = []
    for i in range(count):
        path = os.path.join(folder, f"good-{i:02d}.mp4")
        shutil.copyfile(source, path)
        paths.append(path)
    return paths


def hostile_rows(base, binary, args, source):
    results = []
    for case, kind, name in ROWS:
        if args.rows and kind not in args.rows.split(","):
            continue
        folder = os.path.join(base, f"videos-{name}")
        os.makedirs(folder)
        good = good_clips(folder, args.good, source)
        run(["python3", HOSTILE_VIDEOS, kind, os.path.join(folder, name)])
        wanted = {cache_key(v) for v in good}
        program = Run(base, binary, f"row-{len(results)}", folder, args.limit_mb * MIB)
        try:
            settled = program.settle(wanted, SETTLE_LIMIT_S + 20)
            made = len(wanted & program.entries())
            alive = program.alive()
            status = program.proc.poll()
        finally:
            killed = program.close()
        results.append({"case": case, "alive": alive, "status": status, "window MB": program.window_peak_kb // 1024,
                        "group MB": program.group_peak // MIB, "settled": settled, "made": made,
                        "good": len(wanted), "killed": killed})
    return results


def print_table(results, limit_mb):
    print(f"\n| case (under {limit_mb} MB, beside good clips) | window alive | window peak RSS MB | "
          "group peak MB | settled after s | good entries |")
    print("|---|---|---|---|---|---|")
    for r in results:
        alive = "yes" if r["alive"] else f"no (status {r['status']})"
        settled = f"{r['settled']:.1f}" if r["settled"] is not None else "never"
        print(f"| {r['case']} | {alive} | {r['window MB']} | {r['group MB']} | {settled} | "
              f"{r['made']} of {r['good']} |")
    print()


def check_rows(results):
    for r in results:
        check(r["alive"], f"{r['case']}: the window ended (status {r['status']})")
        check(r["made"] == r["good"], f"{r['case']}: {r['made']} of {r['good']} good clips got their entry")
        check(r["settled"] is not None and r["settled"] <= SETTLE_LIMIT_S,
              f"{r['case']}: not settled within {SETTLE_LIMIT_S} s")


def killed_worker(base, binary, args, source):
    """SIGKILL to a worker that is decoding: at most its own video is lost,
    the window lives, and videos added afterwards get their entries."""
    folder = os.path.join(base, "videos-killed")
    os.makedirs(folder)
    # 4K HEVC: each grab takes long enough to be caught in the middle.
    large = os.path.join(base, "4k.mp4")
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=5:duration=4",
         "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-b:v", "500k",
         "-pix_fmt", "yuv420p", large])
    first = good_clips(folder, 12, large)
    program = Run(base, binary, "killed", folder, args.limit_mb * MIB)
    try:
        victim = None
        deadline = time.monotonic() + 60
        seen = {}
        while victim is None and time.monotonic() < deadline and program.alive():
            for pid in program.members():
                if command_name(pid) != "reeldeck_worker":
                    continue
                cpu = cpu_seconds(pid)
                # A worker whose CPU time grows is inside a request.
                if pid in seen and cpu > seen[pid]:
                    victim = pid
                    break
                seen[pid] = cpu
            time.sleep(0.005)
        check(victim is not None, "no worker was seen decoding")
        os.kill(victim, signal.SIGKILL)
        settled = program.settle(set(), 60)
        check(program.alive(), "the window ended when a worker was killed")
        lost = {cache_key(v) for v in first} - program.entries()
        check(len(lost) <= 1, f"{len(lost)} videos lost to one killed worker")
        later = []
        for i in range(3):
            path = os.path.join(folder, f"later-{i}.mp4")
            shutil.copyfile(source, path + ".part")
            os.rename(path + ".part", path)
            later.append(path)
        wanted = {cache_key(v) for v in later}
        settled = program.settle(wanted, 60)
        check(settled is not None and program.alive(), "videos added after the kill were not served")
        print(f"-- a worker killed with SIGKILL mid-request: {len(lost)} video lost, the window lives, "
              f"{len(later)} later videos served")
    finally:
        program.close()


def without_worker(base, binary, args, source):
    """Without the worker program beside it, the ffmpeg command makes every entry."""
    folder = os.path.join(base, "videos-no-worker")
    os.makedirs(folder)
    clips = good_clips(folder, 4, source)
    program = Run(base, program_copy(base, binary, with_worker=False), "no-worker", folder, args.limit_mb * MIB)
    try:
        settled = program.settle({cache_key(v) for v in clips}, 60)
        check(settled is not None, "without the worker program the ffmpeg command made no entries")
        check(not any(command_name(p) == "reeldeck_worker" for p in program.members()),
              "a worker runs although its program is not there")
        print(f"-- without the worker program: {len(clips)} entries by the ffmpeg command in {settled:.1f} s")
    finally:
        program.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--limit-mb", type=int, default=1024)
    parser.add_argument("--good", type=int, default=8)
    parser.add_argument("--rows", help="only these kinds of hostile_videos.py")
    parser.add_argument("--table-only", action="store_true")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)

    def body(base):
        source = os.path.join(base, "good.mp4")
        make_clip(source, "testsrc2", seconds=4, size="640x360")
        results = hostile_rows(base, binary, args, source)
        print_table(results, args.limit_mb)
        if args.table_only:
            return
        check_rows(results)
        killed_worker(base, binary, args, source)
        without_worker(base, binary, args, source)

    return guarded_run("reeldeck-hostile", args.limit_mb * MIB, body)


if __name__ == "__main__":
    sys.exit(main())
