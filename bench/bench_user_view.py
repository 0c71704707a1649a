#!/usr/bin/python3
"""The user's view: the real program under Xvfb from exec, against the ffmpeg command run N at a time.

For each emulated core count N the program and ffmpeg run under taskset on N
cores with a preload library that makes sysconf and get_nprocs report N
processors, so both size their decoders as on an N-core machine. This is an
emulation: caches, memory bandwidth and clock are those of the real machine.

Cases, each a fresh HOME whose Videos folder is the root, so every clip is new:
  tiny         one small clip: exec to its entry, what start-up costs
  first-1080p  15 clips of 1080p H.264, the whole first screen
  first-4k     10 clips of 4K HEVC, the whole first screen
  large        60 clips of 720p made in shuffled order: the sorted first screen
  flick        120 clips of 720p: the first screen, then the wheel turned to the end;
               timed from the last move of the grid's scroll bar until the cells
               then visible are filled
The anchor is `ffmpeg -y -ss 3.0 -i V -frames:v 1 -q:v 3 OUT.jpg` run N at a
time on the same files, in the same batch: before each program run in even
repetitions and after it in odd ones. Ratios are program / anchor of one pair;
the tables give their medians.

Each program is measured with each frame-grabbing module of the build
(--modules): a copy of it in a folder of its own beside that module alone
(libav, opencv), or beside none (ffmpeg), so that start-up finds only that one.
"""

import argparse
import fcntl
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import bench_fixtures as fixtures  # noqa: E402
from bench_report import describe_program, machine, machine_lines, median, parse_args, proc_status, publish, table  # noqa: E402,E501
from driver_support import Failure, cache_key, plain_env  # noqa: E402
from x_driver import XServer  # noqa: E402

from Xlib import X  # noqa: E402

ANCHOR = ["ffmpeg", "-y", "-ss", "3.0", "-i", "{video}", "-frames:v", "1", "-q:v", "3", "{out}"]
# The grid is the right pane of the 1400×900 window: after the 350 px folder
# tree and below the root bar, left of its scroll bar.
GRID = (366, 40, 1380, 896)
# The grid's vertical scroll bar: it stands still once the view has stopped moving.
SCROLL_BAR = (1382, 40, 1398, 896)
POLL_S = 0.01
TIMEOUT_S = 180


def cpu_list(cores):
    return f"0-{cores - 1}"


def x_server(cores):
    """An Xvfb on the emulated cores: it does the program's painting."""
    return XServer(prefix=["taskset", "-c", cpu_list(cores)])


def grid_census(window):
    """Samples of the grid pane, every 4th pixel each way: (file-type icon, thumbnail),
    and a digest of the scroll bar's pixels.

    The file-type icon is a light neutral grey page (fill 235–254 on a white
    view); the clips' thumbnails are saturated test patterns."""
    x0, y0, x1, y1 = GRID
    image = window.get_image(x0, y0, x1 - x0, y1 - y0, X.ZPixmap, 0xffffffff)
    data = image.data
    stride = (x1 - x0) * 4
    icon = colour = 0
    for y in range(0, y1 - y0, 4):
        row = data[y * stride:(y + 1) * stride]
        for b, g, r in zip(row[0::16], row[1::16], row[2::16]):
            high = max(r, g, b)
            spread = high - min(r, g, b)
            if spread > 80:
                colour += 1
            elif spread <= 3 and 235 <= high <= 254:
                icon += 1
    bx0, by0, bx1, by1 = SCROLL_BAR
    bar = window.get_image(bx0, by0, bx1 - bx0, by1 - by0, X.ZPixmap, 0xffffffff).data
    return icon, colour, hashlib.sha1(bar).hexdigest()


def filled_since(shots, after):
    """The time of the first census at or after `after` from which every later
    one shows no file-type icon and at least 97 % of the last one's thumbnail
    pixels: the visible cells filled for good. None when the last shows icons."""
    usable = [s for s in shots if s[0] >= after]
    if not usable or usable[-1][1] > 40:
        return None
    final_colour = usable[-1][2]
    since = None
    for t, icon, colour, *_ in usable:
        if icon <= 40 and colour >= 0.97 * final_colour and colour > 0:
            since = t if since is None else since
        else:
            since = None
    return since


