// One playback request from start to end: file check, player search, ending players, start. GUI thread only.
#pragma once

#include "platform.h"

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

class PlayerLauncher
{
public:
    // The command that ends every running VLC.
    static QStringList end_players_command(Platform platform = host_platform());

    // The full VLC command line, program first: full screen on the given
    // screen, without first-run questions, tray icon or full-screen controller.
    static QStringList vlc_command(const QString &vlc_exe, const QString &file_path, int screen,
                                   Platform platform = host_platform());

    // How one playback request ended.
    enum class Result {
        Started,     // VLC, or the default program, was started
        FileMissing, // the missing-file box was shown
        StartFailed, // the start-failure box was shown
        CheckFailed, // an existence test failed: nothing shown, nothing ended
    };

    // Plays file_path: a missing file is reported and nothing else happens;
    // otherwise running players are ended and VLC, or without it the default
    // program, is started. Every box has parent as its parent and is answered
    // before this returns.
    static Result open_in_vlc(QWidget *parent, const QString &file_path);

    // Plays the paths one after another through open_one; an empty list gets
    // the empty-selection box instead. Stops early only at CheckFailed: a test
    // that failed once would fail for the next file too, and nobody was told.
    static void play_in_turn(QWidget *parent, const QStringList &paths,
                             const std::function<Result(const QString &)> &open_one);
};
