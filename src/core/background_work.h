// Keeps count of the background jobs under way, so that the process can end without waiting for one. Any thread.
#pragma once

// A job that the program cannot interrupt (a read inside a decoder module)
// must not hold the process when the user quits: once the window has gone,
// main() gives the jobs a moment to end and then ends the process without
// them. A job holds a Temporary while a temporary file of its own exists, so
// that the process is never ended with that file still on disk.
class BackgroundWork
{
public:
    // One job under way for as long as it lives.
    class Job
    {
    public:
        Job();
        ~Job();
        Job(const Job &) = delete;
        Job &operator=(const Job &) = delete;
    };

    // A temporary file of this job exists while it lives.
    class Temporary
    {
    public:
        Temporary();
        ~Temporary();
        Temporary(const Temporary &) = delete;
        Temporary &operator=(const Temporary &) = delete;
    };

    // Waits until no job is under way, or until ms have passed; true when none is.
    static bool wait_until_idle(int ms);

    // Waits until no job holds a temporary file, or until ms have passed; true when none does.
    static bool wait_for_temporaries(int ms);
};
