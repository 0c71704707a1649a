"""What the drivers that run the real VLC share: its wrapper as the
program's VLCPATH, the processes and environment it recorded, and VLC's
windows on every X screen (X-Resource).

Debian's python3 with python3-xlib.
"""

import os
import pwd
import shlex

from Xlib import X, error as xerror
from Xlib.ext import res

REAL_VLC = "/usr/bin/vlc"
PREFERENCE = "volume-step=7.000000"
VLCRC = f"[core]\n{PREFERENCE}\n"


def write_player(path, vlc_home, runtime_dir, pid_log, tmp, extra_env=None):
    """The program's VLCPATH: starts the real VLC in a session of its own,
    recording its pid and the environment it was given (beside pid_log), with
    a home of the test's own. VLC refuses to run as root, so root hands it to
    nobody; nothing else differs between the two."""
    drop = []
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        drop = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups", "--"]
    q = shlex.quote
    with open(path, "w") as f:
        f.write("#!/bin/sh\n")
        f.write(f"env > {q(pid_log + '.env')}\n")
        # No session bus or sound server of this machine: one could be started
        # on VLC's behalf and outlive the test, or a desktop would see a player.
        f.write(f"export HOME={q(vlc_home)} XDG_RUNTIME_DIR={q(runtime_dir)} "
                f"DBUS_SESSION_BUS_ADDRESS={q('unix:path=' + os.path.join(tmp, 'no-bus'))} "
                f"PULSE_SERVER={q('unix:' + os.path.join(tmp, 'no-sound'))}"
                + "".join(f" {k}={q(v)}" for k, v in (extra_env or {}).items()) + "\n")
        # A session of its own, so that ending its group also ends anything VLC started.
        f.write(f"exec setsid sh -c 'echo $$ >> \"$0\"; exec \"$@\"' {q(pid_log)} "
                f"{' '.join(q(a) for a in drop)} {q(REAL_VLC)} \"$@\"\n")
    os.chmod(path, 0o755)


def recorded_pids(pid_log):
    if not os.path.exists(pid_log):
        return []
    return [int(line) for line in open(pid_log).read().split()]


def end_group(pid, sig):
    try:
        os.killpg(pid, sig)
    except ProcessLookupError:
        pass


def window_pid(d, w):
    """The process that made the window (X-Resource), or None."""
    reply = d.res_query_client_ids([{"client": w.id, "mask": res.LocalClientPIDMask}])
    pids = [i.value[0] for i in reply.ids if i.value]
    return pids[0] if pids else None


def vlc_windows(xserver, pid=None):
    """Viewable windows of the VLC process pid (X-Resource), or with pid None
    those of any VLC (class "vlc"), on every X screen, top-level or inside a
    window manager's frame, as (screen, WM_CLASS, (x, y, width, height)
    relative to the screen, pid)."""
    d = xserver.display
    found = []

    def visit(window, screen, root, depth):
        try:
            children = window.query_tree().children
        except xerror.XError:
            return  # gone meanwhile
        for w in children:
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                owner = window_pid(d, w)
                wm_class = w.get_wm_class()
                if owner == pid if pid is not None else (wm_class and wm_class[0] == "vlc"):
                    g = w.get_geometry()
                    origin = w.translate_coords(root, 0, 0)
                    found.append((screen, wm_class, (-origin.x, -origin.y, g.width, g.height), owner))
            except xerror.XError:
                continue
            # VLC nests its picture five windows deep.
            if depth < 8:
                visit(w, screen, root, depth + 1)

    for number in range(d.screen_count()):
        root = d.screen(number).root
        visit(root, number, root, 0)
    return found


def named(windows, screen):
    """Windows that VLC names as its own (class "vlc"), such as its main
    window, the one that it places on the chosen screen."""
    return [w for w in windows if w[0] == screen and w[1] and w[1][0] == "vlc"]


def recorded_env(pid_log):
    """The environment the program started the player with, as the player's wrapper wrote it."""
    path = pid_log + ".env"
    if not os.path.exists(path):
        return {}
    return dict(line.split("=", 1) for line in open(path).read().splitlines() if "=" in line)
