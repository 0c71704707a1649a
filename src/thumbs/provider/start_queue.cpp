/*
 * Keeps the waiting identities in two containers that must change together: a hash from identity
 * to turn, and a multimap ordered by turn. The hash tells whether an identity waits and under
 * which turn to find it in the multimap, whose last element is the latest request.
 */
#include "start_queue.h"

namespace {

// The entry of identity among those queued at turn.
std::multimap<quint64, QString>::iterator queued_at(std::multimap<quint64, QString> &queued, quint64 turn,
                                                    const QString &identity)
{
    auto [first, last] = queued.equal_range(turn);
    while (first != last && first->second != identity)
        ++first;
    return first;
}

} // namespace

void StartQueue::ask(const QString &identity, quint64 turn)
{
    const auto known = turn_of.find(identity);
    if (known != turn_of.end()) {
        // An identity waiting at turn 7 and asked for at 5 or 7 keeps its place; only 8 or later
        // moves it.
        if (*known >= turn)
            return;
        queued.erase(queued_at(queued, *known, identity));
        *known = turn;
    } else {
        turn_of.insert(identity, turn);
    }
    queued.emplace(turn, identity);
}

void StartQueue::remove(const QString &identity)
{
    const auto known = turn_of.constFind(identity);
    if (known == turn_of.constEnd())
        return;
    queued.erase(queued_at(queued, *known, identity));
    turn_of.erase(known);
}

std::optional<QString> StartQueue::take_next(const QStringList &shown, bool shown_only)
{
    if (on_hold || turn_of.isEmpty())
        return std::nullopt;
    for (const QString &identity : shown) {
        if (turn_of.contains(identity)) {
            remove(identity);
            return identity;
        }
    }
    if (shown_only)
        return std::nullopt;
    // std::prev needs a non-empty map, which the turn_of test above ensures.
    const auto latest = std::prev(queued.end());
    QString identity = latest->second;
    turn_of.remove(identity);
    queued.erase(latest);
    return identity;
}
