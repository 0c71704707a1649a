#!/usr/bin/python3
"""Puts docs/benchmarks.md together from the Markdown that the benchmarks wrote into their results folder.

Usage: benchmarks_page.py RESULTS_DIR OUTPUT.md

Every <name>.md of the folder becomes one section, in the order below and then
by name, with the time of its run from <name>.json; a <name>.csv, the output of
a Qt Test program of QBENCHMARK rows, becomes a table. Nothing in the page is
typed by hand except this introduction and the closing figures that choices in
the code rest on. A program is named by its commit and build options: a
folder of the measuring machine (the build's, the source tree's, a temporary
or home one) that a section still holds is taken out, with a warning.
"""

import csv
import json
import os
import re
import sys
from datetime import datetime, timezone

ORDER = ["user_view", "ffmpeg_admission", "slow_storage", "slow_storage_churn", "decode_levers", "memory_limit",
         "generation", "folder", "gui_get", "memory"]
# A benchmark run on another release follows the same benchmark's section.
RELEASES = ["_debian13"]

INTRO = """# Benchmarks

The figures below are the benchmarks' own output, put together by `make bench`
(`bench/benchmarks_page.py`) from the Markdown each benchmark writes beside its
JSON in `build/bench-data/results/`. Each section says when it ran and on what.
Run one benchmark alone with `make bench BENCHMARKS=name`; compare program
builds in one batch with
`bench/bench_user_view.py --build build --program before=PATH --program after=PATH`.

Figures marked N cores come from an emulation: the program, its X server and
the ffmpeg anchor run under `taskset` on N cores with a preload library that
makes `sysconf` and `get_nprocs` report N processors; the cores' speed, caches
and memory bandwidth are those of the machine named.
"""


# Measured once, while the code they explain was written; the comments there
# give the reasons and point here.
CODE_FIGURES = """## Figures behind choices in the code

- Peak bytes of one libav grab (`src/thumbs/avgrab/decode_cost.h`), resident size
  during one grab on libav 5.1 with the program's own share taken away, against
  what the estimate gives: 1080p H.264 38 MB (estimate 38 MB); 4K HEVC at one
  thread 124 MB (138 MB); four frame threads add 24 MB at 1080p and 72 MB at 4K
  (23 and 94 MB); four slice threads add nothing.
- Decoder threads of a libav grab (same file), 4K HEVC, the frame at 3 s: 0.53
  CPU-s at one thread, 0.60 to 0.70 at two to four; slice threads shorten a grab
  with wavefronts by a third to a half at four; frame threads, at one to four,
  bought 0 to 18 % of the time for 25 to 40 % more CPU.
- Bytes of one OpenCV capture (`src/thumbs/cvgrab/capture_cost.h`): the estimate
  fits the resident size during a read at 3 s on OpenCV 4.6's FFmpeg back end
  within 10 %, for 1080p H.264 and 2160p HEVC at 1 to 16 threads.
- glibc's mmap threshold (`src/thumbs/cvgrab/cvgrab_module.cpp`): without the
  fixed 1 MB threshold, the resident size at 4K crept from 480 to 830 MB over a
  folder despite malloc_trim.
- The start hold while a folder is listed (`src/app/main_window.cpp`): 10,000
  files list in about 0.12 s, well within its 0.5 s bound; finding a video's row
  by walking the rows took tens of milliseconds per arriving thumbnail in a
  folder of 10,000 videos.
"""


def local_folders(results):
    """Absolute paths of the measuring machine that the page must not show:
    the build folder (RESULTS_DIR is BUILD/bench-data/results), the source
    tree, and temporary and home folders."""
    build = os.path.dirname(os.path.dirname(os.path.abspath(results)))
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    roots = sorted({build, source, "/tmp", "/var/tmp", "/home", "/root"}, key=len, reverse=True)
    return re.compile("(?:" + "|".join(re.escape(r.rstrip("/")) for r in roots if r.rstrip("/"))
                      + r")(?:/[^\s`|),;]*)?(?![^\s`|),;])")


