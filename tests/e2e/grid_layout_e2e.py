#!/usr/bin/python3
"""The grid's layout as a person sees it, in the real program under Xvfb.

A folder holds a wide, a 4:3 and a portrait clip, one row of the grid. Once
their thumbnails are shown, the captions' text rows must coincide, and the
first row's picture box must start as far below the top of the grid as it
starts from the grid's left side.

    tests/e2e/grid_layout_e2e.py build/bin/reeldeck [--screenshots DIR]
"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from driver_support import cache_key, check, run, run_scenario, wait_for  # noqa: E402
from x_driver import App, XServer, blobs  # noqa: E402

# Solid colours, so a picture's edges are exactly where its colour ends. Each
# name has a letter reaching up (l, d) and one reaching down (p): the text rows
# of a caption then span the same height whatever the rest of the name.
CLIPS = [
    ("clip 1 wide.mp4", "0xd02020", "320x136"),
    ("clip 2 tv.mp4", "0x2040d0", "240x180"),
    ("clip 3 tall.mp4", "0x20a040", "180x320"),
]
BOX = (256, 144)  # the default thumbnail size, which this run keeps
# Thumbnails keep the clips' shapes within BOX.
SHOWN = [(256, 109), (192, 144), (81, 144)]
LEFT, TOP = 360, 34  # the grid pane: right of the 350 px folder tree, below the toolbar


def make_solid_clip(path, colour, size):
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         f"color=c={colour}:size={size}:rate=25:duration=5", "-pix_fmt", "yuv420p", path])


class Pixels:
    """A screenshot's RGB pixels."""

    def __init__(self, png):
        size = subprocess.run(["identify", "-format", "%w %h", png], check=True,
                              stdout=subprocess.PIPE).stdout.decode().split()
        self.w, self.h = int(size[0]), int(size[1])
        self.raw = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], check=True,
                                  stdout=subprocess.PIPE).stdout

    def rgb(self, x, y):
        i = 3 * (y * self.w + x)
        return self.raw[i], self.raw[i + 1], self.raw[i + 2]

    def colourful(self, x, y):
        r, g, b = self.rgb(x, y)
        return max(r, g, b) - min(r, g, b) > 120

    def dark(self, x, y):
        r, g, b = self.rgb(x, y)
        return max(r, g, b) < 110 and not self.colourful(x, y)

    def white(self, x, y):
        return min(self.rgb(x, y)) >= 250


def pictures(px):
    """Boxes (left, top, right, bottom) of the strongly coloured areas in the grid pane, left to right."""
    columns = [any(px.colourful(x, y) for y in range(TOP, px.h, 2)) for x in range(LEFT, px.w)]
    found = []
    for left, right in ((LEFT + a, LEFT + b) for a, b in blobs(columns)):
        rows = [y for y in range(TOP, px.h) if any(px.colourful(x, y) for x in range(left, right + 1))]
        found.append((left, rows[0], right, rows[-1]))
    return found


def caption_rows(px, picture):
    """First and last pixel rows of the dark text in the picture's cell, below the picture."""
    left, _, right, bottom = picture
    centre = (left + right) // 2
    rows = [y for y in range(bottom + 1, min(bottom + 60, px.h))
            if any(px.dark(x, y) for x in range(centre - BOX[0] // 2, centre + BOX[0] // 2))]
    check(rows, f"no caption below the picture {picture}")
    return rows[0], rows[-1]


def white_run(px, x, y, dx, dy):
    """How many white pixels lie next to (x, y) going in direction (dx, dy)."""
    count = 0
    x, y = x + dx, y + dy
    while 0 <= x < px.w and 0 <= y < px.h and px.white(x, y):
        count += 1
        x, y = x + dx, y + dy
    return count


def thumbnails_shown(found):
    """Whether the pictures found are the three thumbnails, at their sizes give or take a pixel."""
    sizes = [(right - left + 1, bottom - top + 1) for left, top, right, bottom in found]
    return len(sizes) == len(SHOWN) and all(abs(w - sw) <= 1 and abs(h - sh) <= 1
                                            for (w, h), (sw, sh) in zip(sizes, SHOWN))


def check_layout(app, shot):
    px = Pixels(app.screenshot(shot))
    found = pictures(px)
    check(thumbnails_shown(found), f"the pictures found are not the three thumbnails: {found}")
    captions = [caption_rows(px, picture) for picture in found]
    print(f"   pictures {found}; caption text rows {captions}", flush=True)
    check(len(set(captions)) == 1, f"the captions of one row sit on different lines: {captions}")
    middles = [(top + bottom) / 2 for _, top, _, bottom in found]
    check(max(middles) - min(middles) <= 1, f"the pictures of one row are not centred on one line: {found}")

    # The wide picture fills its box across, the others fill it up and down.
    wide, tall = found[0], found[2]
    side = white_run(px, wide[0], (wide[1] + wide[3]) // 2, -1, 0)
    top = white_run(px, (tall[0] + tall[2]) // 2, tall[1], 0, -1)
    print(f"   picture box {side} px from the grid's left side, {top} px from its top", flush=True)
    check(side > 0 and top == side, f"the first row's box is {top} px from the top, {side} px from the side")


class Scenario:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="reeldeck-grid-")

    def run(self):
        home = os.path.join(self.tmp, "home")
        videos = os.path.join(home, "Videos")
        os.makedirs(videos)
        clips = []
        for name, colour, size in CLIPS:
            clips.append(os.path.join(videos, name))
            make_solid_clip(clips[-1], colour, size)
        shots = self.args.screenshots or self.tmp
        os.makedirs(shots, exist_ok=True)
        xserver = XServer()
        try:
            app = App(os.path.abspath(self.args.binary), xserver, home, {"PATH": os.environ["PATH"]})
            try:
                print("-- the captions of a wide, a 4:3 and a portrait clip share one line", flush=True)
                # Keep the pointer off the grid, so no item is drawn hovered.
                app.xdotool("mousemove", "0", "0")
                cache = os.path.join(home, ".video_thumb_cache")
                wait_for("every thumbnail", lambda: all(os.path.exists(os.path.join(cache, cache_key(c)))
                                                        for c in clips), 60)
                shot = os.path.join(shots, "grid-row.png")
                wait_for("the three thumbnails in the grid",
                         lambda: thumbnails_shown(pictures(Pixels(app.screenshot(shot)))), 20, interval=0.5)
                check_layout(app, shot)
                check(app.close_like_window_manager() == 0, "the program did not end with status 0")
            finally:
                app.kill()
        finally:
            xserver.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary", help="the reeldeck executable to drive")
    parser.add_argument("--screenshots", help="folder for the screenshot of the grid")
    args = parser.parse_args()
    return run_scenario(Scenario(args), "grid layout checks passed")


if __name__ == "__main__":
    sys.exit(main())
