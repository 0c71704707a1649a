/*
 * Puts fake programs where a test wants them and finds or ends running programs by file name. Both
 * installers go through one copy helper that takes the built fake from the test's own folder, and
 * end_all works on the process ids that running lists.
 */
#include "windows_fake.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qt_windows.h>
#include <tlhelp32.h>

namespace {

QString install_copy(const QString &fake, const QString &path)
{
    const QString source = QCoreApplication::applicationDirPath() + QLatin1Char('/') + fake;
    QDir().mkpath(QFileInfo(path).path());
    // QFile::copy refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(path);
    if (!QFile::copy(source, path))
        qFatal("cannot copy %s to %s", qPrintable(source), qPrintable(path));
    return path;
}

} // namespace

QString WindowsFake::install_recorder(const QString &path)
{
    return install_copy(QStringLiteral("fake_recorder.exe"), path);
}

QString WindowsFake::install_ffmpeg(const QString &path)
{
    return install_copy(QStringLiteral("fake_ffmpeg.exe"), path);
}

bool WindowsFake::under_wine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

QList<quint32> WindowsFake::running(const QString &image_name)
{
    QList<quint32> found;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (QString::fromWCharArray(entry.szExeFile).compare(image_name, Qt::CaseInsensitive) == 0)
            found.append(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

void WindowsFake::end_all(const QString &image_name)
{
    for (const quint32 pid : running(image_name)) {
        // Waiting on the handle below needs SYNCHRONIZE besides the right to terminate.
        const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        if (!process)
            continue;
        TerminateProcess(process, 1);
        // TerminateProcess only starts the ending. The wait is bounded at ten seconds for each
        // process.
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
}
