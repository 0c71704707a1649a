// The text that names a video's cache entry, and its SHA-1 key. Pure functions: any thread.
#pragma once

#include "file_status.h"
#include "platform.h"

#include <QByteArray>
#include <QString>

// An entry is named by the SHA-1 of "<native path>|<whole-second mtime>|<size>",
// so it is found again from the video's path and status alone, without an index.
class CacheKey
{
public:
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
};
