/*
 * Keeps an item for each identity, a running total of pixel bytes, and a map of showings that
 * lists just the items whose pixels can be let go. Each showing takes the next number, so the
 * smallest key is the least recently shown, and trim starts there.
 */
#include "thumb_memory.h"

#include <utility>

ThumbMemory::ThumbMemory(qint64 budget_bytes) : budget(budget_bytes)
{
}

qint64 ThumbMemory::bytes_of(const QPixmap &pixmap)
{
    // 320 by 180 at depth 32 counts 230400 bytes; widening first keeps the product out of int.
    return qint64(pixmap.width()) * pixmap.height() * pixmap.depth() / 8;
}

void ThumbMemory::forget_turn(const Item &item)
{
    if (item.shown != 0)
        by_showing.erase(item.shown);
}

void ThumbMemory::remember(const QString &identity, const QPixmap &pixmap, const QString &entry_path)
{
    Item &item = items[identity];
    forget_turn(item);
    // Takes a replaced pixmap's bytes out of the total; for a new item this is 0.
    held -= item.bytes;
    item.pixmap = pixmap;
    item.entry_path = entry_path;
    item.size = pixmap.size();
    item.bytes = bytes_of(pixmap);
    item.released = false;
    item.shown = 0;
    held += item.bytes;
    // Otherwise shown stays 0, which keeps the item out of by_showing and so out of trim's reach.
    if (!entry_path.isEmpty() && item.bytes > 0) {
        item.shown = ++showings;
        by_showing.emplace(item.shown, identity);
    }
}

ThumbMemory::Held ThumbMemory::find(const QString &identity, QPixmap *pixmap)
{
    const auto found = items.find(identity);
    if (found == items.end())
        return Held::No;
    Item &item = *found;
    if (item.released)
        return Held::Released;
    if (item.shown != 0) {
        // Moved to the end in place: painting asks for every thumbnail on
        // screen again and again, and this allocates nothing.
        auto node = by_showing.extract(item.shown);
        item.shown = ++showings;
        node.key() = item.shown;
        by_showing.insert(std::move(node));
    }
    *pixmap = item.pixmap;
    return Held::Pixels;
}

QStringList ThumbMemory::trim(const QSet<QString> &keep)
{
    QStringList released;
    auto next = by_showing.begin();
    while (held > budget && next != by_showing.end()) {
        // A copy, since the erase below destroys the map's own string.
        const QString identity = next->second;
        if (keep.contains(identity)) {
            ++next;
            continue;
        }
        next = by_showing.erase(next);
        Item &item = items[identity];
        held -= item.bytes;
        item.pixmap = QPixmap();
        item.bytes = 0;
        item.shown = 0;
        item.released = true;
        released.append(identity);
    }
    return released;
}
