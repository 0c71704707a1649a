/*
 * Reads one cache entry into an image in the display's format and emits a single signal about it.
 * The reading comes first and leaves an Outcome; the signal is chosen from that in a separate try
 * block, so an exception while emitting cannot lead to a second report. A stop is checked before
 * the reading and again before the signal, and at either point it ends the job silently.
 */
#include "entry_lookup.h"

#include "background_work.h"
#include "cache_folder.h"
#include "file_ops.h"
#include "globals.h"
#include "lent_pool_thread.h"
#include "lookup_result.h"
#include "thumb_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>

#include <utility>

EntryLookup::EntryLookup(const QString &video_path, std::shared_ptr<LookupResult> result, std::stop_token stop,
                         QImage::Format format, const QString &entry_path, QSize size)
    : video_path(video_path), entry_path(entry_path), size(size), format(format), result(std::move(result)),
      stop(std::move(stop))
{
}

EntryLookup::Outcome EntryLookup::look_up(const QString &video_path, QSize size)
{
    // Gives only the path where the entry would be; whether it exists is found out by read_entry.
    const std::optional<QString> entry = CacheFolder::entry_path_for(video_path);
    if (!entry)
        return {Outcome::Kind::Unreadable, QString(), QImage()};
    return read_entry(*entry, size);
}

EntryLookup::Outcome EntryLookup::read_entry(const QString &entry_path, QSize size)
{
    // Opening is the existence test: one call less on slow storage.
    QFile file;
    switch (FileOps::open_regular(entry_path, file)) {
    case FileOps::Opened::Absent:
        return {Outcome::Kind::Absent, entry_path, QImage()};
    case FileOps::Opened::Failed:
        return {Outcome::Kind::Unreadable, entry_path, QImage()};
    // Found rather than Absent, since absent would have the provider generate a video whose entry
    // path is already taken.
    case FileOps::Opened::NotRegular:
        return {Outcome::Kind::Found, entry_path, QImage()};
    case FileOps::Opened::Regular:
        break;
    }
    // Read whole in one go: on a share every read is a round trip, and the
    // decoder would ask for a few kilobytes at a time.
    QByteArray bytes = file.readAll();
    // The buffer points at bytes without owning it, so bytes is declared first and outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return {Outcome::Kind::Found, entry_path, ThumbImage::load_thumbnail(buffer, size)};
}

void EntryLookup::run()
{
    const BackgroundWork::Job job;
    if (stop.stop_requested())
        return;
    Outcome outcome;
    try {
        const LentPoolThread lent;
        outcome = entry_path.isEmpty() ? look_up(video_path, THUMB_SIZE.load()) : read_entry(entry_path, size);
        outcome.image = ThumbImage::for_display(outcome.image, format);
    } catch (...) {
        // A default Outcome is Unreadable, so an exception is reported just like a status that
        // could not be read.
        outcome = Outcome();
    }
    if (stop.stop_requested())
        return;
    try {
        switch (outcome.kind) {
        case Outcome::Kind::Found:
            emit result->found(video_path, outcome.entry_path, outcome.image);
            break;
        case Outcome::Kind::Absent:
            emit result->absent(video_path);
            break;
        case Outcome::Kind::Unreadable:
            emit result->unreadable(video_path);
            break;
        }
    } catch (...) {
    }
}
