// The Windows job object that holds one decoding worker: its memory bound, its UI restrictions, its end with ours. Any thread, one owner.
#pragma once

#include <cstdint>

// Each worker gets a job of its own, so its memory limit is its alone and
// killing one kills nothing else. The job is made to end every process in
// it when its last handle closes: the program's handle is that last one, so
// a program that ends, however it ends, takes its workers with it. Elsewhere
// than Windows the object is never valid.
class WorkerJob
{
public:
    // What a worker's job allows, set when the job is made.
    struct Limits
    {
        unsigned long long memory_bytes = 0; // committed memory of the process; 0: no bound
        unsigned processes = 1;              // the worker alone: it starts nothing
    };

    explicit WorkerJob(const Limits &limits);
    ~WorkerJob(); // closes the job: whatever runs in it ends
    WorkerJob(const WorkerJob &) = delete;
    WorkerJob &operator=(const WorkerJob &) = delete;

    // Whether the job was made with every limit and restriction set.
    bool valid() const { return job != nullptr; }

    // Puts a process, started suspended, into the job; false when refused.
    bool assign(void *process);

    // Ends every process in the job.
    void terminate(unsigned exit_code);

    // What the job counted: the most memory any process of it committed.
    unsigned long long peak_process_memory() const;

private:
    void *job = nullptr;
};
