"""How long a window takes to answer, timed from outside as a window manager
times it: a _NET_WM_PING every 10 ms, each answered by the program's event loop.

A reply that comes late is a stall of the program's GUI thread: stopped with
SIGSTOP for 300 ms, the program's longest round trip reads about 300 ms.
The reply goes to the window manager, so the meter takes that part while it
runs (there must be none other): it selects the root window's redirection and
carries out the maps and configurations that other windows ask for meanwhile.
Needs python3-xlib.
"""

import select
import threading
import time

from Xlib import X, display, protocol


class PingMeter:
    """Pings one window from its own X connection on a thread of its own, from
    start() until stop(); round_trips holds (sent, seconds) pairs, sent on the
    time.monotonic() clock."""

    def __init__(self, display_name, window_id, interval=0.01):
        self.display_name = display_name
        self.window_id = window_id
        self.interval = interval
        self.round_trips = []
        self.stopping = threading.Event()
        self.thread = None
        self.error = None

    def start(self):
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self.stopping.set()
        if self.thread:
            self.thread.join(5)
        return self.round_trips

    def longest(self, since=None):
        """The longest round trip in seconds of pings sent at or after since."""
        trips = [rtt for sent, rtt in self.round_trips if since is None or sent >= since]
        return max(trips, default=0.0)

    def over(self, seconds, since=None):
        return sum(1 for sent, rtt in self.round_trips if rtt > seconds and (since is None or sent >= since))

    def _run(self):
        try:
            self._ping_until_stopped()
        except Exception as error:  # reported by the caller through self.error
            self.error = error

    def _ping_until_stopped(self):
        d = display.Display(self.display_name)
        root = d.screen().root
        # The reply goes to the root window with the substructure masks; the
        # X server hands it only to the client that redirects them.
        root.change_attributes(event_mask=X.SubstructureNotifyMask | X.SubstructureRedirectMask)
        window = d.create_resource_object("window", self.window_id)
        protocols = d.intern_atom("WM_PROTOCOLS")
        ping = d.intern_atom("_NET_WM_PING")
        serial = 0
        while not self.stopping.is_set():
            serial += 1
            sent = time.monotonic()
            event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                                 data=(32, [ping, serial, self.window_id, 0, 0]))
            window.send_event(event, event_mask=X.NoEventMask)
            d.flush()
            if not self._wait_for_reply(d, protocols, ping, serial):
                break
            self.round_trips.append((sent, time.monotonic() - sent))
            pause = sent + self.interval - time.monotonic()
            if pause > 0:
                time.sleep(pause)
        d.close()

    def _wait_for_reply(self, d, protocols, ping, serial):
        while not self.stopping.is_set():
            while d.pending_events():
                event = d.next_event()
                if event.type == X.MapRequest:
                    event.window.map()
                elif event.type == X.ConfigureRequest:
                    self._configure(event)
                elif event.type == X.ClientMessage and event.client_type == protocols:
                    fields = event.data[1]
                    if fields[0] == ping and fields[1] == serial:
                        return True
            select.select([d.fileno()], [], [], 0.05)
        return False

    @staticmethod
    def _configure(event):
        """What a window asked for, done as it asked."""
        changes = {}
        for name, bit in (("x", X.CWX), ("y", X.CWY), ("width", X.CWWidth), ("height", X.CWHeight),
                          ("border_width", X.CWBorderWidth), ("stack_mode", X.CWStackMode)):
            if event.value_mask & bit:
                changes[name] = getattr(event, name)
        if changes:
            event.window.configure(**changes)
