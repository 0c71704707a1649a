// Recording fake programs for the suites that run on Windows, and what they need to know of the host. Main thread only.
#pragma once

#include <QList>
#include <QString>

// The fakes are MinGW programs built beside the tests (tests/windows/).
// Everything that steers them comes from the environment, which every
// program the test process starts inherits:
//   REELDECK_FAKE_LOG      the file that records go to (FakeProgram::read_log reads it)
//   REELDECK_FAKE_STAY_MS  how long the recorder stays running after recording
//   REELDECK_FAKE_EXIT     the exit status of either fake
//   REELDECK_FAKE_CHATTER  set: a line on standard output and standard error
class WindowsFake
{
public:
    // A copy of the recorder (or of the fake ffmpeg, which writes a small
    // JPEG to its last argument) at path, its folders made; path is returned.
    static QString install_recorder(const QString &path);
    static QString install_ffmpeg(const QString &path);

    // Whether this runs under Wine rather than on Windows itself: its ntdll
    // exports wine_get_version.
    static bool under_wine();

    // The process ids of the running programs whose file name is image_name
    // ("vlc.exe"), as the system lists them.
    static QList<quint32> running(const QString &image_name);

    // Ends every one of them, and waits until each has gone.
    static void end_all(const QString &image_name);
};
