// A temporary file in the cache that one writer owns from its creation to its move or removal. Any thread; one object per thread.
#pragma once

#include "background_work.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// Created new and empty under a fresh "tmp_<ns>.jpg" name, and held open
// (on Unix with an exclusive flock) for as long as the object lives, so that
// the start-up sweep of another instance can tell it from a temporary that a
// dead run left behind. Removed on every way out unless it became an entry.
class CacheTemporary
{
public:
    CacheTemporary();
    ~CacheTemporary();
    CacheTemporary(const CacheTemporary &) = delete;
    CacheTemporary &operator=(const CacheTemporary &) = delete;

    // False when the file could not be made; nothing else works then.
    bool created() const;
    const QString &path() const { return file_path; }

    // Writes data as the whole content and has it reach the disk: a short
    // write, a write, a sync or a close that fails (a full disk) is false.
    bool write_all(const QByteArray &data);

    // The whole content as it is now (another program may have written it),
    // read through the handle held; false on a read error or above max_bytes.
    bool read_all(QByteArray *data, qint64 max_bytes);

    // Renames the file over entry_path; from then on it is the entry and is
    // left alone.
    bool move_to(const QString &entry_path);

    // Removes the temporary at path unless a live writer, in this process or
    // another, holds it; true when it was removed. Never waits, and leaves
    // anything that is not a regular file (links not followed). On Windows
    // the system itself refuses to delete a file that a writer holds open.
    static bool remove_if_abandoned(const QString &path);

    // Saves thumbnail as a JPEG at quality 85 under a temporary name and
    // renames it over entry_path, so that a reader never meets a half-written
    // entry and a crash mid-save leaves no corrupt one. Encoded in memory and
    // written with every error checked: QImage::save onto a full disk may
    // report success for a file cut short.
    static bool save_jpeg(const QImage &thumbnail, const QString &entry_path);

private:
    void close_handle();

    QString file_path;
#ifdef Q_OS_WIN
    void *handle = nullptr;
#else
    int fd = -1;
#endif
    bool moved = false;
    // The process is not ended while the file may exist.
    const BackgroundWork::Temporary held;
};
