#!/usr/bin/python3
"""Puts docs/benchmarks.md together from the Markdown that the benchmarks wrote into their results folder.

Usage: benchmarks_page.py RESULTS_DIR OUTPUT.md

Every <name>.md of the folder becomes one section, in the order below and then
by name, with the time of its run from <name>.json. Nothing in the page is
typed by hand except this introduction.
"""

import json
import os
import sys

ORDER = ["user_view", "slow_storage", "decode_levers", "generation", "folder", "gui_get", "memory", "memory_limit"]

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


def section_key(name):
    # A comparison's sections stay together, before ahead of after.
    stem, _, last = name.rpartition("_")
    return (stem, 0, "") if last == "before" else (stem, 1, "") if last == "after" else (name, 2, "")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    results, output = sys.argv[1], sys.argv[2]
    names = sorted((n[:-3] for n in os.listdir(results) if n.endswith(".md")), key=section_key)
    names = [n for n in ORDER if n in names] + [n for n in names if n not in ORDER]
    if not names:
        print(f"benchmarks_page: no results in {results}", file=sys.stderr)
        return 1
    parts = [INTRO]
    for name in names:
        with open(os.path.join(results, name + ".md"), encoding="utf-8") as f:
            text = f.read().strip()
        when = ""
        try:
            with open(os.path.join(results, name + ".json"), encoding="utf-8") as f:
                when = json.load(f).get("when", "")
        except (OSError, ValueError):
            pass
        lines = text.split("\n")
        # The benchmark's own heading first, then when it ran.
        if when and lines and lines[0].startswith("## "):
            lines.insert(1, f"\n_Run {when} (`{name}`)._")
        parts.append("\n".join(lines))
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n\n".join(parts) + "\n")
    print(f"benchmarks page written to {output} from {len(names)} results")
    return 0


if __name__ == "__main__":
    sys.exit(main())
