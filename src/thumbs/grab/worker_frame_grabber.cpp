/*
 * Keeps the one worker pool of the process behind static functions. A successful start() finds the
 * worker program, sets the memory bound and deadlines and makes the pool; the other pool calls
 * pass through to it, or answer that there is none. The pointer has no lock, which is why start()
 * has to finish before other threads call in.
 */
#include "worker_frame_grabber.h"

#include "file_ops.h"
#include "file_status.h"
#include "worker_protocol.h"

#include <QDir>

#include <algorithm>

namespace {

// Made by start() before any pool thread exists and never destroyed:
// grabs may still run on pool threads while the process ends.
WorkerPool *process_pool = nullptr;

} // namespace

QString WorkerFrameGrabber::program_file_name()
{
#ifdef Q_OS_WIN
    return QStringLiteral("reeldeck_worker.exe");
#else
    return QStringLiteral("reeldeck_worker");
#endif
}

QStringList WorkerFrameGrabber::default_folders()
{
    const QString own = FileOps::executable_folder();
    if (own.isEmpty())
        return {};
    return {own};
}

long long WorkerFrameGrabber::default_budget(int cores)
{
    // Counted in MiB and shifted to bytes: 8 cores give 55 * 8 + 64 = 504 MiB, or 528482304 bytes.
    // A core count of 0 or less is taken as 1, giving 119 MiB.
    return (55LL * std::max(cores, 1) + 64) << 20;
}

bool WorkerFrameGrabber::start(const QStringList &folders, long long budget)
{
    // A second call changes nothing: its folders and budget are ignored.
    if (process_pool)
        return true;
    for (const QString &folder : folders) {
        // QDir takes an empty name for the current directory, which must not supply the program.
        if (folder.isEmpty())
            continue;
        const QString program = QDir(folder).filePath(program_file_name());
        if (FileStatus::probe(program) != PathState::Present)
            continue;
        WorkerProcess::Limits limits;
        limits.memory_bytes = (long long)REELDECK_WORKER_MEMORY_BOUND;
        limits.start = START_DEADLINE;
        limits.open = std::chrono::milliseconds(REELDECK_WORKER_OPEN_DEADLINE_MS);
        limits.decode = std::chrono::milliseconds(REELDECK_WORKER_DECODE_DEADLINE_MS);
        process_pool = new WorkerPool(program, limits, budget);
        return true;
    }
    return false;
}

bool WorkerFrameGrabber::started()
{
    return process_pool != nullptr;
}

void WorkerFrameGrabber::set_budget(long long bytes)
{
    // Without a pool the value is dropped, not kept for a later start().
    if (process_pool)
        process_pool->set_budget(bytes);
}

long long WorkerFrameGrabber::budget()
{
    return process_pool ? process_pool->budget() : -1;
}

WorkerFrameGrabber::Status WorkerFrameGrabber::grab(const QString &path, double second, QSize size,
                                                    std::stop_token stop, QImage *thumbnail)
{
    if (!process_pool)
        return Status::NoWorker;
    return process_pool->grab(path, second, size, stop, thumbnail);
}
