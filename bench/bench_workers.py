#!/usr/bin/python3
"""Decoding in worker processes: the real program under Xvfb from exec, at N
emulated cores (taskset and the core-count preload, as bench_user_view.py
does), against the ffmpeg command run N at a time and against the limit.

Cases, each a fresh HOME whose Videos folder is the root:
  tiny         one small clip: exec to its entry
  first-1080p  15 clips of 1080p H.264: exec to every entry of the first screen
  first-4k     10 clips of 4K HEVC: the same

Figures per case and N (medians of --reps runs; with several --program, they
take turns within each repetition and share its ffmpeg runs):
  first screen ÷ the ffmpeg command's time for the same files, N at a time;
  first screen ÷ the limit, the CPU of all the grabs ÷ N plus exec → window
  (the grabs' CPU is what the workers, or the ffmpeg runs, used, read from
  /proc before they are killed);
  the peak RSS of the window and its workers together (sampled sums; the
  decoder libraries each worker maps count once per worker there), their
  peak PSS (shared pages counted once), and the window's own (its VmHWM).
Publishes its section of docs/benchmarks.md, with the goals as targets,
through bench_report.publish().

Usage: bench_workers.py --build BUILD [--program NAME=PATH] [--cores 2,4,8,15] [--reps 3]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import bench_fixtures as fixtures  # noqa: E402
from bench_report import describe_program, machine, machine_lines, parse_args, publish, table, targets  # noqa: E402
from driver_support import Failure, cache_key, child_pids  # noqa: E402
from x_driver import XServer  # noqa: E402

ANCHOR = ["ffmpeg", "-y", "-ss", "3.0", "-i", "{video}", "-frames:v", "1", "-q:v", "3", "{out}"]
POLL_S = 0.005
TIMEOUT_S = 120
CLK = os.sysconf("SC_CLK_TCK")


def status_kb(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kb(pid):
    """Proportional set size: shared pages (the decoder libraries each worker
    maps) counted once across the processes that share them."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_s(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK
    except (OSError, ValueError, IndexError):
        return 0.0


# The children that decode: the workers, or the ffmpeg command's runs.
DECODERS = ("reeldeck_worker", "ffmpeg")


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def env_for(cores, preload, home, display):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "QT_"))}
    env.pop("VLCPATH", None)
    env.update({"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "LD_PRELOAD": preload, "REELDECK_BENCH_CORES": str(cores),
                "HOME": home, "DISPLAY": display, "QT_QPA_PLATFORM": "xcb"})
    return env


def program_run(program, videos, cores, preload, xserver, base):
    home = tempfile.mkdtemp(prefix="home-", dir=base)
    folder = os.path.join(home, "Videos")
    fixtures.link_folder(folder, videos, len(videos))
    wanted = {cache_key(os.path.join(folder, f"clip_{i:03d}.mp4")) for i in range(len(videos))}
    cache = os.path.join(home, ".video_thumb_cache")
    t0 = time.monotonic()
    proc = subprocess.Popen(["taskset", "-c", f"0-{cores - 1}", program],
                            env=env_for(cores, preload, home, xserver.name),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    result = {"window_s": None, "entries_s": None, "first_entry_s": None}
    peak_total = 0
    peak_pss = 0
    samples = 0
    child_cpu = {}
    try:
        while True:
            now = time.monotonic() - t0
            if proc.poll() is not None:
                raise Failure(f"{program} ended with status {proc.returncode}")
            if now > TIMEOUT_S:
                raise Failure(f"{program}: no first screen within {TIMEOUT_S} s")
            kids = child_pids(proc.pid)
            peak_total = max(peak_total, status_kb(proc.pid, "VmRSS") + sum(status_kb(k, "VmRSS") for k in kids))
            # smaps_rollup walks every mapping: every 10th sample.
            if samples % 10 == 0:
                peak_pss = max(peak_pss, pss_kb(proc.pid) + sum(pss_kb(k) for k in kids))
            samples += 1
            for k in kids:
                if comm(k) in DECODERS:
                    child_cpu[k] = max(child_cpu.get(k, 0.0), cpu_s(k))
            if result["window_s"] is None and xserver.find_window() is not None:
                result["window_s"] = now
            present = set(os.listdir(cache)) if os.path.isdir(cache) else set()
            if result["first_entry_s"] is None and wanted & present:
                result["first_entry_s"] = now
            if wanted <= present:
                result["entries_s"] = now
                break
            time.sleep(POLL_S)
        for k in child_pids(proc.pid):
            if comm(k) in DECODERS:
                child_cpu[k] = max(child_cpu.get(k, 0.0), cpu_s(k))
        result["window_peak_mb"] = status_kb(proc.pid, "VmHWM") / 1024
        result["total_peak_mb"] = peak_total / 1024
        result["total_pss_mb"] = peak_pss / 1024
        # Decoding in-process shows as the window's own CPU.
        result["grab_cpu_s"] = sum(child_cpu.values()) if child_cpu else cpu_s(proc.pid)
        result["workers"] = len(child_cpu)
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)
    return result


