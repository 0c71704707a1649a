#!/usr/bin/python3
"""The window on slow storage: the real program under Xvfb with every
file-system call on the videos' folder, or on the whole HOME with the cache,
delayed by 0, 30, 100 and 200 ms (tests/support/slow_storage.c, preloaded).

The window's stalls are timed from outside: a _NET_WM_PING every 10 ms from
the moment the window appears (tests/support/window_ping.py), the longest
round trip and the number over 50 ms reported; a 300 ms SIGSTOP of the
program, measured first, shows what the meter reads for a known stall.

Cases, each in a fresh HOME whose Videos folder holds 12 clips of 720p H.264
(the whole first screen):
  cold   no cache entries: every thumbnail is generated
  warm   the entries made beforehand at full speed: every thumbnail is read
  quit   cold, the window closed 3 s after it appeared: how long the process lives on
  churn  cold with the videos' folder slow, while another process deletes, renames
         and replaces clips (a different clip copied over the name, or renamed
         over it) through the normal file system, one change as the window
         appears and one at each of the next entries made
Reported per case, place and delay: the window's time to appear, the longest
stall and the stalls over 50 ms until the first screen is filled, the time to
fill it (from the window's appearance, and against the same at 0 ms), and for
quit the time from the close to the process's end and what it left. For
churn, the stalls until every remaining clip has its entry, the time to that,
the clips left without the entry of their present content (named by their
path, modification time and size as they are now, holding the same picture
as that clip's entry made at full speed), the temporaries and children left
and the time to exit after the close. The churn waits up to 30 s for entries
that do not come, so it is not among the default cases: run it with
--cases churn (its rows are the videos' folder's only).
"""

import argparse
import json
import os
import platform
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timezone

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import bench_fixtures as fixtures  # noqa: E402
from bench_report import describe_program, fmt, median, parse_args, publish  # noqa: E402
from bench_user_view import filled_since, grid_census, program_args, x_server  # noqa: E402
from driver_support import Failure, cache_key, children_of, decodes, program_env, running  # noqa: E402
from window_ping import PingMeter  # noqa: E402

from Xlib import X, protocol  # noqa: E402

TIMEOUT_S = 240
STALL_MS = 50
# The screen counts as filled once it has stayed so for this long, and shows
# as much thumbnail as the same program's screen at full speed: a window
# frozen on a screen whose rows are not all in yet must not count.
SETTLE_S = 0.3
# The churn's changes, in turn, each on a clip not changed before: the even
# ones on a clip whose entry is made, the odd ones on one still waiting.
CHURN = ["delete", "rename", "copy over", "rename over"] * 2
# A clip changed last has its entry well within this time at 200 ms a call.
CHURN_WAIT_S = 30


def gui_thread_waits(calls_log, pid, since):
    """The calls the shim delayed on the program's GUI thread after since (time.monotonic())."""
    waits = []
    if os.path.exists(calls_log):
        with open(calls_log) as f:
            for line in f:
                fields = line.split(" ", 5)
                if fields[1] == str(pid) and fields[3] == "main" and float(fields[0]) / 1000 > since:
                    waits.append(f"{float(fields[0]) / 1000 - since:.2f} s {fields[4]} {fields[5].strip()}")
    return waits


