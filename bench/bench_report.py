#!/usr/bin/python3
"""What the benchmarks share, and the page they make: docs/benchmarks.md.

As a module: medians, number formatting, Markdown tables, the machine and
program a run measured, the process-tree figures Qt cannot give, and
publish(), which writes a benchmark's section to BUILD/bench-data/results.
As a script: `bench_report.py RESULTS_DIR OUTPUT.md` puts the page together
from that folder: every NAME.md a section, every NAME.csv (the `-o NAME.csv,csv`
output of a Qt Test program of QBENCHMARK rows) a table.

Adding a benchmark:
  - a measurement of the program's own classes that fits QBENCHMARK: a Qt
    Test program bench/bench_NAME.cpp, listed in bench/CMakeLists.txt, with
    its heading in QT_TITLES below; make bench runs it with the CSV output;
  - anything else (child processes, the real program, memory, stalls): a
    script bench/bench_NAME.py whose main() builds its lines with table()
    and ends with publish(); a C++ part it needs runs as its child and
    prints its figures as one JSON line (see bench_memory.cpp);
  - then NAME in BENCHMARKS in the Makefile, and in ORDER below for its
    place on the page.
Every script gets BENCH_PY_ARGS: parse its options with parse_args(), which
leaves the others' options alone.
"""

import csv
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
from datetime import datetime, timezone

ORDER = ["workers", "user_view", "slow_storage", "slow_storage_churn", "decode_levers", "memory_limit", "generation", "folder",
         "gui_get", "memory"]
# A benchmark run on another release follows the same benchmark's section.
RELEASES = ["_debian13"]
QT_TITLES = {"gui_get": "What a thumbnail costs where: the GUI thread's request, reading an entry, fitting a frame"}
# Qt Test's metric: its unit on the page and the factor to it.
METRICS = {"WalltimeMilliseconds": ("µs", 1000.0), "WalltimeNanoseconds": ("µs", 0.001),
           "CPUTicks": ("CPU ticks", 1.0), "InstructionReads": ("instructions", 1.0)}
HERE = os.path.dirname(os.path.abspath(__file__))

INTRO = """# Benchmarks

The figures below are the benchmarks' own output, put together by `make bench`
(`bench/bench_report.py`, which says how to add a benchmark) from what each
wrote into `build/bench-data/results/`. Each section says when it ran and on
what. Run one benchmark alone with `make bench BENCHMARKS=name`; compare
program builds in one batch with
`bench/bench_user_view.py --build build --program before=PATH --program after=PATH`.

Figures marked N cores come from an emulation: the program, its X server and
the ffmpeg anchor run under `taskset` on N cores with a preload library that
makes `sysconf` and `get_nprocs` report N processors; the cores' speed, caches
and memory bandwidth are those of the machine named.
"""


# ---- for the benchmarks -------------------------------------------------

def parse_args(parser):
    """The options of one benchmark; make bench hands every script the same
    BENCH_PY_ARGS, and those of the others (--cores, --cases, ...) are left alone."""
    args, others = parser.parse_known_args()
    if others:
        print(f"{parser.prog}: leaving {' '.join(others)} to the other benchmarks", file=sys.stderr)
    return args


def median(values):
    """The median of the values that are there (None left out); None when none is."""
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, decimals=None):
    if value is None:
        return "–"
    if isinstance(value, (str, int)) or decimals is None:
        return str(value)
    return f"{value:.{decimals}f}"


def table(columns, rows):
    """Markdown lines of rows (dicts) under columns of (key, heading, decimals)."""
    return (["| " + " | ".join(heading for _, heading, _ in columns) + " |",
             "| " + " | ".join("---" for _ in columns) + " |"]
            + ["| " + " | ".join(fmt(row.get(key), decimals) for key, _, decimals in columns) + " |"
               for row in rows] + [""])


def targets(rows):
    """The closing table of (what, measured, limit text, met) rows."""
    return ["### Targets", ""] + table(
        [("what", "target", None), ("measured", "measured", None), ("limit", "limit", None), ("met", "met", None)],
        [{"what": what, "measured": measured, "limit": limit, "met": "yes" if met else "**no**"}
         for what, measured, limit, met in rows])