def proc_cpu_s(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def emulation_env(cores, preload):
    env = plain_env()
    if preload:
        env.update({"LD_PRELOAD": preload, "REELDECK_BENCH_CORES": str(cores)})
    return env


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.data = os.path.join(self.build, "bench-data")
        self.preload = os.path.join(self.build, "bin", "reeldeck_bench_cores.so")
        if args.no_preload:
            self.preload = None
        elif not os.path.exists(self.preload):
            raise Failure(f"no preload library at {self.preload}: build the benchmarks first")
        self.tmp = tempfile.mkdtemp(prefix="reeldeck-user-view-")
        fixture_dir = os.path.join(self.data, "fixtures")
        self.sets = {
            "tiny": fixtures.clips(fixture_dir, fixtures.TINY),
            "1080p": fixtures.clips(fixture_dir, fixtures.H264_1080),
            "4k": fixtures.clips(fixture_dir, fixtures.HEVC_2160),
            "720p": fixtures.clips(fixture_dir, fixtures.H264_720),
        }
        for files in self.sets.values():
            fixtures.warm(files)
        self.runs = []  # one dict per measured run, kept for the JSON

    # -- one program run --------------------------------------------------

    def home_with(self, clips, count, shuffled):
        home = tempfile.mkdtemp(prefix="home-", dir=self.tmp)
        order = list(range(count))
        if shuffled:
            random.Random(count).shuffle(order)
        videos = fixtures.link_folder(os.path.join(home, "Videos"), clips, count, order)
        return home, videos

    def run_program(self, program, xserver, cores, case):
        clips, count, first_screen, shuffled, flick = case["clips"], case["count"], case["first"], \
            case["shuffled"], case["flick"]
        home, videos = self.home_with(self.sets[clips], count, shuffled)
        cache = os.path.join(home, ".video_thumb_cache")
        wanted_first = {cache_key(v) for v in sorted(videos)[:first_screen]}
        wanted_end = {cache_key(v) for v in sorted(videos)[-9:]}
        env = emulation_env(cores, self.preload)
        env.update({"HOME": home, "DISPLAY": xserver.name, "QT_QPA_PLATFORM": "xcb"})
        log = open(os.path.join(home, "program-output.log"), "wb")
        t0 = time.monotonic()
        proc = subprocess.Popen(["taskset", "-c", cpu_list(cores), program], env=env, stdin=subprocess.DEVNULL,
                                stdout=log, stderr=log)
        result = {"window_s": None, "entries_s": None, "painted_s": None, "flick_filled_s": None,
                  "peak_rss_mb": None, "threads_max": 0, "cpu_s": None, "made_at_filled": None}
        window = None
        shots = []
        wheel = None
        flick_start = flick_end = scroll_stop = None
        last_shot = 0.0
        peak = 0
        try:
            while True:
                now = time.monotonic() - t0
                if proc.poll() is not None:
                    raise Failure(f"{program} ended early with status {proc.returncode}")
                if now > TIMEOUT_S:
                    raise Failure(f"{program}: no filled screen within {TIMEOUT_S} s ({case['name']}, N={cores})")
                status = proc_status(proc.pid)
                if status:
                    peak = max(peak, status[0])
                    result["threads_max"] = max(result["threads_max"], status[2])
                try:
                    present = set(os.listdir(cache))
                except FileNotFoundError:
                    present = set()
                if result["entries_s"] is None and wanted_first <= present:
                    result["entries_s"] = now
                    if case.get("entries_only"):
                        break
                if window is None:
                    window = xserver.find_window()
                    if window is not None:
                        result["window_s"] = now
                elif now - last_shot >= 0.05:
                    last_shot = now
                    shots.append((now, *grid_census(window)))
                if wheel is None:
                    # Filled for good: still so in every screenshot of the 0.3 s after.
                    filled = filled_since(shots, 0.0) if result["entries_s"] is not None else None
                    if filled is not None and shots[-1][0] > filled + 0.3:
                        result["painted_s"] = filled
                        if not flick:
                            break
                        # The user flicks the wheel over the grid to the end of the folder.
                        shots = shots[-1:]
                        flick_start = now
                        wheel = subprocess.Popen(
                            ["xdotool", "mousemove", "--window", str(window.id), "800", "450", "click",
                             "--repeat", str(self.args.flick_notches), "--delay", str(self.args.flick_delay_ms), "5"],
                            env={**os.environ, "DISPLAY": xserver.name}, stdin=subprocess.DEVNULL)
                elif flick_end is None:
                    if wheel.poll() is not None:
                        if wheel.returncode != 0:
                            raise Failure("xdotool could not turn the wheel")
                        flick_end = now
                else:
                    # Scrolling stopped at the last screenshot whose scroll bar differs from the one before.
                    moves = [b[0] for a, b in zip(shots, shots[1:]) if a[3] != b[3]]
                    if not moves:
                        if now - flick_end > 5:
                            raise Failure("the wheel did not move the grid")
                    else:
                        scroll_stop = moves[-1]
                        filled = filled_since(shots, scroll_stop)
                        if filled is not None and wanted_end <= present and shots[-1][0] > filled + 0.3 \
                                and shots[-1][0] > scroll_stop + 0.5:
                            result.update({"flick_filled_s": filled - scroll_stop, "wheel_s": flick_end - flick_start,
                                           "stop_after_wheel_s": scroll_stop - flick_end,
                                           "made_at_filled": len([n for n in present if not n.startswith("tmp_")])})
                            break
                time.sleep(POLL_S)
            result["peak_rss_mb"] = peak / 1e6
            result["cpu_s"] = proc_cpu_s(proc.pid)
        finally:
            if wheel is not None and wheel.poll() is None:
                wheel.kill()
                wheel.wait()
            proc.kill()
            proc.wait()
            log.close()
            shutil.rmtree(home, ignore_errors=True)
        return result

    # -- one anchor run ---------------------------------------------------

    def run_anchor(self, cores, case):
        """ffmpeg on the first screen's files, cores at a time; peak RSS is the
        largest sum of the running commands' resident sets seen."""
        clips, count, first_screen, shuffled = case["clips"], case["count"], case["first"], case["shuffled"]
        home, videos = self.home_with(self.sets[clips], count, shuffled)
        out = os.path.join(home, "out")
        os.makedirs(out)
        todo = sorted(videos)[:first_screen]
        env = emulation_env(cores, self.preload)
        running = []
        peak = 0
        t0 = time.monotonic()
        try:
            while todo or running:
                while todo and len(running) < cores:
                    video = todo.pop(0)
                    args = [a.format(video=video, out=os.path.join(out, os.path.basename(video) + ".jpg"))
                            for a in ANCHOR]
                    running.append(subprocess.Popen(["taskset", "-c", cpu_list(cores), *args], env=env,
                                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                    stderr=subprocess.DEVNULL))
                rss = 0
                for p in running:
                    status = proc_status(p.pid)
                    rss += status[1] if status else 0
                peak = max(peak, rss)
                for p in list(running):
                    if p.poll() is not None:
                        if p.returncode != 0:
                            raise Failure(f"the anchor command failed on {p.args}")
                        running.remove(p)
                if running:
                    time.sleep(POLL_S)
            elapsed = time.monotonic() - t0
        finally:
            for p in running:
                p.kill()
            shutil.rmtree(home, ignore_errors=True)
        return {"anchor_s": elapsed, "anchor_peak_rss_mb": peak / 1e6}

    # -- the batch ----------------------------------------------------------

    def measure(self):
        cases = [c for c in CASES if c["name"] in self.args.cases]
        machine_cores = os.cpu_count() or 1
        for cores in self.args.cores:
            if cores > machine_cores:
                print(f"skipping N={cores}: the machine has {machine_cores} cores", file=sys.stderr)
                continue
            lock = self.lock()
            try:
                # The harness itself polls and takes screenshots on cores the
                # emulated machine does not have, where there are any.
                spare = set(range(cores, machine_cores))
                os.sched_setaffinity(0, spare or set(range(machine_cores)))
                xserver = x_server(cores)
                try:
                    for case in cases:
                        for rep in range(self.args.reps):
                            order = list(self.args.programs) + [("anchor", None)]
                            if rep % 2:
                                order.reverse()
                            pair = {}
                            for name, path in order:
                                if name == "anchor":
                                    if case["anchor"]:
                                        pair["anchor"] = self.run_anchor(cores, case)
                                else:
                                    pair[name] = self.run_program(path, xserver, cores, case)
                            for name, _ in self.args.programs:
                                row = {"cores": cores, "case": case["name"], "rep": rep, "program": name,
                                       **pair[name], **pair.get("anchor", {})}
                                self.runs.append(row)
                                print(json.dumps(row), file=sys.stderr, flush=True)
                finally:
                    xserver.stop()
            finally:
                if lock:
                    lock.close()

    def lock(self):
        if not self.args.lock:
            return None
        handle = open(self.args.lock, "a")
        fcntl.flock(handle, fcntl.LOCK_EX)
        return handle


CASES = [
    {"name": "tiny", "clips": "tiny", "count": 1, "first": 1, "shuffled": False, "flick": False,
     "anchor": False, "entries_only": True, "what": "opens a folder of one small clip"},
    {"name": "first-1080p", "clips": "1080p", "count": 15, "first": 15, "shuffled": False, "flick": False,
     "anchor": True, "what": "opens 15 new 1080p H.264 clips"},
    {"name": "first-4k", "clips": "4k", "count": 10, "first": 10, "shuffled": False, "flick": False,
     "anchor": True, "what": "opens 10 new 4K HEVC clips"},
    {"name": "large", "clips": "720p", "count": 60, "first": 15, "shuffled": True, "flick": False,
     "anchor": True, "what": "opens a folder of 60 new 720p clips (the sorted first 15)"},
    {"name": "flick", "clips": "720p", "count": 120, "first": 15, "shuffled": False, "flick": True,
     "anchor": False, "what": "flicks the wheel to the end of 120 new 720p clips"},
]


MODULE_FILES = {"libav": "reeldeck_avgrab.so", "opencv": "reeldeck_cvgrab.so", "none": None}
MODULE_NAMES = {"libav": "libav", "opencv": "OpenCV", "none": "ffmpeg"}


def module_variants(programs, args, folder):
    """Each program once per module asked for: a copy of it in a folder of its
    own with that module file beside it (from the build), or with none, so
    that start-up loads that module alone. Programs of other builds are
    copied beside this build's modules."""
    if args.modules == "as-built":
        args.builds.update((name, describe_program(path)) for name, path in programs)
        return programs
    bin_dir = os.path.join(os.path.abspath(args.build), "bin")
    variants = []
    for name, path in programs:
        for module in args.modules.split(","):
            if module not in MODULE_FILES:
                raise SystemExit(f"--modules: no module {module!r}")
            source = MODULE_FILES[module] and os.path.join(bin_dir, MODULE_FILES[module])
            if source and not os.path.exists(source):
                print(f"skipping the {module} module: not built ({source})", file=sys.stderr)
                continue
            variant = MODULE_NAMES[module] if len(programs) == 1 else f"{name}-{MODULE_NAMES[module]}"
            home = os.path.join(folder, variant)
            os.makedirs(home)
            copy = os.path.join(home, os.path.basename(path))
            shutil.copy2(path, copy)
            if source:
                shutil.copy2(source, home)
            args.builds[variant] = f"{describe_program(path)}; beside " + \
                (f"the {MODULE_NAMES[module]} module alone" if source else "no module")
            variants.append((variant, copy))
    return variants


def program_args(parser, args):
    """The (name, absolute path) pairs of the --program options, by default
    the build's own program as current."""
    programs = []
    for given in args.program or [f"current={os.path.join(args.build, 'bin', 'reeldeck')}"]:
        name, _, path = given.partition("=")
        if not path or not os.access(path, os.X_OK):
            parser.error(f"--program {given}: NAME=PATH of an executable")
        programs.append((name, os.path.abspath(path)))
    return programs


def report(bench, args):
    runs = bench.runs
    names = [name for name, _ in args.programs]
    tables = []

    def group(case, cores, name):
        return [r for r in runs if r["case"] == case and r["cores"] == cores and r["program"] == name]

    def ratio(rows, key, against):
        return median([r[key] / r[against] for r in rows if r.get(key) and r.get(against)])

    for case in [c for c in CASES if c["name"] in args.cases]:
        rows = []
        for cores in sorted({r["cores"] for r in runs}):
            for name in names:
                g = group(case["name"], cores, name)
                if not g:
                    continue
                row = {"cores": cores, "program": name, "runs": len(g),
                       "window_s": median([r["window_s"] for r in g]),
                       "painted_s": median([r["painted_s"] for r in g]),
                       "entries_s": median([r["entries_s"] for r in g]),
                       "peak_rss_mb": median([r["peak_rss_mb"] for r in g]),
                       "rss_limit_mb": 200 + 55 * cores,
                       "threads_max": median([r["threads_max"] for r in g]),
                       "cpu_s": median([r["cpu_s"] for r in g])}
                if case["anchor"]:
                    row.update({"anchor_s": median([r["anchor_s"] for r in g]),
                                "ratio_entries": ratio(g, "entries_s", "anchor_s"),
                                "ratio_painted": ratio(g, "painted_s", "anchor_s"),
                                "anchor_peak_rss_mb": median([r["anchor_peak_rss_mb"] for r in g])})
                if case["flick"]:
                    row.update({"flick_filled_s": median([r["flick_filled_s"] for r in g]),
                                "wheel_s": median([r.get("wheel_s") for r in g]),
                                "ratio_flick": ratio(g, "flick_filled_s", "painted_s"),
                                "made_at_filled": median([r["made_at_filled"] for r in g])})
                rows.append(row)
        if case["anchor"]:
            columns = [("cores", "N", 0), ("program", "program", None), ("runs", "runs", 0),
                       ("entries_s", "exec → entries, s", 2), ("painted_s", "exec → screen filled, s", 2),
                       ("anchor_s", "anchor, s", 2), ("ratio_entries", "entries ÷ anchor", 2),
                       ("ratio_painted", "filled ÷ anchor", 2), ("peak_rss_mb", "peak RSS, MB", 0),
                       ("rss_limit_mb", "RSS limit, MB", 0), ("anchor_peak_rss_mb", "anchor RSS, MB", 0),
                       ("threads_max", "threads", 0), ("cpu_s", "CPU, s", 1)]
        elif case.get("entries_only"):
            columns = [("cores", "N", 0), ("program", "program", None), ("runs", "runs", 0),
                       ("window_s", "exec → window, s", 2), ("entries_s", "exec → entry, s", 2),
                       ("peak_rss_mb", "peak RSS, MB", 0), ("threads_max", "threads", 0), ("cpu_s", "CPU, s", 2)]
        else:
            columns = [("cores", "N", 0), ("program", "program", None), ("runs", "runs", 0),
                       ("painted_s", "first screen filled, s", 2), ("wheel_s", "wheel turned for, s", 2),
                       ("flick_filled_s", "filled after the grid stopped, s", 2),
                       ("ratio_flick", "after ÷ first", 2), ("made_at_filled", "entries made by then", 0),
                       ("peak_rss_mb", "peak RSS, MB", 0), ("rss_limit_mb", "RSS limit, MB", 0),
                       ("threads_max", "threads", 0)]
        if rows:
            tables.append({"title": f"The user {case['what']}", "case": case["name"], "columns": columns,
                           "rows": rows})

    # One line per goal and program, a column per core count.
    cores_seen = sorted({r["cores"] for r in runs})
    goal_rows = []
    by_case = {t["case"]: t["rows"] for t in tables}

    def goal(what, case, key, limit_of):
        for name in names:
            row = {"goal": what, "program": name}
            met = True
            for r in by_case.get(case, []):
                if r["program"] != name or r.get(key) is None:
                    continue
                row[f"n{r['cores']}"] = round(r[key]) if key == "peak_rss_mb" else r[key]
                met = met and r[key] <= limit_of(r)
            if len(row) > 2:
                row["met"] = "yes" if met else "no"
                goal_rows.append(row)

    goal("first screen, 1080p: entries ÷ anchor ≤ 0.60", "first-1080p", "ratio_entries", lambda r: 0.60)
    goal("first screen, 4K: entries ÷ anchor ≤ 0.70", "first-4k", "ratio_entries", lambda r: 0.70)
    goal("exec → entry of a tiny clip ≤ 0.15 s", "tiny", "entries_s", lambda r: 0.15)
    goal("after the flick ÷ first screen ≤ 1", "flick", "ratio_flick", lambda r: 1.0)
    goal("large folder, sorted first screen: entries ÷ anchor ≤ 1", "large", "ratio_entries", lambda r: 1.0)
    for case, label in (("first-1080p", "1080p"), ("first-4k", "4K")):
        goal(f"peak RSS at {label}, MB ≤ 200 + 55·N", case, "peak_rss_mb", lambda r: r["rss_limit_mb"])
    if goal_rows:
        tables.append({"title": "Goals (medians; a column per emulated core count N)", "case": "goals",
                       "columns": [("goal", "goal", None), ("program", "program", None)]
                       + [(f"n{c}", f"N={c}", 2) for c in cores_seen] + [("met", "met", None)],
                       "rows": goal_rows})

    info = machine()
    info["programs"] = dict(args.programs)  # for --tables-from, not for the page
    info["labels"] = args.labels
    info["builds"] = args.builds
    md = ["## The user's view: the real program under Xvfb against the ffmpeg command", "", *machine_lines(info),
          ("- N cores are emulated: taskset on cores 0…N−1 plus a preload library making sysconf and "
           "get_nprocs report N, for the program, Xvfb and the anchor alike" if not args.no_preload else
           "- N cores are emulated by taskset on cores 0…N−1 alone (no preload library)"),
          f"- medians of {args.reps} paired runs per row; ratios are medians of the pairs' ratios",
          "- anchor: `ffmpeg -y -ss 3.0 -i V -frames:v 1 -q:v 3 OUT.jpg`, N at a time on the same files",
          ""]
    for name, _ in args.programs:
        label = args.labels.get(name)
        build = args.builds.get(name) or "build not recorded"
        md.append(f"- program {name}: {build}" + (f" ({label})" if label else ""))
    md.append("")
    for t in tables:
        md += [f"### {t['title']}", ""] + table(t["columns"], t["rows"])
    data = {"machine": info, "reps": args.reps, "no_preload": args.no_preload,
            "tables": [{"title": t["title"], "case": t["case"], "rows": t["rows"]} for t in tables], "runs": runs}
    if args.when:
        data["when"] = args.when
    publish(bench.build, args.name, md, data)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder (bench-data, the preload library)")
    parser.add_argument("--program", action="append", metavar="NAME=PATH",
                        help="a program binary to measure; repeat to compare several in one batch "
                             "(default: current=BUILD/bin/reeldeck)")
    parser.add_argument("--cores", default="2,4,8,16", help="emulated core counts, comma-separated")
    parser.add_argument("--reps", type=int, default=3, help="paired runs per case and core count")
    parser.add_argument("--cases", default=",".join(c["name"] for c in CASES))
    parser.add_argument("--modules", default="libav,opencv,none",
                        help="the frame-grabbing modules to measure each program with, comma-separated "
                             "(those the build has; none: ffmpeg alone), or as-built: the program as it stands")
    # A notch moves the grid one row at most: 48 reach the end of 40 rows
    # with a few to spare, and the time counts from its last move.
    parser.add_argument("--flick-notches", type=int, default=48, help="wheel notches of the flick")
    parser.add_argument("--flick-delay-ms", type=int, default=25, help="time between the flick's notches")
    parser.add_argument("--no-preload", action="store_true",
                        help="taskset alone, to see what the preload library changes")
    parser.add_argument("--lock", help="hold an exclusive flock on this file while measuring each core count")
    parser.add_argument("--name", default="user_view", help="name of the results files")
    parser.add_argument("--label", action="append", default=[], metavar="NAME=TEXT",
                        help="what a program is, printed beside its commit and build options")
    parser.add_argument("--tables-from", metavar="JSON", action="append",
                        help="measure nothing: print the tables of the runs in earlier results files; "
                             "a later file's cases replace the same cases of earlier ones")
    args = parse_args(parser)
    args.labels = dict(given.partition("=")[::2] for given in args.label)
    args.builds = {}
    args.when = None
    if args.tables_from:
        runs = []
        whens = []
        for path in args.tables_from:
            with open(path) as f:
                earlier = json.load(f)
            cases = {r["case"] for r in earlier["runs"]}
            whens.append(earlier["when"])
            runs = [r for r in runs if r["case"] not in cases] + earlier["runs"]
        args.programs = list(earlier["machine"]["programs"].items())
        args.reps = earlier["reps"]
        args.cases = [c["name"] for c in CASES]
        args.no_preload = earlier.get("no_preload", False)
        args.labels = {**earlier["machine"].get("labels", {}), **args.labels}
        args.builds = earlier["machine"].get("builds", {})
        # When the runs were measured, not when their tables were printed again.
        args.when = " and ".join(whens)
        bench = Bench.__new__(Bench)
        bench.runs = runs
        bench.build = os.path.abspath(args.build)
        report(bench, args)
        return 0
    programs = program_args(parser, args)
    variants_dir = tempfile.mkdtemp(prefix="reeldeck-user-view-modules-")
    args.programs = module_variants(programs, args, variants_dir)
    args.cores = [int(c) for c in args.cores.split(",")]
    args.cases = args.cases.split(",")
    bench = Bench(args)
    try:
        bench.measure()
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(bench.tmp, ignore_errors=True)
        shutil.rmtree(variants_dir, ignore_errors=True)
    report(bench, args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