def close_window(xserver, window):
    d = xserver.display
    event = protocol.event.ClientMessage(window=window, client_type=d.intern_atom("WM_PROTOCOLS"),
                                         data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    d.flush()


class Bench:
    def __init__(self, args):
        self.args = args
        self.data = os.path.join(os.path.abspath(args.build), "bench-data")
        self.shim = os.path.join(os.path.abspath(args.build), "lib", "reeldeck_slow_storage.so")
        if not os.path.exists(self.shim):
            raise Failure(f"no slow-storage shim at {self.shim}: build the tests first")
        self.clips = fixtures.clips(os.path.join(self.data, "fixtures"), fixtures.H264_720)
        self.tmp = tempfile.mkdtemp(prefix="reeldeck-bench-slow-")
        self.xserver = x_server(os.cpu_count() or 1)
        self.runs = []
        self.calibration_ms = None
        self.full_screen = {}  # program: the thumbnail pixels of its filled screen at full speed
        self.references = {}  # program: each clip's entry as made at full speed

    def home(self, warm_with=None):
        home = tempfile.mkdtemp(dir=self.tmp)
        videos = os.path.join(home, "Videos")
        os.makedirs(videos)
        for i, clip in enumerate(self.clips):
            shutil.copyfile(clip, os.path.join(videos, f"clip_{i:02d}.mp4"))
        if warm_with:
            # Entries made by the program itself at full speed.
            self.run(warm_with, home, "videos", 0, "cold")
        return home, videos

    def start(self, program, home, where, delay, calls_log=None):
        videos = os.path.join(home, "Videos")
        env = program_env(home, "xcb", DISPLAY=self.xserver.name, LD_PRELOAD=self.shim,
                          SLOW_STORAGE_DIR=videos if where == "videos" else home, SLOW_STORAGE_MS=str(delay))
        if calls_log:
            env["SLOW_STORAGE_LOG"] = calls_log
        log = open(os.path.join(self.tmp, "program-output.log"), "ab")
        proc = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        return proc

    def wait_window(self, proc, t0):
        while True:
            if proc.poll() is not None:
                raise Failure(f"the program ended early with status {proc.returncode}")
            if time.monotonic() - t0 > TIMEOUT_S:
                raise Failure("no window")
            window = self.xserver.find_window()
            if window is not None:
                return window
            time.sleep(0.01)

    def run(self, program, home, where, delay, case):
        cache = os.path.join(home, ".video_thumb_cache")
        videos = os.path.join(home, "Videos")
        wanted = {cache_key(os.path.join(videos, name)) for name in os.listdir(videos)}
        # The churn's stalls are told apart by the calls the shim delayed on the GUI thread.
        calls_log = os.path.join(home, "slow-calls.log") if case == "churn" else None
        t0 = time.monotonic()
        proc = self.start(program, home, where, delay, calls_log)
        result = {"case": case, "where": where, "delay_ms": delay}
        try:
            window = self.wait_window(proc, t0)
            shown = time.monotonic()
            result["window_s"] = shown - t0
            meter = PingMeter(self.xserver.name, window.id).start()
            shots = []
            if case == "quit":
                while time.monotonic() - shown < 3:
                    time.sleep(0.05)
                self.close(proc, window, cache, result)
                meter.stop()
                return result
            if case == "churn":
                self.churn(program, proc, shown, home, result)
                meter.stop()
                if meter.error:
                    raise Failure(f"the ping meter failed: {meter.error}")
                until = shown + result["watched_s"] + SETTLE_S
                trips = [(sent, rtt) for sent, rtt in meter.round_trips if sent <= until]
                stalls = [f"{rtt * 1000:.0f} ms at {sent - shown:.2f} s" for sent, rtt in trips
                          if rtt * 1000 > STALL_MS]
                result.update({"pings": len(trips), "longest_stall_ms": max((r for _, r in trips), default=0) * 1000,
                               "stalls_over_50ms": len(stalls), "stalls": stalls,
                               "gui_thread_waits": gui_thread_waits(calls_log, proc.pid, shown)})
                self.close(proc, window, cache, result)
                return result
            filled = None
            while True:
                now = time.monotonic()
                if proc.poll() is not None:
                    raise Failure(f"the program ended early with status {proc.returncode}")
                if now - shown > TIMEOUT_S:
                    raise Failure(f"the first screen was not filled within {TIMEOUT_S} s ({case}, {where}, {delay} ms)")
                shots.append((now - shown, *grid_census(window)))
                try:
                    made = wanted <= set(os.listdir(cache))
                except FileNotFoundError:
                    made = False
                whole = shots[-1][2] >= 0.97 * self.full_screen.get(program, 0)
                if made and whole:
                    filled = filled_since(shots, 0.0)
                    if filled is not None and shots[-1][0] > filled + SETTLE_S:
                        break
                time.sleep(0.05)
            meter.stop()
            if meter.error:
                raise Failure(f"the ping meter failed: {meter.error}")
            if delay == 0:
                self.full_screen.setdefault(program, shots[-1][2])
            until = shown + filled + 0.3
            trips = [rtt for sent, rtt in meter.round_trips if sent <= until]
            result.update({"fill_s": filled, "pings": len(trips), "longest_stall_ms": max(trips, default=0) * 1000,
                           "stalls_over_50ms": sum(1 for rtt in trips if rtt * 1000 > STALL_MS)})
            return result
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def close(self, proc, window, cache, result):
        """Closes the window as a window manager does; how long the process lives on and what it leaves."""
        children = children_of(proc.pid)
        closed = time.monotonic()
        close_window(self.xserver, window)
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within 30 s of the close")
        result["exit_s"] = time.monotonic() - closed
        result["children_left"] = sum(running(pid) for pid in children)
        result["temporaries_left"] = sum(n.startswith("tmp_") for n in os.listdir(cache))

    def reference(self, program):
        """Each clip's entry as the program makes it at full speed."""
        if program not in self.references:
            home, videos = self.home(program)
            cache = os.path.join(home, ".video_thumb_cache")
            self.references[program] = []
            for i in range(len(self.clips)):
                with open(os.path.join(cache, cache_key(os.path.join(videos, f"clip_{i:02d}.mp4"))), "rb") as f:
                    self.references[program].append(f.read())
            shutil.rmtree(home, ignore_errors=True)
        return self.references[program]

    def churn(self, program, proc, shown, home, result):
        """The churn's changes made as the entries come, then the wait for
        every remaining clip's entry; result gets what is missing or wrong."""
        videos = os.path.join(home, "Videos")
        cache = os.path.join(home, ".video_thumb_cache")
        reference = self.references[program]
        content = {f"clip_{i:02d}.mp4": i for i in range(len(self.clips))}  # name: the clip it holds now
        touched = set()
        # A path the program has asked for keeps what it was given for the
        # rest of the run (one generation per video and run): a clip
        # replaced under it gets its new entry in the next run.
        replaced = set()
        changes = []
        last_change = shown
        while True:
            now = time.monotonic()
            if proc.poll() is not None:
                raise Failure(f"the program ended early with status {proc.returncode}")
            try:
                entries = set(os.listdir(cache))
            except FileNotFoundError:
                entries = set()
            keys = {name: cache_key(os.path.join(videos, name)) for name in content}
            made = sorted(name for name, key in keys.items() if key in entries)
            count = sum(not name.startswith("tmp_") for name in entries)
            if len(changes) < len(CHURN) and count >= len(changes):
                change = CHURN[len(changes)]
                free = sorted(set(content) - touched)
                wanted = [n for n in free if (n in made) == (len(changes) % 2 == 0)]
                name = (wanted or free)[0]
                path = os.path.join(videos, name)
                # Another clip, so that the size differs as well as the time.
                other = (content[name] + len(self.clips) // 2) % len(self.clips)
                if change == "delete":
                    os.remove(path)
                    del content[name]
                elif change == "rename":
                    touched.add("renamed_" + name)
                    os.rename(path, os.path.join(videos, "renamed_" + name))
                    content["renamed_" + name] = content.pop(name)
                elif change == "copy over":
                    shutil.copyfile(self.clips[other], path)
                    content[name] = other
                    replaced.add(name)
                else:
                    incoming = os.path.join(home, "incoming.mp4")
                    shutil.copyfile(self.clips[other], incoming)
                    os.replace(incoming, path)
                    content[name] = other
                    replaced.add(name)
                touched.add(name)
                changes.append(f"{change} {name} ({'made' if name in made else 'waiting'}) at {now - shown:.2f} s")
                last_change = now
                continue
            awaited = set(content) - replaced
            if len(changes) == len(CHURN) and (awaited <= set(made) or now - last_change > CHURN_WAIT_S):
                break
            time.sleep(0.05)
        result["missing"] = sorted(set(content) - replaced - set(made))
        result["replaced_made"] = f"{len(replaced & set(made))} of {len(replaced)}"
        result["entries_s"] = None if result["missing"] else now - shown
        result["watched_s"] = now - shown
        result["changes"] = changes
        result["remaining"] = len(content)
        wrong = []
        for name in made:
            with open(os.path.join(cache, keys[name]), "rb") as f:
                if f.read() != reference[content[name]]:
                    wrong.append(name)
        result["wrong"] = wrong
        result["whole"] = decodes([os.path.join(cache, keys[name]) for name in made])
        time.sleep(SETTLE_S)

    def calibrate(self, program):
        """What the meter reads for a 300 ms SIGSTOP of an idle program."""
        home = tempfile.mkdtemp(dir=self.tmp)
        os.makedirs(os.path.join(home, "Videos"))
        proc = self.start(program, home, "videos", 0)
        try:
            window = self.wait_window(proc, time.monotonic())
            time.sleep(1)
            meter = PingMeter(self.xserver.name, window.id).start()
            time.sleep(0.5)
            os.kill(proc.pid, signal.SIGSTOP)
            time.sleep(0.3)
            os.kill(proc.pid, signal.SIGCONT)
            time.sleep(0.5)
            meter.stop()
            self.calibration_ms = meter.longest() * 1000
        finally:
            proc.kill()
            proc.wait()

    def measure(self):
        self.calibrate(self.args.programs[0][1])
        for rep in range(self.args.reps):
            for case in self.args.cases:
                # The churn is about the videos' folder.
                for where in (w for w in self.args.where if case != "churn" or w == "videos"):
                    for delay in self.args.delays:
                        for name, program in self.args.programs:
                            if case == "churn":
                                self.reference(program)
                            home, _ = self.home(program if case == "warm" else None)
                            result = self.run(program, home, where, delay, case)
                            result.update({"program": name, "rep": rep})
                            self.runs.append(result)
                            print(json.dumps(result), file=sys.stderr, flush=True)
                            shutil.rmtree(home, ignore_errors=True)

    def stop(self):
        self.xserver.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


def report(bench, args):
    lines = [f"## The window on slow storage ({args.name})", "",
             f"Measured {datetime.now(timezone.utc).strftime('%Y-%m-%d %H:%M UTC')} on {platform.node() or 'this machine'}, "
             f"{os.cpu_count()} cores, {args.reps} run(s) per row (medians); programs: "
             + ", ".join(f"{name} = {describe_program(path)}" for name, path in args.programs) + ".",
             "", f"Meter check: a 300 ms SIGSTOP of the idle program reads {fmt(bench.calibration_ms, 1)} ms.", ""]
    goals = []
    notes = []

    def rows(case, where, delay, program):
        return [r for r in bench.runs if (r["case"], r["where"], r["delay_ms"], r["program"]) == (case, where, delay, program)]

    for case in args.cases:
        if case == "churn":
            lines += [f"### {case}: clips deleted, renamed and replaced while the thumbnails are made", "",
                      "| program | slow | delay ms | window s | longest stall ms | stalls > 50 ms | entries s "
                      "| clips left | missing or wrong | replaced, new entry made | exit after close s | children left "
                      "| temporaries left |",
                      "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
        elif case == "quit":
            lines += [f"### {case}: the window closed 3 s after it appeared", "",
                      "| program | slow | delay ms | window s | exit after close s | children left | temporaries left |",
                      "|---|---|---|---|---|---|---|"]
        else:
            lines += [f"### {case}: until the first screen is filled", "",
                      "| program | slow | delay ms | window s | longest stall ms | stalls > 50 ms | fill s | fill ÷ at 0 ms |",
                      "|---|---|---|---|---|---|---|---|"]
        for name, _ in args.programs:
            for where in args.where:
                base_fill = median(r.get("fill_s") for r in rows(case, where, 0, name))
                for delay in args.delays:
                    got = rows(case, where, delay, name)
                    if not got:
                        continue
                    window = median(r["window_s"] for r in got)
                    if case == "churn":
                        longest = max(r["longest_stall_ms"] for r in got)
                        over = max(r["stalls_over_50ms"] for r in got)
                        bad = max(len(r["missing"]) + len(r["wrong"]) + (not r["whole"]) for r in got)
                        exit_s = median(r["exit_s"] for r in got)
                        left = max(r["children_left"] for r in got)
                        temporaries = max(r["temporaries_left"] for r in got)
                        lines.append(f"| {name} | {where} | {delay} | {fmt(window, 1)} | {fmt(longest, 0)} | {over} "
                                     f"| {fmt(median(r['entries_s'] for r in got), 1)} "
                                     f"| {median(r['remaining'] for r in got)} | {bad} "
                                     f"| {', '.join(r['replaced_made'] for r in got)} | {fmt(exit_s, 2)} | {left} "
                                     f"| {temporaries} |")
                        goals.append((f"{name}, {case}, {where} at {delay} ms: no stall over 50 ms", over == 0))
                        goals.append((f"{name}, {case}, {where} at {delay} ms: every clip left has the entry of "
                                      "its content, exit ≤ 1 s, nothing left",
                                      bad == 0 and exit_s <= 1.0 and left == 0 and temporaries == 0))
                        for r in got:
                            if r["missing"] or r["wrong"] or not r["whole"] or r["stalls"]:
                                notes.append(f"{name}, {delay} ms, run {r['rep'] + 1}: missing {r['missing']}, "
                                             f"wrong picture {r['wrong']}, "
                                             f"{'all whole' if r['whole'] else 'an entry not whole'}; "
                                             f"stalls over 50 ms: {r['stalls']}; GUI-thread waits for the "
                                             f"shim: {len(r['gui_thread_waits'])} {r['gui_thread_waits'][:3]}; "
                                             f"changes: {'; '.join(r['changes'])}")
                    elif case == "quit":
                        exit_s = median(r["exit_s"] for r in got)
                        left = max(r["children_left"] for r in got)
                        temporaries = max(r["temporaries_left"] for r in got)
                        lines.append(f"| {name} | {where} | {delay} | {fmt(window, 1)} | {fmt(exit_s, 2)} | {left} | {temporaries} |")
                        goals.append((f"{name}, {where} at {delay} ms: exit ≤ 1 s, nothing left",
                                      exit_s <= 1.0 and left == 0 and temporaries == 0))
                    else:
                        longest = max(r["longest_stall_ms"] for r in got)
                        over = max(r["stalls_over_50ms"] for r in got)
                        fill = median(r["fill_s"] for r in got)
                        ratio = fill / base_fill if fill is not None and base_fill else None
                        lines.append(f"| {name} | {where} | {delay} | {fmt(window, 1)} | {fmt(longest, 0)} | {over} "
                                     f"| {fmt(fill, 1)} | {fmt(ratio, 1)} |")
                        goals.append((f"{name}, {case}, {where} at {delay} ms: no stall over 50 ms", over == 0))
        lines.append("")
        if case == "churn":
            lines += ["Missing or wrong: the clips without the entry of their present content, the worst run; "
                      "the runs with any, or with a stall, below. A clip replaced under a name the program had "
                      "already asked for keeps what it was given for the rest of the run (one generation per "
                      "video and run) and gets its new entry in the next run: those are counted apart, "
                      "per run.",
                      *(f"- {note}" for note in notes), ""]
            notes.clear()
    lines += ["Longest stall and stalls over 50 ms: the worst of the runs; times: medians.", "",
              "### Goals", "", "| goal | met |", "|---|---|"]
    lines += [f"| {what} | {'yes' if met else 'no'} |" for what, met in goals]
    publish(args.build, args.name, lines, {"programs": dict(args.programs), "calibration_ms": bench.calibration_ms,
                                           "runs": bench.runs})


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder (bench-data, the shim)")
    parser.add_argument("--program", action="append", metavar="NAME=PATH",
                        help="a program binary to measure; repeat to compare (default: current=BUILD/bin/reeldeck)")
    parser.add_argument("--delays", default="0,30,100,200",
                        help="delays per call in ms, comma-separated, 0 first (its screen is the reference)")
    parser.add_argument("--where", default="videos,home", help="what is slow: videos, home or both")
    parser.add_argument("--cases", default="cold,warm,quit")
    parser.add_argument("--reps", type=int, default=1, help="runs per row")
    parser.add_argument("--name", default="slow_storage", help="name of the results files")
    args = parse_args(parser)
    args.delays = [int(d) for d in args.delays.split(",")]
    if args.delays[0] != 0:
        parser.error("--delays: the first must be 0, whose filled screen the others are held to")
    args.where = args.where.split(",")
    args.cases = args.cases.split(",")
    args.programs = program_args(parser, args)
    bench = Bench(args)
    try:
        bench.measure()
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        bench.stop()
    report(bench, args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
