#include "worker_pool.h"

#include "byte_admission.h"
#include "file_ops.h"
#include "video_path.h"
#include "worker_protocol.h"
#ifdef Q_OS_WIN
#include "windows_worker.h"
#endif

#include <QFile>
#include <QFileInfo>

#include <chrono>

namespace {

// A program that twice in a row cannot be started, or gives no hello, is
// not tried again in this run: every video would otherwise pay for a start.
constexpr int MOST_FAILED_STARTS = 2;

// Grabs that may go ahead in their worker's kept buffers while another
// waits for room, before that one's turn comes: a waiting grab is passed
// over for one grab at most.
constexpr int MOST_PASSED = 1;

// A worker just given back is most often taken again at once by the same
// caller for its next video: it is let go for room only once it has stayed
// idle this long, so that a warm worker is not killed for a cold one.
constexpr std::chrono::milliseconds IDLE_BEFORE_EVICTED{15};

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

WorkerPool::WorkerPool(const QString &program, const WorkerProcess::Limits &limits, long long budget)
    : program(program), limits(limits), admission(std::make_unique<ByteAdmission>())
{
    admission->set_budget(budget);
}

WorkerPool::~WorkerPool() = default;

void WorkerPool::set_budget(long long bytes)
{
    admission->set_budget(bytes);
}

long long WorkerPool::budget() const
{
    return admission->budget();
}

int WorkerPool::workers() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return busy + int(idle.size());
}

std::unique_ptr<WorkerProcess> WorkerPool::take(const std::function<bool()> &stop, Status *failure)
{
    // Spent workers go once the lock is released: their bookings go back to
    // the budget, whose lock is never taken under ours.
    std::vector<std::unique_ptr<WorkerProcess>> spent;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (given_up) {
            *failure = Status::NoWorker;
            return nullptr;
        }
        while (!idle.empty()) {
            std::unique_ptr<WorkerProcess> worker = std::move(idle.back());
            idle.pop_back();
            if (worker->holds_booking())
                --idle_holding;
            if (worker->ready()) {
                ++busy;
                return worker;
            }
            spent.push_back(std::move(worker));
        }
        ++busy;
    }
    spent.clear();
    // Started outside the lock: others take idle workers meanwhile.
    std::unique_ptr<WorkerProcess> worker = WorkerProcess::start(program, admission->budget(), limits, stop);
    const std::lock_guard<std::mutex> lock(mutex);
    if (stop()) {
        --busy;
        *failure = Status::Stopped;
        return nullptr;
    }
    if (!worker || worker->decoder() == REELDECK_WORKER_NO_DECODER) {
        --busy;
        // One that says it has no decoder will say so every time.
        if (worker || ++failed_starts >= MOST_FAILED_STARTS)
            given_up = true;
        *failure = Status::NoWorker;
        return nullptr;
    }
    failed_starts = 0;
    return worker;
}

void WorkerPool::give_back(std::unique_ptr<WorkerProcess> worker)
{
    const std::lock_guard<std::mutex> lock(mutex);
    --busy;
    if (!worker)
        return;
    if (worker->holds_booking()) {
        last_holding_idle_ns = now_ns();
        ++idle_holding;
    }
    // The most recently used first: the others are the ones let go for room.
    idle.push_back(std::move(worker));
}

bool WorkerPool::evict_one()
{
    std::unique_ptr<WorkerProcess> evicted;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (auto it = idle.begin(); it != idle.end(); ++it) {
            if ((*it)->holds_booking()) {
                evicted = std::move(*it);
                idle.erase(it);
                --idle_holding;
                break;
            }
        }
    }
    return evicted != nullptr; // killed here, its booking given back
}

bool WorkerPool::may_keep()
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (waiting == 0)
        return true;
    if (passed >= MOST_PASSED)
        return false;
    ++passed;
    return true;
}

std::shared_ptr<const void> WorkerPool::book(long long bytes, const std::function<bool()> &stop)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ++waiting;
    }
    std::shared_ptr<const void> booked = admitted(bytes, stop);
    const std::lock_guard<std::mutex> lock(mutex);
    --waiting;
    // Tickets are served in turn: the grabs that waited before this one have had theirs.
    if (booked)
        passed = 0;
    return booked;
}

std::shared_ptr<const void> WorkerPool::admitted(long long bytes, const std::function<bool()> &stop)
{
    for (;;) {
        bool make_room = false;
        ByteAdmission::Lease lease = admission->admit(bytes, [&] {
            if (stop())
                return true;
            make_room = idle_holding.load() > 0
                        && now_ns() - last_holding_idle_ns.load()
                               >= std::chrono::nanoseconds(IDLE_BEFORE_EVICTED).count();
            return make_room;
        });
        if (lease.admitted() && !stop())
            return std::make_shared<const ByteAdmission::Lease>(std::move(lease));
        if (stop() || !make_room)
            return nullptr;
        evict_one();
    }
}

WorkerPool::Status WorkerPool::grab(const QString &path, double second, QSize size, std::stop_token stop,
                                    QImage *picture)
{
    // Opened here, without waiting on a FIFO or a device: the worker opens nothing.
    const QString native = VideoPath::native_form(path);
#ifdef Q_OS_WIN
    // A disk file, shared for reading alone, its handle duplicated into the
    // worker. Handles are 32-bit values on every Windows, so an int holds one.
    const std::unique_ptr<void, void (*)(void *)> video(WindowsWorker::open_video(native),
                                                          &WindowsWorker::close_video);
    if (!video)
        return Status::Unreadable;
    const int handed = int(reinterpret_cast<intptr_t>(video.get()));
#else
    QFile video;
    if (FileOps::open_regular(native, video) != FileOps::Opened::Regular)
        return Status::Unreadable;
    const int handed = int(video.handle());
#endif

    const std::function<bool()> stopped = [&stop] { return stop.stop_requested(); };
    Status failure = Status::NoWorker;
    std::unique_ptr<WorkerProcess> worker = take(stopped, &failure);
    if (!worker)
        return failure;
    const WorkerProcess::Booking booking{[this, &stopped](long long bytes) { return book(bytes, stopped); },
                                         [this] { return may_keep(); }};
    const QByteArray name = QFileInfo(native).fileName().toUtf8();
    const WorkerProcess::Status status =
        worker->grab(handed, name, second, size, booking, stopped, picture);
    switch (status) {
    case WorkerProcess::Status::Ok:
        give_back(std::move(worker));
        return Status::Ok;
    case WorkerProcess::Status::Unreadable:
        give_back(std::move(worker));
        return Status::Unreadable;
    case WorkerProcess::Status::TooLarge:
        give_back(std::move(worker));
        return Status::TooLarge;
    case WorkerProcess::Status::Failed:
        give_back(std::move(worker));
        return Status::Failed;
    case WorkerProcess::Status::Stopped:
        give_back(nullptr);
        return Status::Stopped;
    case WorkerProcess::Status::Killed:
        break;
    }
    // The video that a worker died on, or was killed for, gets the failure
    // mark: the ffmpeg command decodes with the same libraries and would
    // meet the same bound or the same fault, after as long again.
    give_back(nullptr);
    return Status::Failed;
}
