#!/usr/bin/python3
"""Generation throughput: the 48 clips of 1080p H.264 through the thread pool, against the ffmpeg command.

Each writer the build has runs bench_generation, which starts a ThumbTask
per clip on the global pool, beside its module alone (so start-up chooses it
as it would on its own); the anchor runs the ffmpeg writer's command on the
same clips, as many at a time as the machine has cores. Configurations take
turns; each run waits for the machine to be quiet first, and one during
which the rest of the machine used over a core more than just before is run
again once. The figures Qt cannot give are read from outside: the tree's
peak memory and threads sampled every 20 ms, and the CPU of the process and
of the children it waited for.
Usage: bench_generation.py --build BUILD [--reps N]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_fixtures as fixtures  # noqa: E402
from bench_report import (beside_module, cpu_counters, machine, machine_lines, median, parse_args, publish,  # noqa: E402
                          table, targets, tree, writers)

ANCHOR = ["ffmpeg", "-y", "-ss", "3.0", "-i", "{video}", "-frames:v", "1", "-q:v", "3", "{out}"]
LABELS = {"libav": "libav writer (the default)", "opencv": "OpenCV writer", "ffmpeg": "ffmpeg writer (no module)"}
EXTRA_CORES = 1.0


def quiet(max_busy=0.10, timeout_s=10):
    """Waits until a one-second sample finds the machine at most max_busy busy; gives the cores it used then."""
    cores = os.cpu_count()
    start = time.monotonic()
    while True:
        before = cpu_counters()[0]
        time.sleep(1)
        busy = (cpu_counters()[0] - before) / cores
        if busy <= max_busy or time.monotonic() - start > timeout_s:
            return busy * cores


def watch(processes, sample):
    """Runs the started processes to their end, sampling their trees; sample gets the figures."""
    busy0, steal0 = cpu_counters()
    t0 = time.monotonic()
    cpu = self_peak = 0
    running = list(processes)
    while running:
        rss = threads = 0
        for p in running:
            r, t = tree(p.pid)
            rss, threads = rss + r, threads + t
        sample["tree_rss"] = max(sample.get("tree_rss", 0), rss)
        sample["threads"] = max(sample.get("threads", 0), threads)
        for p in list(running):
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                p.returncode = os.waitstatus_to_exitcode(status)
                # The child's own time and that of the children it waited for.
                cpu += usage.ru_utime + usage.ru_stime
                self_peak = max(self_peak, usage.ru_maxrss * 1024)
                running.remove(p)
        time.sleep(0.02)
    seconds = time.monotonic() - t0
    busy1, steal1 = cpu_counters()
    sample.update({"cpu_s": cpu, "self_rss": self_peak, "seconds": seconds,
                   "others_cores": max(0.0, busy1 - busy0 - cpu) / seconds, "steal_cores": (steal1 - steal0) / seconds})


def run_writer(binary, clips_folder, home):
    sample = {}
    env = {**os.environ, "HOME": home, "XDG_RUNTIME_DIR": home, "QT_QPA_PLATFORM": "offscreen"}
    process = subprocess.Popen([binary, clips_folder], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    watch([process], sample)
    result = json.loads(process.stdout.read().decode().strip().splitlines()[-1])
    sample.update(wall_s=result["wall_s"], ok=process.returncode == 0 and result["wrong"] == 0)
    return sample


def run_anchor(clips, out):
    """The ffmpeg command on every clip, as many at a time as there are cores,
    through xargs: its tree holds every ffmpeg run, and it waits for each."""
    sample = {}
    words = [[a.format(video=v, out=os.path.join(out, os.path.basename(v) + ".jpg")) for a in ANCHOR[1:]]
             for v in clips]
    listing = os.path.join(out, "..", os.path.basename(out) + ".args")
    with open(listing, "wb") as f:
        f.write(b"".join(os.fsencode(w) + b"\0" for command in words for w in command))
    t0 = time.monotonic()
    # Its input a file, xargs gives each ffmpeg /dev/null as input, as the program does.
    with open(listing, "rb") as f:
        xargs = subprocess.Popen(["xargs", "-0", "-n", str(len(ANCHOR) - 1), "-P", str(os.cpu_count()), "ffmpeg"],
                                 stdin=f, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        watch([xargs], sample)
    os.remove(listing)
    sample.update(wall_s=time.monotonic() - t0, ok=xargs.returncode == 0 and len(os.listdir(out)) == len(clips))
    return sample


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--reps", type=int, default=3, help="runs per configuration, taking turns")
    args = parse_args(parser)
    build = os.path.abspath(args.build)
    clips = fixtures.clips(os.path.join(build, "bench-data", "fixtures"), fixtures.GENERATION)
    clips_folder = os.path.dirname(clips[0])
    fixtures.warm(clips)
    tmp = tempfile.mkdtemp(prefix="reeldeck-bench-generation-")
    configs = {w: beside_module(build, "bench_generation", w, os.path.join(tmp, "programs")) for w in writers(build)}
    configs["anchor"] = None
    samples = {name: [] for name in configs}
    try:
        for rep in range(args.reps):
            for name, binary in configs.items():
                for attempt in range(2):
                    before = quiet()
                    work = tempfile.mkdtemp(dir=tmp)
                    s = run_anchor(clips, work) if binary is None else run_writer(binary, clips_folder, work)
                    shutil.rmtree(work, ignore_errors=True)
                    s["clean"] = s["others_cores"] <= before + EXTRA_CORES
                    samples[name].append(s)
                    print(f"run {rep + 1}/{args.reps}: {name}: {s['wall_s']:.2f} s", file=sys.stderr, flush=True)
                    if s["clean"]:
                        break
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    def used(runs):
        return [s for s in runs if s["clean"]] or runs

    anchor_wall = median(s["wall_s"] for s in used(samples["anchor"]))
    rows = []
    for name, runs in samples.items():
        kept = used(runs)
        wall = median(s["wall_s"] for s in kept)
        rows.append({"what": f"anchor: the ffmpeg command, {os.cpu_count()} at a time" if name == "anchor"
                     else LABELS[name], "wall_s": wall,
                     "runs": ", ".join(f"{s['wall_s']:.2f}" + ("" if s["clean"] else "*") for s in runs),
                     "cpu_s": median(s["cpu_s"] for s in kept), "per_s": len(clips) / wall,
                     "ratio": wall / anchor_wall, "self_mb": None if name == "anchor" else
                     median(s["self_rss"] for s in kept) / 2**20,
                     "tree_mb": median(s["tree_rss"] for s in kept) / 2**20,
                     "threads": max(s["threads"] for s in runs),
                     "others": median(s.get("others_cores") for s in kept),
                     "steal": median(s.get("steal_cores") for s in kept),
                     "ok": "yes" if all(s["ok"] for s in runs) else "**no**"})
    md = [f"## Generation: {len(clips)} clips, 1920×1080 H.264, 10 s, keyframe every 300 frames", "",
          *machine_lines(machine()), "",
          f"### Wall time and memory (median of {args.reps} runs; a run disturbed by other processes is marked * "
          "and run again)", ""]
    md += table([("what", "configuration", None), ("wall_s", "wall s", 2), ("runs", "runs s", None),
                 ("cpu_s", "CPU s", 1), ("per_s", "videos/s", 1), ("ratio", "wall ÷ anchor", 2),
                 ("self_mb", "peak RSS, process MB", 0), ("tree_mb", "peak RSS with children MB", 0),
                 ("threads", "peak threads", None), ("others", "other processes, cores", 1),
                 ("steal", "stolen by the hypervisor, cores", 1), ("ok", "all thumbnails right", None)], rows)
    md += ["Peak RSS, process: the highest of its own high-water mark and that of any one child it waited for; "
           "\"with children\" is sampled every 20 ms over the process and its child processes together (the ffmpeg "
           "writer's and the anchor's ffmpeg runs). CPU: the process's and its children's. \"Other processes\": CPU "
           "the rest of the machine used during the run, in cores; "
           "\"stolen\": CPU time the hypervisor gave to other guests while this virtual machine wanted it.", ""]
    default = rows[0]
    md += targets([(f"{default['what']}: generation wall ÷ anchor", f"{default['ratio']:.2f} ×", "≤ 1.0",
                    default["ratio"] <= 1.0)])
    publish(build, "generation", md, {"reps": args.reps, "samples": samples})
    return 0


if __name__ == "__main__":
    sys.exit(main())
