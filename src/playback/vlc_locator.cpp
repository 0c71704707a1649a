#include "vlc_locator.h"

QStringList vlc_candidates(const QString &vlcpath)
{
    QStringList candidates;
    // An empty path would otherwise be probed first, and an error there would end the search.
    if (!vlcpath.isEmpty())
        candidates.append(vlcpath);
    candidates.append(QStringLiteral("C:\\Program Files\\VideoLAN\\VLC\\vlc.exe"));
    candidates.append(QStringLiteral("C:\\Program Files (x86)\\VideoLAN\\VLC\\vlc.exe"));
    return candidates;
}

VlcLocation find_first_existing(const QStringList &candidates, const std::function<PathState(const QString &)> &probe)
{
    for (const QString &candidate : candidates) {
        switch (probe(candidate)) {
        case PathState::Present:
            return {PathState::Present, candidate};
        case PathState::Error:
            return {PathState::Error, QString()};
        case PathState::Absent:
            break;
        }
    }
    return {};
}

VlcLocation find_vlc_exe()
{
    return find_first_existing(vlc_candidates(qEnvironmentVariable("VLCPATH")));
}
