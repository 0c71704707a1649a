"""How long a window takes to answer, timed from outside as a window manager
times it: a _NET_WM_PING every 10 ms, each answered by the program's event loop.

A reply that comes late is a stall of the program's GUI thread: stopped with
SIGSTOP for 300 ms, the program's longest round trip reads about 300 ms.
The pings go out from a process of their own, so that nothing the driver
does meanwhile (screenshots, file checks) delays them. The reply goes to the
window manager, so the meter takes that part while it runs (there must be
none other): it selects the root window's redirection and carries out the
maps and configurations that other windows ask for meanwhile.
Needs python3-xlib.

Run as a script (window_ping.py DISPLAY WINDOW_ID), it pings until its
standard input closes, then prints one "sent seconds" line per round trip.
"""

import os
import select
import subprocess
import sys
import time

from Xlib import X, display, protocol


class PingMeter:
    """Pings one window from start() until stop(); round_trips then holds
    (sent, seconds) pairs, sent on the time.monotonic() clock."""

    def __init__(self, display_name, window_id, interval=0.01):
        self.command = [sys.executable, os.path.abspath(__file__), display_name, str(window_id), str(interval)]
        self.round_trips = []
        self.error = None
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        return self

    def stop(self):
        out, err = self.proc.communicate(input="", timeout=30)
        if self.proc.returncode != 0:
            self.error = err.strip() or f"the pinger ended with status {self.proc.returncode}"
        self.round_trips = [(float(sent), float(rtt)) for sent, rtt in (line.split() for line in out.splitlines())]
        return self.round_trips

    def longest(self, since=None):
        """The longest round trip in seconds of pings sent at or after since."""
        return max((rtt for sent, rtt in self.round_trips if since is None or sent >= since), default=0.0)

    def over(self, seconds, since=None):
        return sum(1 for sent, rtt in self.round_trips if rtt > seconds and (since is None or sent >= since))


def configure_as_asked(event):
    changes = {}
    for name, bit in (("x", X.CWX), ("y", X.CWY), ("width", X.CWWidth), ("height", X.CWHeight),
                      ("border_width", X.CWBorderWidth), ("stack_mode", X.CWStackMode)):
        if event.value_mask & bit:
            changes[name] = getattr(event, name)
    if changes:
        event.window.configure(**changes)


def ping_until_stdin_closes(display_name, window_id, interval):
    d = display.Display(display_name)
    root = d.screen().root
    # The reply goes to the root window with the substructure masks; the X
    # server hands it only to the client that redirects them.
    root.change_attributes(event_mask=X.SubstructureNotifyMask | X.SubstructureRedirectMask)
    window = d.create_resource_object("window", window_id)
    protocols = d.intern_atom("WM_PROTOCOLS")
    ping = d.intern_atom("_NET_WM_PING")
    trips = []
    serial = 0
    stopped = False
    while not stopped:
        serial += 1
        sent = time.monotonic()
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [ping, serial, window_id, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        d.flush()
        answered = False
        while not answered:
            while d.pending_events():
                event = d.next_event()
                if event.type == X.MapRequest:
                    event.window.map()
                elif event.type == X.ConfigureRequest:
                    configure_as_asked(event)
                elif event.type == X.ClientMessage and event.client_type == protocols:
                    fields = event.data[1]
                    answered = answered or (fields[0] == ping and fields[1] == serial)
            if answered:
                break
            ready, _, _ = select.select([d.fileno(), sys.stdin], [], [], 0.05)
            if sys.stdin in ready and not sys.stdin.read(1):
                stopped = True
                break
        if answered:
            trips.append((sent, time.monotonic() - sent))
            pause = sent + interval - time.monotonic()
            if pause > 0:
                ready, _, _ = select.select([sys.stdin], [], [], pause)
                stopped = bool(ready) and not sys.stdin.read(1)
    d.close()
    sys.stdout.write("".join(f"{sent:.6f} {rtt:.6f}\n" for sent, rtt in trips))


if __name__ == "__main__":
    ping_until_stdin_closes(sys.argv[1], int(sys.argv[2]), float(sys.argv[3]))