def machine():
    """The machine and the libraries a run measured, as a dict."""
    cpu = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    ffmpeg = subprocess.run(["ffmpeg", "-hide_banner", "-version"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL).stdout.decode(errors="replace").split("\n")[0]
    versions = {}
    # The development packages keep their names across releases (the
    # libraries' carry their ABI: libqt6core6t64, libopencv-videoio410, ...).
    for key, package in (("qt", "qt6-base-dev"), ("opencv", "libopencv-videoio-dev"), ("libav", "libavcodec-dev")):
        q = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
        versions[key] = q.stdout.decode() if q.returncode == 0 else ""
    return {"cores": os.cpu_count(), "cpu_model": cpu, "kernel": platform.release(),
            "qt_package": versions["qt"], "opencv_package": versions["opencv"], "libav_package": versions["libav"],
            "ffmpeg": ffmpeg.replace("ffmpeg version ", "").split(" ")[0]}


def machine_lines(info):
    return [f"- machine: {info['cores']} cores, {info['cpu_model']}; kernel {info['kernel']}",
            f"- Qt package {info['qt_package']}, OpenCV package {info['opencv_package']}, "
            f"libav package {info['libav_package']}, ffmpeg {info['ffmpeg']}"]


def git_output(source, *args):
    """What git prints for the checkout at source; empty without git or a checkout."""
    try:
        return subprocess.run(["git", "-C", source, *args], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL).stdout.decode().strip()
    except OSError:
        return ""


def describe_program(path):
    """What a program binary is, by the commit and build options of the build
    folder it sits in (BUILD/bin/NAME), never by a folder of this machine."""
    build = os.path.dirname(os.path.dirname(os.path.realpath(path)))
    cache = {}
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.match(r"^([A-Za-z_]+):[A-Z]+=(.*)$", line.rstrip("\n"))
                if m:
                    cache[m.group(1)] = m.group(2)
    except OSError:
        return "a program outside a build folder (commit and build options unknown)"
    source = cache.get("CMAKE_HOME_DIRECTORY", "")
    commit = git_output(source, "rev-parse", "--short", "HEAD") if source else ""
    if commit:
        changed = git_output(source, "status", "--porcelain", "--untracked-files=no")
        commit = f"commit {commit}" + (" with uncommitted changes" if changed else "")
    else:
        # A copy of a checkout without git (the Debian 13 root) names its commit in a file.
        try:
            with open(os.path.join(source, ".source-commit"), encoding="utf-8") as f:
                commit = f"commit {f.read().strip()}"
        except OSError:
            commit = "commit unknown"
    options = [f"CMAKE_BUILD_TYPE={cache.get('CMAKE_BUILD_TYPE') or '(none)'}"]
    options += [f"{key}={cache[key]}" for key in ("REELDECK_WITH_LIBAV", "REELDECK_WITH_OPENCV") if key in cache]
    if cache.get("CMAKE_CXX_FLAGS"):
        options.append(f"CMAKE_CXX_FLAGS={cache['CMAKE_CXX_FLAGS']}")
    return f"{commit}, " + " ".join(options)


def proc_status(pid):
    """VmHWM and VmRSS in bytes, and the thread count, of one process; None when it has gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            text = f.read()
    except OSError:
        return None
    values = {}
    for key in ("VmHWM", "VmRSS", "Threads"):
        m = re.search(rf"^{key}:\s+(\d+)", text, re.M)
        values[key] = int(m.group(1)) if m else 0
    return values["VmHWM"] * 1024, values["VmRSS"] * 1024, values["Threads"]


def tree(pid):
    """Resident bytes and threads of pid and every process descended from it, now."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                # The parent follows the command name, which may itself hold spaces.
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    rss = threads = 0
    todo = [pid]
    while todo:
        current = todo.pop()
        status = proc_status(current)
        if status:
            rss += status[1]
            threads += status[2]
        todo += children.get(current, [])
    return rss, threads


def cpu_counters():
    """(busy, stolen) CPU seconds of all cores since boot, from /proc/stat."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:9]]
    tick = os.sysconf("SC_CLK_TCK")
    user, nice, system, idle, iowait, irq, softirq, steal = fields
    return (user + nice + system + irq + softirq) / tick, steal / tick


# The frame writers and the module file each needs; start-up loads the
# modules that sit beside the executable.
MODULES = {"libav": "reeldeck_avgrab.so", "opencv": "reeldeck_cvgrab.so", "ffmpeg": None}


def writers(build):
    """The writers this build can run, its default first."""
    return [w for w, module in MODULES.items() if not module or os.path.exists(os.path.join(build, "bin", module))]


def beside_module(build, binary, writer, folder):
    """A copy of BUILD/bin/binary in folder, beside the module of writer
    alone, so that start-up chooses that writer as it would on its own."""
    home = os.path.join(folder, writer)
    os.makedirs(home, exist_ok=True)
    shutil.copy2(os.path.join(build, "bin", binary), home)
    if MODULES[writer]:
        shutil.copy2(os.path.join(build, "bin", MODULES[writer]), home)
    return os.path.join(home, binary)


def publish(build, name, lines, data):
    """Prints a benchmark's section (lines of Markdown starting with its "## "
    heading) and writes it, with its figures as JSON, to the results folder."""
    text = "\n".join(lines).rstrip("\n") + "\n"
    sys.stdout.write(text)
    results = os.path.join(os.path.abspath(build), "bench-data", "results")
    os.makedirs(results, exist_ok=True)
    with open(os.path.join(results, f"{name}.json"), "w") as f:
        json.dump({"benchmark": name, "when": datetime.now(timezone.utc).replace(microsecond=0).isoformat(),
                   **data}, f, indent=1, ensure_ascii=False)
    with open(os.path.join(results, f"{name}.md"), "w") as f:
        f.write(text)
    print(f"Figures written to {os.path.join(results, name)}.json\n")


# ---- the page -----------------------------------------------------------

def qt_section(name, path):
    """A Qt Test CSV (function, row, metric, value per call, total, iterations) as a section."""
    lines = [f"## {QT_TITLES.get(name, name)}", "", f"Qt Test's QBENCHMARK (`bench_{name}`); the value is per call.",
             ""]
    rows = []
    with open(path, encoding="utf-8", newline="") as f:
        for function, tag, metric, value, _, iterations, *_ in (r for r in csv.reader(f) if len(r) >= 6):
            unit, factor = METRICS.get(metric, (metric, 1.0))
            per_call = float(value) * factor
            shown = f"{per_call:.0f}" if per_call >= 100 else f"{per_call:.1f}" if per_call >= 10 else f"{per_call:.3g}"
            rows.append({"function": function, "tag": tag, "value": shown, "unit": unit, "iterations": iterations})
    return "\n".join(lines + table([("function", "benchmark", None), ("tag", "row", None), ("value", "per call", None),
                                    ("unit", "unit", None), ("iterations", "iterations", None)], rows))


def without_local_folders(text, results, name):
    """The section with the measuring machine's own folders (the build's, the
    source tree's, temporary and home ones) taken out, with a warning."""
    build = os.path.dirname(os.path.dirname(os.path.abspath(results)))
    roots = sorted({build, os.path.dirname(HERE), "/tmp", "/var/tmp", "/home", "/root"}, key=len, reverse=True)
    pattern = re.compile("(?:" + "|".join(re.escape(r.rstrip("/")) for r in roots if r.rstrip("/"))
                         + r")(?:/[^\s`|),;]*)?(?![^\s`|),;])")
    found = sorted(set(m.group(0) for m in pattern.finditer(text)))
    if found:
        print(f"bench_report: {name}: took out the local folders {', '.join(found)}", file=sys.stderr)
    return pattern.sub("(a local folder)", text)


