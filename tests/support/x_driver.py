"""What the X drivers of the real program share: the X server, the program
run on it, finding its window and reading what it shows.

Debian's python3 with python3-xlib; driver_support holds what needs no X.
"""

import os
import select
import shutil
import subprocess
import time

from Xlib import X, display, protocol

from driver_support import Failure, Timeout, run, wait_for

TITLE = "REELDECK V2.1 (Qt6)"


class XServer:
    """An Xvfb on a free display number, chosen by the server itself; one X
    screen per (width, height) in screens; options of its own in extra_args.
    prefix goes before the command, e.g. ["taskset", "-c", "0,1"] to keep the
    server on the cores a benchmark emulates."""

    def __init__(self, width=1920, height=1080, screens=None, extra_args=(), prefix=()):
        if shutil.which("Xvfb") is None:
            raise Failure("Xvfb is not installed: the end-to-end tests need it")
        screen_args = []
        for number, (w, h) in enumerate(screens or [(width, height)]):
            screen_args += ["-screen", str(number), f"{w}x{h}x24"]
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            [*prefix, "Xvfb", "-displayfd", str(write_fd), *screen_args, *extra_args, "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([read_fd], [], [], max(left, 0))
            if not ready:
                break
            chunk = os.read(read_fd, 32)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip().isdigit():
            self.stop()
            raise Failure("Xvfb did not start (no display number reported)")
        self.name = ":" + number.decode().strip()
        self.display = display.Display(self.name)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()

    def find_window(self, title=TITLE):
        return find_window_named(self, title)


def titled_windows(xserver):
    """(window, title, viewable) for every window with a title on the default
    screen, top-level ones first, then those inside frames, three levels deep."""
    net_wm_name = xserver.display.intern_atom("_NET_WM_NAME")
    utf8 = xserver.display.intern_atom("UTF8_STRING")
    level = [xserver.display.screen().root]
    for _ in range(3):
        children = []
        for parent in level:
            try:
                children += parent.query_tree().children
            except Exception:
                continue
        for w in children:
            try:
                prop = w.get_full_property(net_wm_name, utf8)
                if prop and prop.value:
                    yield w, prop.value.decode("utf-8", "replace"), w.get_attributes().map_state == X.IsViewable
            except Exception:
                continue
        level = children


def window_titles(xserver):
    """What there was instead, when the program's window does not come."""
    return [title + ("" if viewable else " (unmapped)") for _, title, viewable in titled_windows(xserver)]


def find_window_named(xserver, title):
    """The viewable window of that title on the default screen, a top-level
    one or, under a window manager, the one inside its frame."""
    return next((w for w, named, viewable in titled_windows(xserver) if named == title and viewable), None)


class App:
    """One run of the program on the given HOME and X server."""

    def __init__(self, binary, xserver, home, env_extra=None, log_path=None, qt_platform="xcb", window_timeout=30):
        """qt_platform None leaves QT_QPA_PLATFORM unset: the program's own choice."""
        self.x = xserver
        self.log_path = log_path or os.path.join(home, "..", "program-output.log")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "QT_", "WAYLAND_"))}
        env.update({"HOME": home, "DISPLAY": xserver.name, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        if qt_platform:
            env["QT_QPA_PLATFORM"] = qt_platform
        env.update(env_extra or {})
        if "VLCPATH" not in (env_extra or {}):
            env.pop("VLCPATH", None)
        # A file, not a pipe: a pipe nobody reads could fill up and stall the program.
        with open(self.log_path, "ab") as output:
            self.proc = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL, stdout=output, stderr=output)
        self.window = self.wait_for_window(window_timeout)

    def wait_for_window(self, timeout):
        try:
            return wait_for("the main window", self.find_window, timeout)
        except Timeout as timeout_failure:
            raise Failure(f"{timeout_failure}; windows on the display: {window_titles(self.x)}; "
                          f"the program's output: {self.output()!r}") from None

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def find_window(self):
        if self.proc.poll() is not None:
            raise Failure(f"the program ended early with status {self.proc.returncode}: {self.output()}")
        return find_window_named(self.x, TITLE)

    def geometry(self):
        g = self.window.get_geometry()
        origin = self.window.translate_coords(self.x.display.screen().root, 0, 0)
        return (-origin.x, -origin.y, g.width, g.height)

    def xdotool(self, *args):
        run(["xdotool", *args], env={**os.environ, "DISPLAY": self.x.name})

    def click(self, x, y, double=False):
        self.xdotool("mousemove", "--window", str(self.window.id), str(x), str(y))
        time.sleep(0.2)
        self.xdotool("click", *(["--repeat", "2", "--delay", "80"] if double else []), "1")

    def screenshot(self, path):
        run(["import", "-display", self.x.name, "-window", str(self.window.id), path])
        return path

    def close_like_window_manager(self):
        d = self.x.display
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=self.window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        self.window.send_event(event, event_mask=X.NoEventMask)
        d.flush()
        try:
            return self.proc.wait(20)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within 20 s after WM_DELETE_WINDOW")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def gray_columns(png, x, y, w, h, dark=110):
    """Which columns of a region hold a dark pixel (text or icon strokes)."""
    raw = subprocess.run(["convert", png, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-colorspace", "gray",
                          "-depth", "8", "gray:-"], check=True, stdout=subprocess.PIPE).stdout
    rows = len(raw) // w
    return [any(raw[r * w + c] < dark for r in range(rows)) for c in range(w)]


def blobs(columns, gap=8):
    """Runs of marked columns, joined across gaps narrower than gap."""
    found, start, end, blank = [], None, None, 0
    for x, marked in enumerate(columns):
        if marked:
            start = x if start is None else start
            end, blank = x, 0
        elif start is not None:
            blank += 1
            if blank >= gap:
                found.append((start, end))
                start = None
    if start is not None:
        found.append((start, end))
    return found


def colourful_box(png, x, y, w, h):
    """Bounding box of strongly coloured pixels in a region, or None.

    The generated clips are a saturated test pattern; a file-type icon, the
    item's name and the black failure placeholder have no such pixels."""
    raw = subprocess.run(["convert", png, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                         check=True, stdout=subprocess.PIPE).stdout
    xs, ys = [], []
    for i in range(0, len(raw) - 2, 3):
        r, g, b = raw[i], raw[i + 1], raw[i + 2]
        if max(r, g, b) - min(r, g, b) > 80:
            p = i // 3
            xs.append(p % w)
            ys.append(p // w)
    if len(xs) < 200:
        return None
    return (x + min(xs), y + min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


def first_cell(app, shot):
    """The box of the thumbnail drawn in the grid's first cell, or None."""
    _, _, w, h = app.geometry()
    # The grid is the right pane: it starts after the 350 px folder tree.
    return colourful_box(shot, 360, 34, min(330, w - 360), min(230, h - 34))
