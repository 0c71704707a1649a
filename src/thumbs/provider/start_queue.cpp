#include "start_queue.h"

namespace {

// The entry of key among those queued at turn.
std::multimap<quint64, QString>::iterator queued_at(std::multimap<quint64, QString> &queued, quint64 turn,
                                                    const QString &key)
{
    auto [first, last] = queued.equal_range(turn);
    while (first != last && first->second != key)
        ++first;
    return first;
}

} // namespace

void StartQueue::ask(const QString &key, quint64 turn)
{
    const auto known = turn_of.find(key);
    if (known != turn_of.end()) {
        if (*known >= turn)
            return;
        queued.erase(queued_at(queued, *known, key));
        *known = turn;
    } else {
        turn_of.insert(key, turn);
    }
    queued.emplace(turn, key);
}

void StartQueue::remove(const QString &key)
{
    const auto known = turn_of.constFind(key);
    if (known == turn_of.constEnd())
        return;
    queued.erase(queued_at(queued, *known, key));
    turn_of.erase(known);
}

void StartQueue::clear()
{
    turn_of.clear();
    queued.clear();
}

std::optional<QString> StartQueue::take_next(const QStringList &shown, bool shown_only)
{
    if (on_hold || turn_of.isEmpty())
        return std::nullopt;
    for (const QString &key : shown) {
        if (turn_of.contains(key)) {
            remove(key);
            return key;
        }
    }
    if (shown_only)
        return std::nullopt;
    const auto latest = std::prev(queued.end());
    QString key = latest->second;
    turn_of.remove(key);
    queued.erase(latest);
    return key;
}
