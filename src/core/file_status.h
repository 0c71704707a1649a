// File status reads and existence tests, following symbolic links. Any thread.
#pragma once

#include <QString>

#include <optional>

enum class PathState {
    Absent,  // nothing there: missing, a missing or non-folder component on the way, a loop, a malformed name
    Present, // an entry of any kind, a folder as much as a file
    Error,   // the test itself failed (access denied, I/O error): nothing is known
};

struct FileStamp
{
    qint64 size = 0;       // bytes
    qint64 mtime_sec = 0;  // whole seconds since 1970-01-01 UTC, floor
    qint64 mtime_nsec = 0; // 0 … 999999999, added to mtime_sec
};

class FileStatus
{
public:
    // One status read of the file at path, following links. On failure gives
    // nothing and, when asked, the system's reason.
    static std::optional<FileStamp> read(const QString &path, QString *error = nullptr);

    // Existence test that tells absence apart from a failure of the test.
    static PathState probe(const QString &path);

    // Whether a POSIX errno from stat() means "nothing there" rather than a failed test.
    static bool errno_means_absent(int error_number);
};