def page(results, output):
    stems = {n.rsplit(".", 1)[0] for n in os.listdir(results) if n.endswith((".md", ".csv"))}
    names = []
    for stem in ORDER + sorted(stems - set(ORDER)):
        names += [n for n in [stem] + [stem + release for release in RELEASES] if n in stems and n not in names]
    if not names:
        print(f"bench_report: no results in {results}", file=sys.stderr)
        return 1
    parts = [INTRO]
    for name in names:
        path = os.path.join(results, name)
        if os.path.exists(path + ".csv"):
            text = qt_section(name, path + ".csv")
            when = datetime.fromtimestamp(os.path.getmtime(path + ".csv"), timezone.utc).replace(microsecond=0)
            when = when.isoformat()
        else:
            with open(path + ".md", encoding="utf-8") as f:
                text = f.read().strip()
            try:
                with open(path + ".json", encoding="utf-8") as f:
                    when = json.load(f).get("when", "")
            except (OSError, ValueError):
                when = ""
        heading, _, rest = without_local_folders(text, results, name).partition("\n")
        parts.append(f"{heading}\n\n_Run {when} (`{name}`)._\n{rest}" if when else f"{heading}\n{rest}")
    # Figures measured once, while the code they explain was written; the
    # comments there point to them.
    with open(os.path.join(HERE, "code_figures.md"), encoding="utf-8") as f:
        parts.append(f.read().strip())
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n\n".join(parts) + "\n")
    print(f"benchmarks page written to {output} from {len(names)} results")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(page(sys.argv[1], sys.argv[2]))
