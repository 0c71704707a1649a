// File-system helpers several subsystems share: making folders, replacing files, the executable's folder. Any thread.
#pragma once

#include <QString>

class FileOps
{
public:
    // Makes the folder and any missing parents (mkdir -p); a folder already
    // there is fine. False with the system's reason otherwise.
    static bool make_folder(const QString &path, QString *reason);

    // Renames from over to, replacing a file already there (QFile::rename
    // refuses to). Both must be in the same folder. False with the reason on failure.
    static bool replace_file(const QString &from, const QString &to, QString *error = nullptr);

    // The folder of the running executable, or empty text. Needs no application object.
    static QString executable_folder();
};
