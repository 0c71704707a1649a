// Finding the VLC executable for one playback request. Any thread: reads only the environment and the file system.
#pragma once

#include "file_status.h"

#include <QString>
#include <QStringList>

#include <functional>

// Outcome of a search. Present: VLC is at path. Absent: no candidate exists.
// Error: an existence test itself failed, so the request must end at once.
struct VlcLocation
{
    PathState state = PathState::Absent;
    QString path;
};

// The paths tried, in order. vlcpath is the value of VLCPATH, empty when the
// variable is unset; it is used exactly as it stands. The two install paths
// are always tried; off Windows they are plain names relative to the current
// folder and normally name nothing.
QStringList vlc_candidates(const QString &vlcpath);

// The first candidate that exists. A failed test stops the search there:
// later candidates are not tried.
VlcLocation find_first_existing(const QStringList &candidates,
                              const std::function<PathState(const QString &)> &probe = &FileStatus::probe);

// Reads VLCPATH afresh and searches the candidates.
VlcLocation find_vlc_exe();
