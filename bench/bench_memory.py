#!/usr/bin/python3
"""Memory per remembered thumbnail in the provider, at the default and the largest thumbnail size.

Each size in a fresh process (bench_memory), the program's default writer
making the one real thumbnail that every remembered copy holds.
Usage: bench_memory.py --build BUILD
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_fixtures as fixtures  # noqa: E402
from bench_report import machine, machine_lines, parse_args, publish, table, targets  # noqa: E402

SIZES = [((256, 144), 2000), ((1024, 576), 300)]
FORMATS = {4: "RGB32", 6: "ARGB32_Premultiplied", 13: "RGB888"}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    args = parse_args(parser)
    build = os.path.abspath(args.build)
    clip = fixtures.clips(os.path.join(build, "bench-data", "fixtures"), fixtures.GENERATION)[0]
    rows, goals = [], []
    for (width, height), count in SIZES:
        with tempfile.TemporaryDirectory(prefix="reeldeck-bench-memory-") as home:
            env = {**os.environ, "HOME": home, "XDG_RUNTIME_DIR": home, "QT_QPA_PLATFORM": "offscreen"}
            out = subprocess.run([os.path.join(build, "bin", "bench_memory"), str(width), str(height), str(count), clip],
                                 env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, check=True).stdout
        r = json.loads(out.decode().strip().splitlines()[-1])
        limit = 1.1 * r["pixmap_width"] * r["pixmap_height"] * 4
        held = max(r["heap_per_thumb"], r["rss_per_thumb"])
        rows.append({"size": f"{width}×{height}", "count": count, "format": FORMATS.get(r["image_format"], r["image_format"]),
                     "depth": r["pixmap_depth"], "heap_kib": r["heap_per_thumb"] / 1024,
                     "rss_kib": r["rss_per_thumb"] / 1024, "limit_kib": limit / 1024})
        goals.append((f"memory per thumbnail at {width}×{height}", f"{held / 1024:.1f} KiB",
                      f"≤ {limit / 1024:.1f} KiB", held <= limit))
    md = ["## Memory per remembered thumbnail", "", *machine_lines(machine()), "",
          "### Thumbnails remembered by the provider (generation results, the default writer)", ""]
    md += table([("size", "thumbnail size", None), ("count", "remembered", None), ("format", "result image format", None),
                 ("depth", "pixmap depth", None), ("heap_kib", "heap per thumbnail KiB", 1),
                 ("rss_kib", "RSS per thumbnail KiB", 1), ("limit_kib", "1.1 × w × h × 4 KiB", 1)], rows)
    md += ["Heap: growth of the C heap in use (mallinfo2); RSS: growth of the resident set; the target is checked "
           "against the larger of the two.", ""] + targets(goals)
    publish(build, "memory", md, {"rows": rows})
    return 0


if __name__ == "__main__":
    sys.exit(main())
