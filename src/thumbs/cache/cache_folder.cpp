#include "cache_folder.h"

#include "cache_key.h"
#include "file_status.h"
#include "globals.h"

#include <QDir>

#include <chrono>

std::optional<QString> CacheFolder::key_for(const QString &video_path, QString *error)
{
    const std::optional<FileStamp> stamp = FileStatus::read(video_path, error);
    if (!stamp)
        return std::nullopt;
    return CacheKey::key_of_text(CacheKey::key_text(video_path, *stamp));
}

std::optional<QString> CacheFolder::entry_path_for(const QString &video_path, QString *error)
{
    const std::optional<QString> key = key_for(video_path, error);
    if (!key)
        return std::nullopt;
    return entry_path_of(*key);
}

QString CacheFolder::entry_path_of(const QString &key)
{
    return QDir(CACHE_DIR).filePath(key + QStringLiteral(".jpg"));
}

qint64 CacheFolder::next_unique_stamp(std::atomic<qint64> &last, qint64 now_ns)
{
    qint64 previous = last.load(std::memory_order_relaxed);
    for (;;) {
        const qint64 next = now_ns > previous ? now_ns : previous + 1;
        if (last.compare_exchange_weak(previous, next, std::memory_order_relaxed))
            return next;
    }
}

qint64 CacheFolder::clock_ns()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

QString CacheFolder::new_temp_path()
{
    // A coarse clock (Windows ticks in 100 ns or worse) would hand two tasks
    // starting together the same reading, and they would write one file.
    static std::atomic<qint64> last_stamp{0};
    const qint64 stamp = next_unique_stamp(last_stamp, clock_ns());
    return QDir(CACHE_DIR).filePath(QStringLiteral("tmp_%1.jpg").arg(stamp));
}