def without_local_folders(text, pattern, name):
    found = sorted(set(m.group(0) for m in pattern.finditer(text)))
    if found:
        print(f"benchmarks_page: {name}: took out the local folders {', '.join(found)}", file=sys.stderr)
    return pattern.sub("(a local folder)", text)


# The headings of the Qt Test programs' sections.
CSV_TITLES = {"gui_get": "What a thumbnail costs where: the GUI thread's request, reading an entry, fitting a frame"}
# Qt Test's metric: its unit here and the factor to it.
METRICS = {"WalltimeMilliseconds": ("µs", 1000.0), "CPUTicks": ("CPU ticks", 1.0),
           "InstructionReads": ("instructions", 1.0)}


def csv_section(name, path):
    """A Qt Test CSV (function, row, metric, value per call, total, iterations) as a Markdown table."""
    lines = [f"## {CSV_TITLES.get(name, name)}", "",
             f"Qt Test's QBENCHMARK (`bench_{name}`); the value is per call.", "",
             "| benchmark | row | per call | unit | iterations |", "| --- | --- | --- | --- | --- |"]
    with open(path, encoding="utf-8", newline="") as f:
        for row in csv.reader(f):
            if len(row) < 6:
                continue
            function, tag, metric, value, _, iterations = row[:6]
            unit, factor = METRICS.get(metric, (metric, 1.0))
            per_call = float(value) * factor
            shown = f"{per_call:.0f}" if per_call >= 100 else f"{per_call:.1f}" if per_call >= 10 else f"{per_call:.3g}"
            lines.append(f"| {function} | {tag} | {shown} | {unit} | {iterations} |")
    return "\n".join(lines)


def section_key(name):
    # A comparison's sections stay together, before ahead of after.
    stem, _, last = name.rpartition("_")
    return (stem, 0, "") if last == "before" else (stem, 1, "") if last == "after" else (name, 2, "")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    results, output = sys.argv[1], sys.argv[2]
    files = os.listdir(results)
    names = sorted({n.rsplit(".", 1)[0] for n in files if n.endswith((".md", ".csv"))}, key=section_key)
    ordered = []
    for n in ORDER + [n for n in names if n not in ORDER]:
        for variant in [n] + [n + release for release in RELEASES]:
            if variant in names and variant not in ordered:
                ordered.append(variant)
    names = ordered
    if not names:
        print(f"benchmarks_page: no results in {results}", file=sys.stderr)
        return 1
    parts = [INTRO]
    local = local_folders(results)
    for name in names:
        path = os.path.join(results, name)
        # The newer of the two where a benchmark has become a Qt Test program.
        from_csv = os.path.exists(path + ".csv") and (
            not os.path.exists(path + ".md") or os.path.getmtime(path + ".csv") >= os.path.getmtime(path + ".md"))
        when = ""
        if from_csv:
            text = csv_section(name, path + ".csv")
            when = datetime.fromtimestamp(os.path.getmtime(path + ".csv"), timezone.utc).replace(
                microsecond=0).isoformat()
        else:
            with open(path + ".md", encoding="utf-8") as f:
                text = f.read().strip()
            try:
                with open(path + ".json", encoding="utf-8") as f:
                    when = json.load(f).get("when", "")
            except (OSError, ValueError):
                pass
        text = without_local_folders(text, local, name)
        lines = text.split("\n")
        # The benchmark's own heading first, then when it ran.
        if when and lines and lines[0].startswith("## "):
            lines.insert(1, f"\n_Run {when} (`{name}`)._")
        parts.append("\n".join(lines))
    parts.append(CODE_FIGURES)
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n\n".join(parts) + "\n")
    print(f"benchmarks page written to {output} from {len(names)} results")
    return 0


if __name__ == "__main__":
    sys.exit(main())
