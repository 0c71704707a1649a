/*
 * Clears left-over temporary thumbnails from a folder on a detached thread, matching names
 * strictly and leaving to CacheTemporary whether each file is abandoned.
 */
#include "temporary_sweep.h"

#include "cache_temporary.h"

#include <QDir>

#include <thread>

bool TemporarySweep::is_temporary_name(const QString &name)
{
    constexpr qsizetype prefix = 4; // "tmp_"
    constexpr qsizetype suffix = 4; // ".jpg"
    // The strict size test demands at least one digit: tmp_.jpg has 8 characters and is refused,
    // tmp_7.jpg has 9.
    if (name.size() <= prefix + suffix || !name.startsWith(QLatin1String("tmp_"))
        || !name.endsWith(QLatin1String(".jpg")))
        return false;
    for (qsizetype i = prefix; i < name.size() - suffix; ++i) {
        if (name.at(i) < QLatin1Char('0') || name.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

int TemporarySweep::remove_left_over(const QString &folder)
{
    const QDir dir(folder);
    int removed = 0;
    const QStringList names = dir.entryList({QStringLiteral("tmp_*.jpg")}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString &name : names) {
        // The wildcard also matches names such as tmp_a.jpg, hence the digit check first.
        if (is_temporary_name(name) && CacheTemporary::remove_if_abandoned(dir.filePath(name)))
            ++removed;
    }
    return removed;
}

void TemporarySweep::start(const QString &folder)
{
    try {
        // Captured by copy, since the detached thread can outlive the caller's string.
        std::thread([folder] { remove_left_over(folder); }).detach();
    } catch (...) {
        // No thread to be had: the temporaries wait for the next run.
    }
}
