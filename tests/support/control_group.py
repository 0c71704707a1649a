"""Control groups with a memory limit, for the drivers that run the real
program under one: made under this process's own group, on the v1 memory
hierarchy or on the unified one where its memory controller is delegated.
Without either (no root, no controller) a run skips with status 77 and
says why.

Debian's python3 and its standard library only.
"""

import os
import shutil
import signal
import tempfile
import time

from driver_support import Failure

# The exit status CTest takes for a skip (SKIP_RETURN_CODE).
SKIP = 77
MIB = 1 << 20


class Skip(Exception):
    pass


def read(path):
    with open(path) as f:
        return f.read()


def unescape(field):
    return field.encode().decode("unicode_escape") if "\\" in field else field


def mounts():
    """{"v1": (mount point, root), "v2": (...)} from /proc/self/mountinfo."""
    found = {}
    for line in read("/proc/self/mountinfo").splitlines():
        fields = line.split(" ")
        if "-" not in fields:
            continue
        sep = fields.index("-")
        kind, options = fields[sep + 1], fields[sep + 3].split(",") if len(fields) > sep + 3 else []
        if kind == "cgroup" and "memory" in options:
            found["v1"] = (unescape(fields[4]), unescape(fields[3]))
        elif kind == "cgroup2":
            found["v2"] = (unescape(fields[4]), unescape(fields[3]))
    return found


def own_groups():
    found = {}
    for line in read("/proc/self/cgroup").splitlines():
        ident, controllers, path = line.split(":", 2)
        if ident == "0" and controllers == "":
            found["v2"] = path
        elif "memory" in controllers.split(","):
            found["v1"] = path
    return found


def folder_of(mount, path):
    point, root = mount
    if root != "/":
        if path != root and not path.startswith(root + "/"):
            return None
        path = path[len(root):]
    return os.path.join(point, path.lstrip("/"))


class Group:
    """A control group with a memory limit, made for one run and removed after."""

    def __init__(self, name, limit):
        groups, mounted = own_groups(), mounts()
        reasons = []
        self.version = None
        if "v1" in groups and "v1" in mounted:
            parent = folder_of(mounted["v1"], groups["v1"])
            if parent and os.access(parent, os.W_OK):
                self.version, self.path = "v1", os.path.join(parent, name)
            else:
                reasons.append(f"the v1 memory group {parent} is not writable")
        if not self.version and "v2" in groups and "v2" in mounted:
            parent = folder_of(mounted["v2"], groups["v2"])
            try:
                delegated = "memory" in read(os.path.join(parent, "cgroup.subtree_control")).split()
            except OSError:
                delegated = False
            if parent and delegated and os.access(parent, os.W_OK):
                self.version, self.path = "v2", os.path.join(parent, name)
            else:
                reasons.append(f"the unified group {parent} does not delegate the memory controller to us")
        if not self.version:
            raise Skip("no memory-limited control group can be made here: "
                       + ("; ".join(reasons) or "no memory controller is mounted"))
        os.mkdir(self.path)
        if self.version == "v1":
            self.write("memory.limit_in_bytes", limit)
            # Without swap the limit cannot be met by swapping out.
            if os.path.exists(os.path.join(self.path, "memory.memsw.limit_in_bytes")):
                self.write("memory.memsw.limit_in_bytes", limit)
        else:
            self.write("memory.max", limit)
            if os.path.exists(os.path.join(self.path, "memory.swap.max")):
                self.write("memory.swap.max", 0)

    def write(self, name, value):
        with open(os.path.join(self.path, name), "w") as f:
            f.write(str(value))

    def value(self, name):
        return read(os.path.join(self.path, name))

    def enter(self):
        """For the child between fork and exec."""
        with open(os.path.join(self.path, "cgroup.procs"), "w") as f:
            f.write(str(os.getpid()))

    def oom_kills(self):
        text = self.value("memory.oom_control" if self.version == "v1" else "memory.events")
        for line in text.splitlines():
            key, _, number = line.partition(" ")
            if key == "oom_kill":
                return int(number)
        # Kernels before 4.13 do not count kills in v1; failures show as missing thumbnails then.
        return 0

    def peak(self):
        name = "memory.max_usage_in_bytes" if self.version == "v1" else "memory.peak"
        try:
            return int(self.value(name))
        except OSError:
            return None

    def members(self):
        return [int(p) for p in self.value("cgroup.procs").split()]

    def remove(self):
        deadline = time.monotonic() + 10
        while True:
            for pid in self.members():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            try:
                os.rmdir(self.path)
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)


def guarded_run(name, limit, body):
    """body(base) where control groups with limit can be made, base a
    temporary folder that goes after. The exit status: 0; 1 on a Failure;
    SKIP, and why, without root or where no such group can be made."""
    base = tempfile.mkdtemp(prefix=f"{name}-")

    # Ended from outside (a time-out), the groups and the program still go.
    def ended(signum, frame):
        raise Failure(f"ended by signal {signum}")
    signal.signal(signal.SIGTERM, ended)
    try:
        if os.geteuid() != 0:
            raise Skip("making a control group needs root")
        # Checked before the clips are made, so that a machine without one skips at once.
        Group(f"{name}-{os.getpid()}-probe", limit).remove()
        body(base)
    except Skip as reason:
        print(f"SKIP: {reason}")
        return SKIP
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return 0
