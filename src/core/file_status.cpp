/*
 * One status query per platform answers two questions: read() wants the size and modification
 * time, probe() only whether something is there. Both refuse a name with an embedded NUL before
 * asking the system. When the query fails, probe() sorts the error code into absence or a real
 * failure, while read() turns it into text. The POSIX sorting is public, and FileOps applies it to
 * a failed open() as well.
 */
#include "file_status.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <sys/stat.h>
#endif

bool FileStatus::errno_means_absent(int error_number)
{
    // Codes not listed, such as EACCES or EIO, leave it unknown whether the entry exists, so
    // callers must not treat them as absence.
    switch (error_number) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EBADF:
        return true;
    default:
        return false;
    }
}

#ifdef Q_OS_WIN

namespace {

bool win_error_means_absent(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_CANT_RESOLVE_FILENAME:
        return true;
    default:
        return false;
    }
}

QString win_error_text(DWORD code)
{
    wchar_t *buffer = nullptr;
    // The system allocates the text and stores its address in buffer, hence the cast and the
    // LocalFree() below. If there is no message, buffer stays null and the bare number is
    // returned; trimming drops the line break that system messages end with.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    const QString text = buffer ? QString::fromWCharArray(buffer).trimmed() : QString::number(code);
    LocalFree(buffer);
    return text;
}

// Opening the file (not the link) gives the target's times and size, as the
// POSIX stat() does; backup semantics let folders be opened too.
bool win_stat(const QString &path, FileStamp *stamp, DWORD *code)
{
    const std::wstring wide = path.toStdWString();
    // Reading attributes needs no access to the contents, and sharing everything lets others go on
    // reading, writing or deleting the file meanwhile.
    HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *code = GetLastError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // The error code is fetched before CloseHandle(), which could replace it.
    const bool ok = GetFileInformationByHandle(handle, &info);
    *code = ok ? 0 : GetLastError();
    CloseHandle(handle);
    if (!ok)
        return false;
    if (stamp) {
        const quint64 ticks = (quint64(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
        const qint64 since_1970 = qint64(ticks) - 116444736000000000LL; // 100 ns ticks between 1601 and 1970
        qint64 sec = since_1970 / 10000000;
        qint64 rest = since_1970 % 10000000;
        // Division rounds toward zero, so times before 1970 need a step down to keep the
        // nanoseconds non-negative. One tick before 1970 gives sec 0 and rest -1, which becomes
        // sec -1 and rest 9999999, stored as 999999900 ns.
        if (rest < 0) {
            rest += 10000000;
            --sec;
        }
        stamp->mtime_sec = sec;
        stamp->mtime_nsec = rest * 100;
        stamp->size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    }
    return true;
}

} // namespace

std::optional<FileStamp> FileStatus::read(const QString &path, QString *error)
{
    FileStamp stamp;
    DWORD code = 0;
    // The NUL test comes first, so win_stat() never sees such a name; code is then still 0, which
    // is why the message is chosen by testing the path again.
    if (path.contains(QChar(0)) || !win_stat(path, &stamp, &code)) {
        if (error)
            *error = path.contains(QChar(0)) ? QStringLiteral("embedded NUL character") : win_error_text(code);
        return std::nullopt;
    }
    return stamp;
}

PathState FileStatus::probe(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return PathState::Absent;
    DWORD code = 0;
    if (win_stat(path, nullptr, &code))
        return PathState::Present;
    return win_error_means_absent(code) ? PathState::Absent : PathState::Error;
}

#else

std::optional<FileStamp> FileStatus::read(const QString &path, QString *error)
{
    // stat() would stop at the NUL and report on another file.
    if (path.contains(QChar(0))) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(EINVAL));
        return std::nullopt;
    }
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    FileStamp stamp;
    stamp.size = qint64(st.st_size);
#ifdef Q_OS_DARWIN
    stamp.mtime_sec = qint64(st.st_mtimespec.tv_sec);
    stamp.mtime_nsec = qint64(st.st_mtimespec.tv_nsec);
#else
    stamp.mtime_sec = qint64(st.st_mtim.tv_sec);
    stamp.mtime_nsec = qint64(st.st_mtim.tv_nsec);
#endif
    return stamp;
}

PathState FileStatus::probe(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return PathState::Absent;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return PathState::Present;
    return errno_means_absent(errno) ? PathState::Absent : PathState::Error;
}

#endif
