#include "temporary_sweep.h"

#include "cache_temporary.h"

#include <QDir>
#include <QDirIterator>
#include <QThread>

bool TemporarySweep::is_temporary_name(const QString &name)
{
    constexpr qsizetype prefix = 4; // "tmp_"
    constexpr qsizetype suffix = 4; // ".jpg"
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
    // Names are told by is_temporary_name alone: a wildcard filter would
    // match through a regular expression, which keeps per-thread state.
    int removed = 0;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        if (is_temporary_name(it.fileName()) && CacheTemporary::remove_if_abandoned(it.filePath()))
            ++removed;
    }
    return removed;
}

void TemporarySweep::start(const QString &folder)
{
    // A QThread, not a bare system thread: Qt adopts a foreign thread that
    // touches its objects and, on Windows, tears that down from a watcher
    // thread after the thread has gone, which crashed the program at start
    // under load. A QThread cleans up after itself on its own thread.
    QThread *thread = QThread::create([folder] { remove_left_over(folder); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::LowPriority);
}
