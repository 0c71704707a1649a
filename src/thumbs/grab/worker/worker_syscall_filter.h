// The worker's sandbox on Linux: no new privileges and an allow-list of system calls. Worker's main thread, once, after start-up.
#pragma once

// Once entered, the worker can read and write the descriptors it holds,
// manage its memory, run threads and tell the time; opening anything is
// refused with EPERM (a decoder that tries fails cleanly), and every other
// call (sockets, exec, ptrace, fork, signals to others, ...) kills it.
// Applies to every thread the worker has, and to all it starts later.
class WorkerSyscallFilter
{
public:
    // False where the filter could not be loaded; the worker must then not
    // serve. Elsewhere than on Linux there is nothing to enter: true.
    static bool enter();
};
