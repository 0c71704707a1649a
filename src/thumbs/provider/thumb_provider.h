// Answers the grid's thumbnail requests from memory, else through a background look-up or generation. GUI thread only.
#pragma once

#include "frame_writer.h"
#include "identity_memo.h"
#include "start_queue.h"
#include "thumb_memory.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <stop_token>

class LookupResult;
class ThumbResult;

// Holds each video's state and hands work to the parts that do it: the memory
// (ThumbMemory), the order of starts (StartQueue), the look-up of an entry
// (EntryLookup) and the generation (ThumbTask), both on pool threads. A
// request never touches the file system: a video not remembered is looked up
// in the background, and what the look-up or the generation brings reaches
// the grid through changed. Every result, success or failure, is remembered
// until the program ends, so each video is generated at most once per run
// however often it is painted. Videos are told apart by the
// VideoPath::identity of their path.
class ThumbProvider : public QObject
{
    Q_OBJECT

public:
    // What get() found for a video.
    struct Answer
    {
        enum class Kind {
            Pixmap,     // remembered; the pixmap may be null (an entry that does not decode)
            Nothing,    // not known yet: the item keeps its file-type icon
            Unreadable, // the video's status or the entry's existence could not be read
        };
        Kind kind = Kind::Nothing;
        QPixmap pixmap;
    };

    // Where a video stands.
    enum class State {
        Unseen,     // never asked for
        LookingUp,  // its entry is being looked for, or read again
        Waiting,    // no entry: generation waits for a thread
        Generating, // its task runs
        Remembered, // answered for the rest of the run
        Unreadable, // its status could not be read; asked again on the next request
    };

    // The pixels of remembered thumbnails beyond this many bytes are let go
    // (those with an entry, least recently shown first). 256 MiB holds about
    // 1,800 thumbnails at the default size and over a hundred at the largest,
    // several screens either way.
    static constexpr qint64 DEFAULT_MEMORY_BUDGET = qint64(256) << 20;

    // Generation tries writers in their order; without any, videos without
    // an entry fail.
    explicit ThumbProvider(FrameWriters writers, qint64 memory_budget = DEFAULT_MEMORY_BUDGET);
    // Stops everything (see shutdown) and waits for nothing.
    ~ThumbProvider() override;

    // Never waits: answers from memory, or starts what finds the answer.
    Answer get(const QString &video_path);

    // The video paths the grid shows now, in the order of the screen; asked
    // whenever a job is to be started. Unset: nothing is known to be shown.
    void set_visible_source(std::function<QStringList()> source);

    // Starts no job until release_starts() or until limit_ms have passed;
    // requests meanwhile are recorded as usual. On release the videos on
    // screen are asked for, as the grid's next paint would ask. The window
    // holds starts while the folder it shows is still being listed: the file
    // model shows the first files it finds, in an order of its own, before
    // the rest, and jobs started for those would delay the sorted screen.
    void hold_starts(int limit_ms);
    void release_starts();

    // For good: drops every job not yet started, tells the running ones to
    // stop (an ffmpeg is killed, a module read is abandoned), and ignores
    // what still reports. The window calls it when it closes.
    void shutdown();

    // The number of generation tasks that run at once: the pool's thread count.
    int running_limit() const;

    State state_of(const QString &video_path);
    // No look-up or generation under way or waiting.
    bool idle() const;

signals:
    void changed(const QString &video_path);

private:
    void on_finished(const QString &video_path, const QImage &image);
    void on_failed(const QString &video_path);
    void on_stored(const QString &video_path, const QString &entry_path);
    void on_found(const QString &video_path, const QString &entry_path, const QImage &image);
    void on_absent(const QString &video_path);
    void on_unreadable(const QString &video_path);

    void ask_lookup(const QString &identity, const QString &video_path);
    quint64 note_request(const QString &identity);
    void start_jobs();
    void start_lookup(const QString &identity);
    void start_task(const QString &identity);
    void remember(const QString &identity, const QPixmap &pixmap, const QString &entry_path);
    // A result for identity: remembered in place of anything before, and changed emitted.
    void settle(const QString &identity, const QString &video_path, const QPixmap &pixmap, const QString &entry_path);
    QStringList shown_keys();
    int lookup_limit() const;

    IdentityMemo identities;
    ThumbMemory mem_cache;
    QHash<QString, QString> path_of; // identity to the latest path it was asked by
    QHash<QString, quint64> asked_at; // identity to the turn of its latest request
    quint64 requests = 0;

    StartQueue lookups;             // look-ups waiting for a thread
    QSet<QString> looking_up;       // look-ups started, not yet reported
    StartQueue waiting;             // generations waiting for a thread
    QSet<QString> pending;          // generations waiting or running, not yet reported
    QSet<QString> running;          // generations started, not yet reported
    QSet<QString> unreadable;       // status unreadable at the latest look-up
    QHash<QString, QString> stored; // entries that tasks wrote, until their result arrives

    const FrameWriters writers;
    std::function<QStringList()> visible_source;
    QTimer hold_timer;
    bool stopped = false;

    // The display's opaque format, for the images of tasks and look-ups.
    QImage::Format display_format = QImage::Format_RGB32;

    // Shared with the jobs, which may outlive the provider.
    std::stop_source stop;
    std::shared_ptr<ThumbResult> emitter;
    std::shared_ptr<LookupResult> lookup_results;
};
