// Names, finds and reads the entries of the on-disk thumbnail cache. Any thread: it keeps no state but the temporary-name counter, which is atomic.
#pragma once

#include "app/file_status.h"
#include "app/platform.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <optional>

// An entry is a JPEG in CACHE_DIR named by the SHA-1 of
// "<native path>|<whole-second mtime>|<size>", so it is found again from the
// video's path and status alone, without an index.
class ThumbCache
{
public:
    // What a reader finds for a video.
    struct Lookup
    {
        enum class State {
            Unreadable, // the video's own status could not be read: no name
            Absent,     // named, and nothing at that name
            Present,    // named, and something is there
            TestFailed, // named, but the existence test itself failed
        };
        State state = State::Unreadable;
        QString entry_path; // empty for Unreadable
    };

    // The whole-second part of the key: trunc(sec + nsec * 1e-9) in double
    // precision, so a time a fraction of a microsecond short of a second
    // counts as that second, and -1.5 s gives -1.
    static QString time_text(qint64 mtime_sec, qint64 mtime_nsec);

    static QString key_text(const QString &video_path, const FileStamp &stamp, Platform platform = host_platform());

    // UTF-8 in which an unpaired surrogate contributes nothing (QString::toUtf8
    // would write U+FFFD for it, which another build of the cache would not).
    static QByteArray utf8_dropping_unpaired(const QString &text);

    // 40 lower-case hex digits of the SHA-1 of the key text's UTF-8.
    static QString key_of_text(const QString &key_text);

    // The key of the video at video_path, from one status read following
    // links; nothing when the status cannot be read (error gets the reason).
    static std::optional<QString> key_for(const QString &video_path, QString *error = nullptr);

    // CACHE_DIR joined with the key and ".jpg".
    static std::optional<QString> entry_path_for(const QString &video_path, QString *error = nullptr);

    // Names the entry and tests whether it exists.
    static Lookup look_up(const QString &video_path);

    // A name "tmp_<ns>.jpg" in CACHE_DIR that no other caller in this process
    // gets, even when the clock has not moved since the last call.
    static QString new_temp_path();

    // The stamp after last: the clock's reading, or last + 1 when the clock
    // has not passed last. Updates last atomically.
    static qint64 next_unique_stamp(std::atomic<qint64> &last, qint64 now_ns);

    // Nanoseconds since 1970-01-01 UTC.
    static qint64 clock_ns();

    // Loads an image file (the format recognised from its content); a null
    // image when it does not decode.
    static QImage load(const QString &path);

    // Fits the image within size, up or down, keeping its aspect ratio, with
    // smooth filtering.
    static QImage scaled_thumbnail(const QImage &image, QSize size);

    // Reads an entry as scaled_thumbnail(load(path), size) does, but decodes
    // a JPEG much larger than the thumbnail (the ffmpeg writer's full frames)
    // at a reduced size first, which libjpeg does at a fraction of the cost,
    // and then fits that smoothly. A null image when it does not decode.
    static QImage load_thumbnail(const QString &path, QSize size);

    // The size to decode an image of full size at for a thumbnail fitted
    // within size: the smallest of an eighth, a quarter and a half of each
    // side that divides both sides exactly and still covers the fitted
    // thumbnail DECODE_MARGIN times in both directions; full itself when
    // there is none.
    static QSize reduced_decode_size(QSize full, QSize size);
    static constexpr int DECODE_MARGIN = 1;

    // Renames from over to, replacing a file already there (QFile::rename
    // refuses to). Both must be in the same folder. False with the reason on failure.
    static bool replace_file(const QString &from, const QString &to, QString *error = nullptr);
};
