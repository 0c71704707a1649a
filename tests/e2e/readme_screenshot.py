#!/usr/bin/python3
"""Makes the README's screenshot: the real program in Xvfb on a folder of generated clips.

    tests/e2e/readme_screenshot.py build/bin/reeldeck docs/screenshot.png

The root field shows HOME's Videos, so the shot's HOME is an ordinary-looking
/home/user: the script runs itself again in a mount namespace of its own
(unshare, as root or where user namespaces are allowed) with a tmpfs over
/home, which nothing outside sees and which goes with the run.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from driver_support import cache_key, wait_for  # noqa: E402
from x_driver import App, XServer  # noqa: E402

CLIPS = [
    ("夏祭り 2024.mp4", "testsrc2"),
    ("beach walk.mkv", "smptehdbars"),
    ("birthday.mov", "rgbtestsrc"),
    ("city at night.mp4", "mandelbrot=maxiter=300"),
    ("garden.avi", "testsrc"),
    ("mountain trail.m4v", "smptebars"),
    ("rehearsal.mp4", "yuvtestsrc"),
    ("travel diary.mp4", "life=ratio=0.2:mold=10"),
]


SHOT_HOME = "/home/user"
IN_NAMESPACE = "REELDECK_SHOT_NAMESPACE"


def main():
    binary, target = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.environ.get(IN_NAMESPACE) != "1":
        env = dict(os.environ, **{IN_NAMESPACE: "1"})
        return subprocess.run(["unshare", "--mount", "--map-root-user", sys.executable, os.path.abspath(__file__),
                               binary, target], env=env).returncode
    # The real /home stays reachable there, for a checkout that lives in it.
    # Only ever removed with rmdir: a tree removal would go through the mount.
    real_home = tempfile.mkdtemp(prefix="reeldeck-shot-real-home-")
    subprocess.run(["mount", "--rbind", "/home", real_home], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "shot-home", "/home"], check=True)
    binary, target = (real_home + p[len("/home"):] if p.startswith("/home/") else p for p in (binary, target))
    tmp = tempfile.mkdtemp(prefix="reeldeck-shot-")
    try:
        home = SHOT_HOME
        videos = os.path.join(home, "Videos")
        for sub in ("2023", "2024", "family"):
            os.makedirs(os.path.join(videos, sub))
        clips = []
        for name, source in CLIPS:
            path = os.path.join(videos, name)
            make_pattern(path, source)
            clips.append(path)
        xserver = XServer()
        try:
            app = App(binary, xserver, home, {"PATH": os.environ["PATH"]}, log_path=os.path.join(tmp, "program.log"))
            cache = os.path.join(home, ".video_thumb_cache")
            wait_for("every thumbnail", lambda: all(os.path.exists(os.path.join(cache, cache_key(c)))
                                                    for c in clips), 60)
            time.sleep(1.5)
            shot = os.path.join(tmp, "shot.png")
            app.screenshot(shot)
            # A palette keeps the file small; the picture is mostly flat colours.
            subprocess.run(["convert", shot, "-resize", "75%", "-colors", "128", "-strip", target], check=True)
            app.close_like_window_manager()
        finally:
            xserver.stop()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
        subprocess.run(["umount", "--recursive", real_home], check=True)
        os.rmdir(real_home)


def make_pattern(path, source):
    """A 5 s 320x180 clip from a lavfi source given with its own options."""
    name, _, options = source.partition("=")
    source = f"{name}=size=320x180:rate=25" + (f":{options}" if options else "")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-t", "5",
                    "-pix_fmt", "yuv420p", path], check=True)


if __name__ == "__main__":
    sys.exit(main())
