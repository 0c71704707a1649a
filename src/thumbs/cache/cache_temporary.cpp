#include "cache_temporary.h"

#include "cache_folder.h"
#include "file_ops.h"

#include <QBuffer>
#include <QFile>

#ifdef Q_OS_WIN
#include <QDir>

#include <qt_windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A name taken by another instance at the same nanosecond, or a new file
// that a sweep removed before its lock was taken: each try takes a new name.
constexpr int CREATE_TRIES = 8;

#ifndef Q_OS_WIN
bool same_file(int fd, const QByteArray &native)
{
    struct stat held;
    struct stat named;
    return ::fstat(fd, &held) == 0 && ::lstat(native.constData(), &named) == 0 && held.st_dev == named.st_dev
           && held.st_ino == named.st_ino;
}
#endif

} // namespace

CacheTemporary::CacheTemporary()
{
    for (int attempt = 0; attempt < CREATE_TRIES; ++attempt) {
        const QString candidate = CacheFolder::new_temp_path();
#ifdef Q_OS_WIN
        // No delete sharing: while the handle is open, nobody else removes the file.
        const std::wstring native = QDir::toNativeSeparators(candidate).toStdWString();
        HANDLE opened = CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (opened == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return;
        }
        handle = opened;
        file_path = candidate;
        return;
#else
        const QByteArray native = QFile::encodeName(candidate);
        const int opened = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (opened < 0) {
            if (errno == EEXIST)
                continue;
            return;
        }
        // A sweep that got to the new file first removes it while holding
        // the lock: then the lock fails, or the name no longer leads here.
        if (::flock(opened, LOCK_EX | LOCK_NB) != 0 || !same_file(opened, native)) {
            ::close(opened);
            continue;
        }
        fd = opened;
        file_path = candidate;
        return;
#endif
    }
}

CacheTemporary::~CacheTemporary()
{
    if (!created() || moved)
        return;
#ifdef Q_OS_WIN
    close_handle();
    QFile::remove(file_path);
#else
    // Removed while still locked, so no sweep ever meets it unlocked.
    ::unlink(QFile::encodeName(file_path).constData());
    close_handle();
#endif
}

bool CacheTemporary::created() const
{
    return !file_path.isEmpty();
}

void CacheTemporary::close_handle()
{
#ifdef Q_OS_WIN
    if (handle) {
        CloseHandle(handle);
        handle = nullptr;
    }
#else
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
#endif
}

bool CacheTemporary::write_all(const QByteArray &data)
{
    if (!created() || moved)
        return false;
#ifdef Q_OS_WIN
    qsizetype done = 0;
    while (done < data.size()) {
        DWORD written = 0;
        const DWORD chunk = DWORD(qMin<qsizetype>(data.size() - done, 1 << 30));
        if (!WriteFile(handle, data.constData() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return FlushFileBuffers(handle) != 0;
#else
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t written = ::pwrite(fd, data.constData() + done, size_t(data.size() - done), off_t(done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    // The data is on the disk once fsync says so; a close after it has
    // nothing left to report, also on a network file system.
    int synced;
    do
        synced = ::fsync(fd);
    while (synced != 0 && errno == EINTR);
    return synced == 0;
#endif
}

bool CacheTemporary::read_all(QByteArray *data, qint64 max_bytes)
{
    data->clear();
    if (!created() || moved)
        return false;
#ifdef Q_OS_WIN
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size) || size.QuadPart > max_bytes)
        return false;
    data->resize(qsizetype(size.QuadPart));
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN))
        return false;
    qsizetype done = 0;
    while (done < data->size()) {
        DWORD got = 0;
        const DWORD chunk = DWORD(qMin<qsizetype>(data->size() - done, 1 << 30));
        if (!ReadFile(handle, data->data() + done, chunk, &got, nullptr))
            return false;
        if (got == 0)
            break;
        done += got;
    }
    data->truncate(done);
    return true;
#else
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size > max_bytes)
        return false;
    data->resize(qsizetype(st.st_size));
    qsizetype done = 0;
    while (done < data->size()) {
        const ssize_t got = ::pread(fd, data->data() + done, size_t(data->size() - done), off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        done += got;
    }
    data->truncate(done);
    return true;
#endif
}

bool CacheTemporary::move_to(const QString &entry_path)
{
    if (!created() || moved)
        return false;
    // Closed first, so that the entry's name never belongs to an open file
    // (on Windows the rename would be refused). A sweep that removes the
    // unlocked file in between makes the rename fail: no entry, and the
    // next run tries again.
    close_handle();
    moved = FileOps::replace_file(file_path, entry_path);
    return moved;
}

bool CacheTemporary::remove_if_abandoned(const QString &path)
{
#ifdef Q_OS_WIN
    // A live writer holds its file open without delete sharing: the system refuses.
    return QFile::remove(path);
#else
    const QByteArray native = QFile::encodeName(path);
    const int opened = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0)
        return false;
    struct stat st;
    bool removed = false;
    // Removed while the lock is held, so a writer that locks after this
    // finds the name gone and takes another.
    if (::fstat(opened, &st) == 0 && S_ISREG(st.st_mode) && ::flock(opened, LOCK_EX | LOCK_NB) == 0
        && same_file(opened, native))
        removed = ::unlink(native.constData()) == 0;
    ::close(opened);
    return removed;
#endif
}

bool CacheTemporary::save_jpeg(const QImage &thumbnail, const QString &entry_path)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !thumbnail.save(&buffer, "JPEG", 85))
        return false;
    buffer.close();
    CacheTemporary temp;
    return temp.created() && temp.write_all(jpeg) && temp.move_to(entry_path);
}
