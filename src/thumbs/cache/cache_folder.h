// Names the entries and temporary files of the cache folder. Any thread.
#pragma once

#include <QString>

#include <atomic>
#include <optional>

// Entries live in CACHE_DIR under their key and ".jpg"; temporaries under
// "tmp_<ns>.jpg", a form no key can take. Nothing here reads an image: that
// is ThumbImage's job. The only state is the temporary-name counter, which is atomic.
class CacheFolder
{
public:
    // The key of the video at video_path, from one status read following
    // links; nothing when the status cannot be read (error gets the reason).
    static std::optional<QString> key_for(const QString &video_path, QString *error = nullptr);

    // CACHE_DIR joined with the key and ".jpg".
    static std::optional<QString> entry_path_for(const QString &video_path, QString *error = nullptr);
    static QString entry_path_of(const QString &key);

    // A name "tmp_<ns>.jpg" in CACHE_DIR that no other caller in this process
    // gets, even when the clock has not moved since the last call.
    static QString new_temp_path();

    // The stamp after last: the clock's reading, or last + 1 when the clock
    // has not passed last. Updates last atomically.
    static qint64 next_unique_stamp(std::atomic<qint64> &last, qint64 now_ns);

    // Nanoseconds since 1970-01-01 UTC.
    static qint64 clock_ns();
};
