// File-system helpers several subsystems share: making folders, replacing files, the executable's folder. Any thread.
#pragma once

#include <QString>

class QFile;

class FileOps
{
public:
    enum class Opened {
        Regular,    // file is open for reading
        Absent,     // nothing there, as FileStatus::probe counts absence
        NotRegular, // a folder, a FIFO, a device or a socket (links followed): not opened
        Failed,     // the open itself failed (access denied, I/O error)
    };

    // Opens path for reading only when it is a regular file, links followed.
    // The open cannot block: a FIFO or a device there is opened without
    // waiting for a writer, found out by its status and closed again.
    static Opened open_regular(const QString &path, QFile &file);

    // Makes the folder and any missing parents (mkdir -p); a folder already
    // there is fine. False with the system's reason otherwise.
    static bool make_folder(const QString &path, QString *reason);

    // Renames from over to, replacing a file already there (QFile::rename
    // refuses to). Both must be in the same folder. False with the reason on failure.
    static bool replace_file(const QString &from, const QString &to, QString *error = nullptr);

    // The folder of the running executable, or empty text. Needs no application object.
    static QString executable_folder();
};
