// Finds and reads one video's cache entry on a pool thread. Constructed on any thread; run() on a pool thread.
#pragma once

#include <QImage>
#include <QRunnable>
#include <QSize>
#include <QString>

#include <memory>
#include <stop_token>

class LookupResult;

// Everything a request costs the file system happens here, away from the GUI
// thread: the video's status for the entry's name, the entry's opening and
// its decoding. Reports exactly once through the result object (shared, so it
// stays valid however long the look-up takes), or not at all once stopped.
class EntryLookup : public QRunnable
{
public:
    struct Outcome
    {
        enum class Kind {
            Found,      // entry_path is there; image null when it is not a regular file or does not decode
            Absent,     // no entry: the video is to be generated
            Unreadable, // the video's status or the entry's existence could not be read
        };
        Kind kind = Kind::Unreadable;
        QString entry_path;
        QImage image;
    };

    // Looks up the video's entry; given an entry_path, reads that entry again
    // instead (a thumbnail whose pixels were let go), fitted within size
    // rather than within the THUMB_SIZE of the moment.
    EntryLookup(const QString &video_path, std::shared_ptr<LookupResult> result, std::stop_token stop,
                QImage::Format format, const QString &entry_path = QString(), QSize size = QSize());

    void run() override;

    // The look-up itself, on the calling thread.
    static Outcome look_up(const QString &video_path, QSize size);
    static Outcome read_entry(const QString &entry_path, QSize size);

private:
    const QString video_path;
    const QString entry_path;
    const QSize size;
    const QImage::Format format;
    const std::shared_ptr<LookupResult> result;
    const std::stop_token stop;
};