def anchor_run(videos, cores, preload, base):
    """The ffmpeg command on the same files, cores at a time."""
    out = tempfile.mkdtemp(prefix="anchor-", dir=base)
    env = env_for(cores, preload, out, ":0")
    t0 = time.monotonic()
    pending = list(enumerate(videos))
    running = []
    while pending or running:
        while pending and len(running) < cores:
            i, video = pending.pop(0)
            command = [a.replace("{video}", video).replace("{out}", os.path.join(out, f"{i}.jpg")) for a in ANCHOR]
            running.append(subprocess.Popen(["taskset", "-c", f"0-{cores - 1}", *command], env=env,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
        for p in list(running):
            if p.poll() is not None:
                running.remove(p)
        time.sleep(0.002)
    elapsed = time.monotonic() - t0
    shutil.rmtree(out, ignore_errors=True)
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--program", action="append", metavar="NAME=PATH")
    parser.add_argument("--cores", default="2,4,8,15")
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--cases", default="tiny,first-1080p,first-4k")
    args = parse_args(parser)
    build = os.path.abspath(args.build)
    preload = os.path.join(build, "bin", "reeldeck_bench_cores.so")
    if not os.path.exists(preload):
        raise SystemExit(f"no {preload}: build with -DREELDECK_BUILD_BENCHMARKS=ON")
    programs = [tuple(p.split("=", 1)) for p in (args.program or [f"workers={build}/bin/reeldeck"])]
    fixture_dir = os.path.join(build, "bench-data", "fixtures")
    sets = {"tiny": fixtures.TINY, "first-1080p": fixtures.H264_1080, "first-4k": fixtures.HEVC_2160}
    base = tempfile.mkdtemp(prefix="reeldeck-bench-workers-")
    rows = []
    try:
        for case in args.cases.split(","):
            videos = fixtures.clips(fixture_dir, sets[case])
            fixtures.warm(videos)
            for cores in [int(c) for c in args.cores.split(",")]:
                xserver = XServer(prefix=["taskset", "-c", f"0-{cores - 1}"])
                try:
                    # The programs take turns within each repetition, so that
                    # the machine's load falls on all of them alike.
                    all_runs = {name: [] for name, _ in programs}
                    anchors = []
                    for rep in range(args.reps):
                        if rep % 2 == 0 and case != "tiny":
                            anchors.append(anchor_run(videos, cores, preload, base))
                        for name, program in programs if rep % 2 == 0 else reversed(programs):
                            all_runs[name].append(program_run(program, videos, cores, preload, xserver, base))
                        if rep % 2 == 1 and case != "tiny":
                            anchors.append(anchor_run(videos, cores, preload, base))
                    for name, _ in programs:
                        runs = all_runs[name]
                        row = {"case": case, "cores": cores, "program": name}
                        for key in ("window_s", "entries_s", "first_entry_s", "window_peak_mb", "total_peak_mb", "total_pss_mb",
                                    "grab_cpu_s", "workers"):
                            row[key] = statistics.median(r[key] for r in runs)
                        row["limit_s"] = statistics.median(r["grab_cpu_s"] / cores + r["window_s"] for r in runs)
                        row["vs_limit"] = statistics.median(
                            r["entries_s"] / (r["grab_cpu_s"] / cores + r["window_s"]) for r in runs)
                        if anchors:
                            anchor = statistics.median(anchors)
                            row["anchor_s"] = anchor
                            row["vs_anchor"] = row["entries_s"] / anchor
                        row["rss_goal_mb"] = 200 + 55 * cores
                        rows.append(row)
                        print(json.dumps(row), file=sys.stderr, flush=True)
                finally:
                    xserver.stop()
    finally:
        shutil.rmtree(base, ignore_errors=True)

    for r in rows:
        r["rss"] = f"{r['total_peak_mb']:.0f} ({r['rss_goal_mb']})"
    lines = ["## Decoding in worker processes: first screen, the limit and memory", "",
             *machine_lines(machine()), *(f"- {name}: {describe_program(path)}" for name, path in programs),
             f"- medians of {args.reps} runs; N cores emulated by taskset and the core-count preload", "",
             "First screen ÷ the ffmpeg command run N at a time on the same files; ÷ the limit, the CPU "
             "of all the grabs ÷ N plus exec → window. Memory: the window and its workers together "
             "(RSS counts the decoder libraries once per worker; PSS counts shared pages once), and the "
             "window's own peak.", "",
             *table([("case", "case", None), ("cores", "N", None), ("program", "program", None),
                     ("window_s", "exec → window s", 3), ("entries_s", "first screen s", 3),
                     ("vs_anchor", "÷ ffmpeg", 2), ("vs_limit", "÷ limit", 2),
                     ("rss", "peak RSS MB (goal)", None), ("total_pss_mb", "peak PSS MB", 0),
                     ("window_peak_mb", "window RSS MB", 0), ("workers", "workers started", 0)], rows)]
    goals = []
    for r in rows:
        at = f"{r['case']}, N={r['cores']}"
        if r["case"] == "tiny":
            goals.append((f"exec → first entry, {at}", f"{r['entries_s']:.3f} s", "≤ 0.15 s", r["entries_s"] <= 0.15))
            continue
        if "vs_anchor" in r:
            most = 0.50 if r["case"] == "first-1080p" else 0.60
            goals.append((f"first screen ÷ ffmpeg, {at}", f"{r['vs_anchor']:.2f}", f"≤ {most:.2f}",
                          r["vs_anchor"] <= most))
        goals.append((f"first screen ÷ limit, {at}", f"{r['vs_limit']:.2f}", "≤ 1.15", r["vs_limit"] <= 1.15))
        goals.append((f"peak RSS, {at}", f"{r['total_peak_mb']:.0f} MB", f"≤ {r['rss_goal_mb']} MB",
                      r["total_peak_mb"] <= r["rss_goal_mb"]))
    lines += targets(goals)
    publish(build, "workers", lines, {"rows": rows})
    return 0


if __name__ == "__main__":
    sys.exit(main())
