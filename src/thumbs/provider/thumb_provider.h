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
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <stop_token>

class LookupResult;
class ThumbResult;

// Holds one record per video, its stage changed in one place (enter), and
// hands work to the parts that do it: the memory (ThumbMemory), the order of
// starts (StartQueue), the look-up of an entry (EntryLookup) and the
// generation (ThumbTask), both on pool threads. A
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

signals:
    void changed(const QString &video_path);

private:
    // Test support reads where a video stands and how many tasks it runs at
    // once; the program never asks.
    friend class ThumbProviderProbe;

    void on_finished(const QString &video_path, const QImage &image);
    void on_failed(const QString &video_path);
    void on_stored(const QString &video_path, const QString &entry_path);
    void on_found(const QString &video_path, const QString &entry_path, const QImage &image);
    void on_absent(const QString &video_path);
    void on_unreadable(const QString &video_path);

    // What the provider knows of one video; a video never asked for has none.
    struct Record
    {
        enum class Stage {
            Idle,         // nothing under way for it
            LookupQueued, // its look-up waits for a thread, in lookups
            LookingUp,    // its look-up runs
            Waiting,      // no entry: its generation waits for a thread, in waiting
            Generating,   // its task runs
        };
        Stage stage = Stage::Idle;
        bool unreadable = false; // its status could not be read at the latest look-up
        QString path;            // the latest path it was asked by
        quint64 asked_at = 0;    // the turn of its latest request
        QString written_entry;   // Generating: the entry its task wrote, until the result arrives
    };
    using Stage = Record::Stage;

    // Every change of a record's stage, the queues and the counts with it.
    // Entering the stage it is in again places it anew by its latest request.
    void enter(const QString &identity, Record &record, Stage stage);
    // Its generation is waiting or running, and its result not yet handled.
    static bool pending(const Record &record);
    int in(Stage stage) const { return in_stage[int(stage)]; }

    void ask_lookup(const QString &identity, const QString &video_path);
    void note_request(Record &record);
    void start_jobs();
    void start_lookup(const QString &identity);
    void start_task(const QString &identity);
    void remember(const QString &identity, const QPixmap &pixmap, const QString &entry_path);
    // A result for identity: remembered in place of anything before, and changed emitted.
    void settle(const QString &identity, const QString &video_path, const QPixmap &pixmap, const QString &entry_path);
    QStringList shown_identities();
    // The number of generation tasks that run at once: the pool's thread count.
    int running_limit() const;
    int lookup_limit() const;

    IdentityMemo identities;
    ThumbMemory mem_cache;
    QHash<QString, Record> records; // by identity
    std::array<int, 5> in_stage{};  // how many records are in each stage but Idle
    quint64 requests = 0;

    StartQueue lookups; // look-ups waiting for a thread, in the order to start them
    StartQueue waiting; // generations waiting for a thread, in the order to start them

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
