// The worker's own bounds, set once at start-up before the sandbox: descriptors, memory, the OOM killer's choice. Worker's main thread.
#pragma once

class WorkerBounds
{
public:
    // Standard output and error open (on the null device where they are
    // not), every descriptor above them closed: the worker holds nothing of
    // the program's but its connection.
    static void settle_descriptors();

    // Freed buffers are kept for the next grab instead of being unmapped
    // and faulted in again: large blocks come from the heap, and the heap is
    // not trimmed. The memory bound below still holds.
    static void keep_buffers();

    // After a grab: where the heap holds more free memory than kept_bytes
    // (the grab's booked size with room), it goes back to the system. A
    // grab that held what it booked keeps its buffers for the next; one
    // whose file made the demuxer allocate far beyond it does not leave the
    // worker that large.
    static void give_back_beyond(unsigned long long kept_bytes);

    // Private writable memory bounded at bytes, beyond the worker's reach
    // to raise. False where it could not be set.
    static bool limit_memory(unsigned long long bytes);

    // Under a memory limit shared with the program, the kernel ends a
    // worker before the window. False where it could not be set.
    static bool yield_to_window();
};
