/*
 * Each operation goes to the system's own calls, with a separate branch per platform, and reports
 * failure through its return value, never by an exception. open_regular() sorts a path into one of
 * four outcomes and hands over an open QFile only for a regular file, leaning on FileStatus to
 * tell absence from failure. The other methods make folders, rename over a file and find the
 * running executable, and no state is kept between calls.
 */
#include "file_ops.h"

#include "file_status.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <vector>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#elif defined(Q_OS_DARWIN)
#include <mach-o/dyld.h>
#include <sys/stat.h>
#else
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

bool FileOps::make_folder(const QString &path, QString *reason)
{
#ifdef Q_OS_WIN
    if (QDir().mkpath(path))
        return true;
    *reason = QFileInfo(path).exists() ? QStringLiteral("not a folder") : QStringLiteral("cannot be created");
    return false;
#else
    // A relative path is taken from the current folder, and ".." is resolved in the text before
    // anything is created. For "/a/b" the loop then tries "/a" and "/a/b" in turn; for "/" it has
    // nothing to do and succeeds.
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    QString sofar;
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        sofar += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(sofar);
        if (::mkdir(native.constData(), 0777) == 0)
            continue;
        // Saved at once because stat() below may overwrite errno. EEXIST reaching the message
        // means that something other than a folder holds the name, so it is worded as ENOTDIR.
        const int err = errno;
        // A folder already there is fine whatever mkdir said: some systems
        // report EACCES, EROFS or EISDIR before EEXIST.
        struct stat st;
        if (::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        *reason = QString::fromLocal8Bit(std::strerror(err == EEXIST ? ENOTDIR : err));
        return false;
    }
    return true;
#endif
}

bool FileOps::replace_file(const QString &from, const QString &to, QString *error)
{
#ifdef Q_OS_WIN
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    if (error)
        *error = QStringLiteral("MoveFileExW failed with error %1").arg(GetLastError());
    return false;
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}

FileOps::Opened FileOps::open_regular(const QString &path, QFile &file)
{
    // The system call would end the name at an embedded NUL and so open a different, shorter path.
    if (path.isEmpty() || path.contains(QChar(0)))
        return Opened::Absent;
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists())
        return Opened::Absent;
    if (!info.isFile())
        return Opened::NotRegular;
    file.setFileName(path);
    return file.open(QIODevice::ReadOnly) ? Opened::Regular : Opened::Failed;
#else
    // The status is read from the opened file, not from the name, so what is
    // read is what was tested even when the name is replaced meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return FileStatus::errno_means_absent(errno) ? Opened::Absent : Opened::Failed;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return Opened::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Opened::NotRegular;
    }
    // From a successful open on, file owns the descriptor and closes it; until then every early
    // return has to close it here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Opened::Failed;
    }
    return Opened::Regular;
#endif
}

QString FileOps::executable_folder()
{
    QString executable;
#ifdef Q_OS_WIN
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0)
            return QString();
        // A name that does not fit is cut and the full buffer size returned, so only a smaller
        // length proves it complete. Starting at 260, the buffer doubles up to 33280, and a name
        // that fills even that gives empty text.
        if (length < buffer.size()) {
            executable = QString::fromWCharArray(buffer.data(), int(length));
            break;
        }
        if (buffer.size() >= 32768)
            return QString();
        buffer.resize(buffer.size() * 2);
    }
#elif defined(Q_OS_DARWIN)
    uint32_t size = 0;
    // With no room offered, this call only stores the needed size, which the second call then
    // uses.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0)
        return QString();
    executable = QFile::decodeName(buffer.data());
#else
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return QString();
        // readlink() cuts silently and adds no terminator: a completely filled buffer may be a cut
        // path, so it is doubled and read again, and the text is built from the length.
        if (size_t(length) < buffer.size()) {
            executable = QFile::decodeName(QByteArray(buffer.data(), qsizetype(length)));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
#endif
    if (executable.isEmpty())
        return QString();
    return QFileInfo(executable).absolutePath();
}
