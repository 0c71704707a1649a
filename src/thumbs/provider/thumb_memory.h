// The thumbnails remembered in this run, their pixels within a byte budget. GUI thread only (pixmaps).
#pragma once

#include <QHash>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>

// Every video remembered stays remembered for the run, so none is generated
// twice. Beyond the budget, the pixels of the least recently shown thumbnails
// that have a cache entry are let go; such a video is then still known, and
// its entry is read again when it is shown. Thumbnails without an entry (the
// failure placeholder, a result whose entry could not be written) keep their
// pixels whatever the budget: nothing could give them back.
class ThumbMemory
{
public:
    explicit ThumbMemory(qint64 budget_bytes);

    enum class Held {
        No,       // never remembered
        Pixels,   // remembered, pixmap given (it may be null: an entry that does not decode)
        Released, // remembered, pixels let go: read entry_of(identity) again
    };

    // Remembers pixmap for identity, replacing what was there. entry_path names
    // the cache entry it can be read again from; empty when there is none.
    void remember(const QString &identity, const QPixmap &pixmap, const QString &entry_path = QString());

    // What is remembered for identity; a thumbnail found with its pixels counts
    // as shown now.
    Held find(const QString &identity, QPixmap *pixmap);

    bool contains(const QString &identity) const { return items.contains(identity); }
    QString entry_of(const QString &identity) const { return items.value(identity).entry_path; }
    // The size its pixels had, so that a thumbnail read again looks as before.
    QSize size_of(const QString &identity) const { return items.value(identity).size; }
    bool over_budget() const { return held > budget; }

    // Lets go of the pixels of the least recently shown thumbnails that have
    // an entry, those in keep excepted, until the pixels held fit the budget.
    // Returns the identities let go.
    QStringList trim(const QSet<QString> &keep);

private:
    // Its test counts the items and the bytes held; the provider asks only
    // whether the budget is exceeded.
    friend class TestThumbMemory;
    qsizetype size() const { return items.size(); }
    qint64 held_bytes() const { return held; }

    struct Item
    {
        QPixmap pixmap;
        QString entry_path;
        QSize size;
        qint64 bytes = 0;
        quint64 shown = 0; // turn of the latest showing, while it can be let go
        bool released = false;
    };

    static qint64 bytes_of(const QPixmap &pixmap);
    void forget_turn(const Item &item);

    QHash<QString, Item> items;
    std::map<quint64, QString> by_showing; // items that can be let go, least recently shown first
    quint64 showings = 0;
    qint64 held = 0;
    const qint64 budget;
};
