#!/usr/bin/python3
"""Checks the Debian packages that `make deb` makes, and the programs in them.

Default mode (a CTest entry): builds the packages from the build tree into a
temporary folder, then checks their file lists, their control fields, lintian's
verdict and the AppStream metadata, and starts the programs unpacked into
temporary roots under Xvfb: beside the libav package the program must make its
thumbnails with the libav module, beside the OpenCV package alone with OpenCV,
and with neither with ffmpeg (the module mapped into the process tells which).

--installed BINARY (used by scripts/deb-check.sh): starts an installed program
under Xvfb with a temporary HOME and checks the thumbnail it makes and the
module that made it.
"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from driver_support import (Failure, cache_key, check, child_pids, make_clip, mapped_modules, run,  # noqa: E402
                            wait_for)
from x_driver import App, XServer  # noqa: E402

APPSTREAM_ID = "example.c_seed_1888a607.reeldeck"
RECOMMENDS = "reeldeck-libav, reeldeck-opencv, ffmpeg, vlc"
LICENSE = "MIT"
# The frame-grabbing modules' packages, each the one module file alone.
MODULES = {"reeldeck-libav": "reeldeck_avgrab.so", "reeldeck-opencv": "reeldeck_cvgrab.so"}
# A module's entry is stored scaled to the default thumbnail size; the
# ffmpeg writer keeps the clip's full frame.
CLIP_SIZE = "320x180"
MODULE_ENTRY = "256x144"


def output(args):
    return subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE).stdout.decode()


def program_dir(libdir):
    """Where the program lives beside its modules; usr/bin/reeldeck is the launcher."""
    return f"usr/{libdir}/reeldeck"


def expected_files(package, libdir):
    """Every regular file each package must hold, relative to its root."""
    doc = f"usr/share/doc/{package}"
    if package == "reeldeck":
        return {
            "usr/bin/reeldeck",
            f"{program_dir(libdir)}/reeldeck",
            f"{program_dir(libdir)}/reeldeck_worker",
            "usr/share/applications/reeldeck.desktop",
            "usr/share/icons/hicolor/scalable/apps/reeldeck.svg",
            f"usr/share/metainfo/{APPSTREAM_ID}.metainfo.xml",
            "usr/share/man/man1/reeldeck.1.gz",
            f"{doc}/copyright",
            f"{doc}/changelog.gz",
        }
    return {f"{program_dir(libdir)}/{MODULES[package]}", f"{doc}/copyright", f"{doc}/changelog.gz"}


def contents(deb):
    """dpkg-deb --contents as {path: (mode, owner)}, paths without the leading './'."""
    found = {}
    for line in output(["dpkg-deb", "--contents", deb]).splitlines():
        fields = line.split(None, 5)
        path = fields[5].split(" -> ")[0]
        found[path.removeprefix("./").rstrip("/")] = (fields[0], fields[1])
    return found


def check_contents(deb, package, libdir):
    found = contents(deb)
    files = {p for p, (mode, _) in found.items() if not mode.startswith("d")}
    want = expected_files(package, libdir)
    check(files == want, f"{package} holds {sorted(files)}; missing {sorted(want - files)}, extra {sorted(files - want)}")
    parents = set()
    for path in want:
        while path := os.path.dirname(path):
            parents.add(path)
    dirs = {p for p, (mode, _) in found.items() if mode.startswith("d") and p not in ("", ".")}
    check(dirs <= parents, f"{package} has folders that hold none of its files: {sorted(dirs - parents)}")
    for path, (mode, owner) in found.items():
        check(owner == "root/root", f"{package}: {path} is owned by {owner}, not root/root")
        executable = path in ("usr/bin/reeldeck", f"{program_dir(libdir)}/reeldeck",
                              f"{program_dir(libdir)}/reeldeck_worker") or mode.startswith("d")
        want_mode = ("d" if mode.startswith("d") else "-") + ("rwxr-xr-x" if executable else "rw-r--r--")
        check(mode == want_mode, f"{package}: {path} has mode {mode}, not {want_mode}")


def field(deb, name):
    return output(["dpkg-deb", "--field", deb, name]).strip()


def dependency_names(depends):
    """Package names of a Depends field, without version constraints."""
    return {re.split(r"[\s(]", item.strip())[0] for item in depends.split(",") if item.strip()}


def owning_package(path):
    """The package that ships a library, tried under the names a merged /usr gives it."""
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):
        candidates.append(p[4:] if p.startswith("/usr/") else "/usr" + p)
    for p in candidates:
        result = subprocess.run(["dpkg-query", "-S", p], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        # Lines "package[, package]: path"; a diverted file (Debian 13's loader)
        # also gets "diversion by ... from/to: path" lines, which name no owner.
        owners = [line.split(":")[0].strip() for line in result.stdout.decode().splitlines()
                  if ":" in line and not line.startswith("diversion by ")]
        if result.returncode == 0 and owners:
            return owners[0]
    raise Failure(f"no package ships {path}")


def library_packages(elf):
    """The packages of the libraries an ELF file names as NEEDED, found through ldd."""
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", output(["readelf", "-d", elf]))
    listing = output(["ldd", elf])
    resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", listing, re.M))
    # The dynamic loader stands on a line of its own, by its full path.
    for loader in re.findall(r"^\s*(/\S+) \(0x", listing, re.M):
        resolved.setdefault(os.path.basename(loader), loader)
    missing = [n for n in needed if n not in resolved]
    check(not missing, f"ldd does not find {missing} for {elf}")
    return {owning_package(resolved[n]) for n in needed}


def check_fields(debs, root, version, libdir):
    """Control fields; Depends must name exactly the packages of the libraries each file links."""
    main = debs.get("reeldeck")
    for package, deb in debs.items():
        check(field(deb, "Package") == package, f"{deb} is not package {package}")
        check(field(deb, "Version") == version, f"{package} has version {field(deb, 'Version')}, not {version}")
        check(field(deb, "Section") == "video", f"{package} is in section {field(deb, 'Section')}")
        check(re.fullmatch(r"[^<>]+ <[^@<>\s]+@[^@<>\s]+>", field(deb, "Maintainer")),
              f"{package} has maintainer {field(deb, 'Maintainer')!r}")
        description = field(deb, "Description").splitlines()
        check(len(description) >= 2 and description[0].strip(), f"{package} lacks a short and a long description")

    depends = field(main, "Depends")
    # procps for pkill, which every playback runs, xdg-utils for xdg-open,
    # which plays where VLC is not found; the rest from the libraries. The
    # launcher is a POSIX shell script, run by the essential /bin/sh.
    with open(os.path.join(root, "usr/bin/reeldeck"), "rb") as f:
        check(f.readline() == b"#!/bin/sh\n", "usr/bin/reeldeck is not the shell launcher")
    # The decoding worker beside the program: its sandbox comes from libseccomp.
    worker = library_packages(os.path.join(root, program_dir(libdir), "reeldeck_worker"))
    check(any(name.startswith("libseccomp") for name in worker), f"the worker links no libseccomp: {sorted(worker)}")
    want = library_packages(os.path.join(root, program_dir(libdir), "reeldeck")) | worker | {"procps", "xdg-utils"}
    check(dependency_names(depends) == want, f"reeldeck depends on {depends!r}, its libraries come from {sorted(want)}")
    check(not any("opencv" in name or "libav" in name for name in want), "the program itself links OpenCV or libav")
    check(field(main, "Recommends") == RECOMMENDS, f"reeldeck recommends {field(main, 'Recommends')!r}")
    print(f"-- reeldeck Depends: {depends}\n-- reeldeck Recommends: {field(main, 'Recommends')}")

    for package, library in (("reeldeck-opencv", "opencv"), ("reeldeck-libav", "libav")):
        if package not in debs:
            continue
        depends = field(debs[package], "Depends")
        items = [item.strip() for item in depends.split(",")]
        check(f"reeldeck (= {version})" in items, f"{package} does not depend on reeldeck (= {version}): {depends}")
        want = library_packages(os.path.join(root, program_dir(libdir), MODULES[package])) | {"reeldeck"}
        check(dependency_names(depends) == want, f"{package} depends on {depends!r}, wants {sorted(want)}")
        check(any(library in name for name in want), f"the module of {package} links no {library} library")
        print(f"-- {package} Depends: {depends}")


def check_lintian(debs):
    result = subprocess.run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", *debs.values()],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = result.stdout.decode()
    print("-- lintian:\n" + (text.strip() or "(nothing)"))
    errors = [line for line in text.splitlines() if line.startswith("E:")]
    check(result.returncode == 0 and not errors, f"lintian reports errors (status {result.returncode})")


def check_metadata(root, version, libdir):
    """The metadata validates, and what it names is in the package."""
    metainfo = os.path.join(root, f"usr/share/metainfo/{APPSTREAM_ID}.metainfo.xml")
    for args in (["validate", "--no-net", metainfo], ["validate-tree", "--no-net", root]):
        result = subprocess.run(["appstreamcli", *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        print(f"-- appstreamcli {args[0]}:\n{result.stdout.decode().strip()}")
        check(result.returncode == 0, f"appstreamcli {args[0]} failed")
    run(["desktop-file-validate", os.path.join(root, "usr/share/applications/reeldeck.desktop")])

    component = ET.parse(metainfo).getroot()
    check(component.findtext("id") == APPSTREAM_ID, f"the metadata's id is {component.findtext('id')}")
    check(component.findtext("project_license") == LICENSE,
          f"the metadata's project licence is {component.findtext('project_license')!r}, not {LICENSE}")
    lang = "{http://www.w3.org/XML/1998/namespace}lang"
    for tag in ("name", "summary"):
        langs = {e.get(lang) for e in component.findall(tag)}
        check({None, "ja"} <= langs, f"the metadata's {tag} is not given in English and Japanese: {langs}")
    langs = {p.get(lang) for p in component.find("description").findall("p")}
    check({None, "ja"} <= langs, "the description is not given in English and Japanese")
    launchable = component.findtext("launchable[@type='desktop-id']")
    check(os.path.isfile(os.path.join(root, "usr/share/applications", launchable or "-")),
          f"the launchable {launchable} is not the packaged desktop entry")
    binary = component.findtext("provides/binary")
    check(os.access(os.path.join(root, "usr/bin", binary or "-"), os.X_OK), f"the provided binary {binary} is missing")
    releases = [r.get("version") for r in component.findall("releases/release")]
    check(releases[:1] == [version], f"the newest release in the metadata is {releases[:1]}, not {version}")
    # The change log's newest entry must be this version too, or a version bump left it behind.
    with gzip.open(os.path.join(root, "usr/share/doc/reeldeck/changelog.gz"), "rt") as f:
        top = f.readline()
    check(top.startswith(f"reeldeck ({version})"), f"the change log starts with {top.strip()!r}")
    # The manual page is written for the prefix it is installed to, /usr here.
    with gzip.open(os.path.join(root, "usr/share/man/man1/reeldeck.1.gz"), "rt") as f:
        page = f.read()
    check(re.search(rf'^\.TH REELDECK 1 \S+ "REELDECK {re.escape(version)}"', page, re.M),
          f"the manual page's title line is {page.splitlines()[0]!r}, not of version {version}")
    for path in ("/usr/bin/reeldeck", f"/{program_dir(libdir)}/reeldeck"):
        roff = path.replace("-", "\\-")
        check(f"\n.I {roff}\n" in page, f"the manual page's FILES do not name {path}")


def check_copyright(root, packages):
    """Each package's copyright file is in Debian's machine-readable form and names the licence."""
    for package in packages:
        text = open(os.path.join(root, f"usr/share/doc/{package}/copyright"), encoding="utf-8").read()
        paragraphs = [p for p in text.split("\n\n") if p.strip()]
        check(paragraphs[0].startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"),
              f"{package}'s copyright file is not in the machine-readable format")
        files = [p for p in paragraphs if p.startswith("Files: *\n")]
        check(files and f"\nLicense: {LICENSE}" in files[0], f"{package}'s copyright gives no {LICENSE} for its files")
        check(any(p.startswith(f"License: {LICENSE}\n ") for p in paragraphs),
              f"{package}'s copyright lacks the {LICENSE} licence text")


def thumbnail_size(binary, xserver, tmp, name, with_ffmpeg):
    """Starts the program on a folder with one clip and returns the size of the
    cache entry it writes, the modules mapped into the window then, and those
    mapped into its decoding workers. Without ffmpeg on the search path, only
    a module can make the entry."""
    home = os.path.join(tmp, f"home-{name}")
    videos = os.path.join(home, "Videos")
    os.makedirs(videos)
    clip = os.path.join(videos, "clip.mp4")
    make_clip(clip, "testsrc2", size=CLIP_SIZE)
    no_programs = os.path.join(tmp, "no-programs")
    os.makedirs(no_programs, exist_ok=True)
    path = os.environ.get("PATH", "") if with_ffmpeg else no_programs
    if with_ffmpeg:
        check(shutil.which("ffmpeg", path=path), "ffmpeg is not on the search path")
    app = App(binary, xserver, home, {"PATH": path}, log_path=os.path.join(tmp, f"{name}.log"))
    try:
        entry = os.path.join(home, ".video_thumb_cache", cache_key(clip))
        wait_for(f"the cache entry of {binary}", lambda: os.path.exists(entry), 30)
        # A grabbed entry is written whole before the window's next paint; give a slow save time.
        size = wait_for("a readable entry", lambda: subprocess.run(
            ["identify", "-format", "%wx%h", entry], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL).stdout.decode(), 10)
        modules = mapped_modules(app.proc.pid)
        in_workers = set()
        for pid in child_pids(app.proc.pid):
            try:
                if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "reeldeck_worker":
                    in_workers.update(mapped_modules(pid))
            except OSError:
                pass  # ended meanwhile
        check(app.close_like_window_manager() == 0, f"{binary} did not end with status 0: {app.output()}")
        return size, modules, sorted(in_workers)
    finally:
        app.kill()


def check_programs(debs, tmp):
    """The unpacked programs start and make thumbnails with the module of the
    packages beside them: libav's where it is, OpenCV's without it, ffmpeg
    with neither."""
    cases = []  # (packages unpacked beside reeldeck, the module that must make the entry)
    modules = [p for p in ("reeldeck-libav", "reeldeck-opencv") if p in debs]
    if modules:
        cases.append((modules, "libav" if "reeldeck-libav" in modules else "opencv"))
    if len(modules) == 2:
        cases.append((["reeldeck-opencv"], "opencv"))
    cases.append(([], "ffmpeg"))
    xserver = XServer()
    try:
        for i, (beside, want) in enumerate(cases):
            root = os.path.join(tmp, f"root-{i}")
            for package in ["reeldeck", *beside]:
                run(["dpkg-deb", "-x", debs[package], root])
            binary = os.path.join(root, "usr/bin/reeldeck")
            size, in_window, mapped = thumbnail_size(binary, xserver, tmp, f"case-{i}", with_ffmpeg=want == "ffmpeg")
            check(not in_window, f"beside {beside} the window itself loaded {in_window}")
            if want == "ffmpeg":
                check(size == CLIP_SIZE and not mapped,
                      f"reeldeck alone made a {size} entry with {mapped}, not the full {CLIP_SIZE} frame with ffmpeg")
                print(f"-- reeldeck alone: a full-frame {size} entry made by ffmpeg")
            else:
                check(size == MODULE_ENTRY and mapped == [want],
                      f"beside {beside} the program made a {size} entry with {mapped}, not {MODULE_ENTRY} with {want}")
                print(f"-- with {', '.join(beside)} unpacked beside it: a {size} entry made by the {want} module"
                      " in a worker")
    finally:
        xserver.stop()


def build_packages(cpack, build_dir, out):
    run([cpack, "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", out],
        stdout=subprocess.DEVNULL)
    return {name.split("_")[0]: os.path.join(out, name) for name in sorted(os.listdir(out)) if name.endswith(".deb")}


def package_check(args):
    tmp = tempfile.mkdtemp(prefix="reeldeck-deb-")
    try:
        debs = build_packages(args.cpack, args.build_dir, os.path.join(tmp, "out"))
        arch = output(["dpkg", "--print-architecture"]).strip()
        want = ({"reeldeck"} | ({"reeldeck-opencv"} if args.with_opencv else set())
                | ({"reeldeck-libav"} if args.with_libav else set()))
        check(set(debs) == want, f"cpack made {sorted(debs)}, not {sorted(want)}")
        for package, deb in debs.items():
            check(os.path.basename(deb) == f"{package}_{args.version}_{arch}.deb", f"package file {deb}")
            check_contents(deb, package, args.libdir)
            print(f"-- {package} holds exactly its {len(expected_files(package, args.libdir))} files, all root's")
        root = os.path.join(tmp, "root")
        for deb in debs.values():
            run(["dpkg-deb", "-x", deb, root])
        check_fields(debs, root, args.version, args.libdir)
        check_lintian(debs)
        check_metadata(root, args.version, args.libdir)
        check_copyright(root, debs)
        check_programs(debs, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def installed_check(args):
    tmp = tempfile.mkdtemp(prefix="reeldeck-installed-")
    try:
        xserver = XServer()
        try:
            size, mapped = thumbnail_size(args.installed, xserver, tmp, "installed",
                                          with_ffmpeg=args.expect == "ffmpeg")
        finally:
            xserver.stop()
        want = CLIP_SIZE if args.expect == "ffmpeg" else MODULE_ENTRY
        want_mapped = [] if args.expect == "ffmpeg" else [args.expect]
        check(size == want and mapped == want_mapped,
              f"the installed program made a {size} entry with {mapped}, not {want} with {args.expect}")
        print(f"-- {args.installed} made a {size} thumbnail with {args.expect}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cpack", default="cpack", help="the cpack of the CMake that configured the build")
    parser.add_argument("--build-dir", help="the configured and built tree to package")
    parser.add_argument("--version", help="the project's version, which the packages must carry")
    parser.add_argument("--libdir", default="lib", help="the install library folder (CMAKE_INSTALL_LIBDIR)")
    parser.add_argument("--with-opencv", action="store_true", help="the OpenCV module was built")
    parser.add_argument("--with-libav", action="store_true", help="the libav module was built")
    parser.add_argument("--installed", metavar="BINARY", help="instead: run an installed program")
    parser.add_argument("--expect", choices=("libav", "opencv", "ffmpeg"), default="libav",
                        help="with --installed: which writer must make the thumbnail")
    args = parser.parse_args()
    if not args.installed and not (args.build_dir and args.version):
        parser.error("--build-dir and --version are needed")
    try:
        installed_check(args) if args.installed else package_check(args)
    except (Failure, subprocess.CalledProcessError) as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print("all package checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
