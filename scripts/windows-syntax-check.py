#!/usr/bin/env python3
"""Compiles every source file below a folder for Windows, syntax only.

Each file's own command from the build's compile_commands.json is run with
the MinGW-w64 cross compiler instead of the host's, with -fsyntax-only, so
the code behind Q_OS_WIN is parsed and type-checked against the installed
Qt and OpenCV headers. Nothing is linked and nothing is run. Exits 0 when
every file compiles, 1 when one does not, 77 when there is no cross compiler or
the installed Qt headers have no Windows declarations.

Usage: windows-syntax-check.py --compiler CXX [--jobs N] compile_commands.json FOLDER
"""

import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

SKIPPED = 77


def cross_command(entry, compiler):
    """The entry's command for the cross compiler: no output file, syntax only."""
    source = entry["file"]
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    # A warning fails the check too: the native build is kept warning-free.
    command = [compiler, "-fsyntax-only", "-Werror"]
    skip_next = False
    for word in words[1:]:
        if skip_next:
            skip_next = False
        elif word in ("-o", "-MF", "-MT", "-MQ"):
            skip_next = True
        elif word in ("-c", "-MD", "-MMD", source):
            pass
        else:
            # Qt's mkspec folder for this host holds Linux definitions; the
            # Windows one stands beside it.
            command.append(word.replace("/mkspecs/linux-g++", "/mkspecs/win32-g++"))
    command.append(source)
    return command


def qt_has_windows_headers(entry):
    """Whether the QtCore include folder this build uses has Qt's Windows header."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    folders = []
    for i, word in enumerate(words):
        if word in ("-I", "-isystem") and i + 1 < len(words):
            folders.append(words[i + 1])
        elif word.startswith("-I"):
            folders.append(word[2:])
    cores = [f for f in folders if os.path.basename(os.path.normpath(f)) == "QtCore"]
    return any(os.path.exists(os.path.join(f, "qt_windows.h")) for f in cores)


def compile_one(entry, compiler):
    result = subprocess.run(cross_command(entry, compiler), cwd=entry["directory"],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return entry["file"], result.returncode, result.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compiler", default="")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("compile_commands")
    parser.add_argument("folder")
    args = parser.parse_args()

    if not args.compiler or not os.access(args.compiler, os.X_OK):
        print("windows-syntax-check: no MinGW-w64 cross compiler "
              "(Debian: g++-mingw-w64-x86-64-posix); skipped")
        return SKIPPED

    folder = os.path.realpath(args.folder) + os.sep
    with open(args.compile_commands) as f:
        entries = [e for e in json.load(f)
                   if os.path.realpath(os.path.join(e["directory"], e["file"])).startswith(folder)]
    if not entries:
        print(f"windows-syntax-check: no sources below {folder} in {args.compile_commands}")
        return 1

    # Debian 13's Qt headers leave out the Windows-only ones (qt_windows.h,
    # qwindowdefs_win.h): against them nothing Windows-side can be checked.
    if not qt_has_windows_headers(entries[0]):
        print("windows-syntax-check: the installed Qt headers hold no Windows declarations "
              "(QtCore/qt_windows.h is missing); skipped")
        return SKIPPED

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for source, code, errors in pool.map(lambda e: compile_one(e, args.compiler), entries):
            if errors:
                sys.stdout.write(errors)
            if code != 0:
                failed.append(os.path.relpath(source, folder))
    print(f"windows-syntax-check: {len(entries) - len(failed)} of {len(entries)} files compile for Windows")
    for source in failed:
        print(f"  does not compile: {source}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
