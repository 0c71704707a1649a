// The order in which waiting jobs are started. A plain value without threads or signals; GUI thread.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// Video identities wait here until a thread is free for them. The
// next one to start is a video on screen, in the order of the screen, else
// the one asked for most recently: after a scroll the cells now shown fill
// first, however many were painted on the way. While held, nothing is
// started but every request is recorded, so that what was asked for meanwhile
// starts once the hold ends.
class StartQueue
{
public:
    // A request for identity made at turn (a count of requests that only grows):
    // identity waits from now on if it did not, and its latest turn places it
    // among the others.
    void ask(const QString &identity, quint64 turn);

    // Takes identity out: started, settled another way, or no longer wanted.
    void remove(const QString &identity);

    bool isEmpty() const { return turn_of.isEmpty(); }

    void hold() { on_hold = true; }
    void release() { on_hold = false; }
    bool held() const { return on_hold; }

    // The identity to start next, taken out of the queue: the first of shown (identities
    // in the order of the screen) that waits, else, unless shown_only, the
    // one with the latest turn. Nothing while held or when nothing waits.
    std::optional<QString> take_next(const QStringList &shown, bool shown_only = false);

private:
    QHash<QString, quint64> turn_of;   // each waiting identity, by the turn of its latest request
    std::multimap<quint64, QString> queued; // the same, in the order of those turns
    bool on_hold = false;
};
