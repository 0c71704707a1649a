#!/usr/bin/python3
"""A large folder and arriving thumbnails in the real main window (offscreen).

Each scenario runs bench_folder in a fresh process and HOME; the event
loop's stalls are the lateness of a 1 ms precise timer on the GUI thread,
and the longest single event it handled says what a stall was spent on:
  listing   a folder of 10,000 sparse files with no video inside
  wheel     the same folder, 200 wheel notches one every 16 ms from the top
  control   the window idle on 200 clips while 64 busy threads run in another process
  arrivals  200 hard links to 1080p clips, every thumbnail asked for, with each writer the build has
  reopen    the same folder in a new run, its entries on disk, scrolled through a page every 100 ms
A writer is chosen as start-up chooses it: the child runs beside that module alone.
A new case is a function in bench_folder.cpp that adds its figures to the
result, dispatched by its name, and its rows here.
Usage: bench_folder.py --build BUILD
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_fixtures as fixtures  # noqa: E402
from bench_report import (beside_module, machine, machine_lines, parse_args, publish, table, targets,  # noqa: E402
                          writers)

LISTED = 10000
ARRIVING = 200
WRITERS = {"libav": "libav writer (the default)", "opencv": "OpenCV writer", "ffmpeg": "ffmpeg writer (no module)"}


def run(binary, scenario, folder, home):
    print(f"scenario: {scenario} ({os.path.basename(os.path.dirname(binary))})", file=sys.stderr, flush=True)
    env = {**os.environ, "HOME": home, "QT_QPA_PLATFORM": "offscreen"}
    done = subprocess.run([binary, scenario, folder], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          check=True)
    result = json.loads(done.stdout.decode().strip().splitlines()[-1])
    # Qt's own messages are counted by the child and kept off standard
    # error, so what reaches it comes from below Qt.
    result["stderr_bytes"] = len(done.stderr)
    result["stderr_first_line"] = done.stderr[:200].decode(errors="replace").split("\n")[0]
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    args = parse_args(parser)
    build = os.path.abspath(args.build)
    data = os.path.join(build, "bench-data", "fixtures")
    sparse = fixtures.sparse_folder(data, LISTED)
    clips = fixtures.clips(data, fixtures.GENERATION)
    fixtures.warm(clips)
    tmp = tempfile.mkdtemp(prefix="reeldeck-bench-folder-")
    try:
        linked = os.path.join(tmp, "linked")
        fixtures.link_folder(linked, clips, ARRIVING)
        default = beside_module(build, "bench_folder", writers(build)[0], os.path.join(tmp, "programs"))
        listing = run(default, "listing", sparse, tempfile.mkdtemp(dir=tmp))
        wheel = run(default, "wheel", sparse, tempfile.mkdtemp(dir=tmp))
        control = run(default, "control", linked, tempfile.mkdtemp(dir=tmp))
        arrivals, reopens = {}, {}
        for writer in writers(build):
            binary = beside_module(build, "bench_folder", writer, os.path.join(tmp, "programs"))
            home = tempfile.mkdtemp(dir=tmp)
            arrivals[writer] = run(binary, "arrivals", linked, home)
            reopens[writer] = run(binary, "reopen", linked, home)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    times = [{"what": f"folder of {LISTED} video files (sparse, no video inside)", "count": listing["rows"],
              **listing}]
    stalls = [{"phase": f"listing {LISTED} files until the first paint", **stall_of(listing, "")},
              {"phase": "the 3 s after (placeholders of the visible items arrive)", **stall_of(listing, "settle_")}]
    silence = [{"what": f"listing {LISTED} files", **listing}, {"what": f"wheel through {LISTED} files", **wheel},
               {"what": "control", **control}]
    for writer, a in arrivals.items():
        r, name = reopens[writer], WRITERS[writer]
        times += [{"what": f"{ARRIVING} thumbnails of 1080p clips arriving, {name}", "count": a["arrived"], **a},
                  {"what": f"next run, entries of the {name} on disk", "count": r["remembered"], **r}]
        stalls += [{"phase": f"{ARRIVING} arriving, {name}", **stall_of(a, "arrival_")},
                   {"phase": f"next run, {name} entries: opening the folder", **stall_of(r, "")},
                   {"phase": f"next run, {name} entries: scrolling through, a page every 100 ms",
                    **stall_of(r, "scroll_")}]
        silence += [{"what": f"arrivals, {name}", **a}, {"what": f"next run, {name} entries", **r}]
    stalls.append({"phase": f"wheel through {LISTED} files: {wheel['notches']} notches, "
                            f"{wheel['px_per_notch']:.0f} px each (rows {wheel['row_px']} px)",
                   **stall_of(wheel, "wheel_")})
    stalls.append({"phase": f"control: window idle, {control['burn_threads']} busy threads in another process",
                   **stall_of(control, "control_")})

    md = ["## Large folder and arriving thumbnails in the main window", "", *machine_lines(machine()), "",
          "### Times", ""]
    md += table([("what", "scenario", None), ("count", "rows / thumbnails", None),
                 ("listed_s", "all rows listed s", 3), ("first_paint_s", "first paint with rows s", 3),
                 ("arrival_s", "all thumbnails arrived s", 2)], times)
    md += ["### Event-loop stalls (lateness of a 1 ms precise timer on the GUI thread)", ""]
    md += table([("phase", "phase", None), ("stall_ms", "longest stall ms", 1),
                 ("event_ms", "longest single event ms", 1), ("event", "that event", None)], stalls)
    md += ["\"Longest single event\": the longest the GUI thread spent on one event of its loop (and what it sent on "
           "inside it). A stall much longer than every event is time the thread did not get the CPU.", "",
           "### Standard error of the program (Qt's own messages held back and counted)", ""]
    md += table([("what", "scenario", None), ("stderr_bytes", "bytes from below Qt", None),
                 ("stderr_first_line", "first line", None), ("qt_messages", "Qt messages", None)], silence)
    listing_stall = max(listing["stall_ms"], listing["settle_stall_ms"])
    arrival_stall = max(a["arrival_stall_ms"] for a in arrivals.values())
    stray = sum(s["stderr_bytes"] for s in silence)
    md += targets([(f"{LISTED:,} files: first paint", f"{listing['first_paint_s']:.3f} s", "≤ 1 s",
                    0 <= listing["first_paint_s"] <= 1.0),
                   (f"{LISTED:,} files: longest stall", f"{listing_stall:.1f} ms", "≤ 100 ms", listing_stall <= 100),
                   (f"wheel through {LISTED:,} files: longest stall", f"{wheel['wheel_stall_ms']:.1f} ms", "≤ 50 ms",
                    0 <= wheel["wheel_stall_ms"] <= 50),
                   (f"{ARRIVING} arriving: longest stall", f"{arrival_stall:.1f} ms", "≤ 50 ms", arrival_stall <= 50),
                   ("silence: bytes on standard error from below Qt", str(stray), "0", stray == 0)])
    publish(build, "folder", md, {"listing": listing, "wheel": wheel, "control": control, "arrivals": arrivals,
                                  "reopens": reopens})
    return 0


def stall_of(result, prefix):
    return {"stall_ms": result[prefix + "stall_ms"], "event_ms": result[prefix + "event_ms"],
            "event": result[prefix + "event"]}


if __name__ == "__main__":
    sys.exit(main())
