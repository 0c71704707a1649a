// Answers the grid's thumbnail requests from memory, the disk cache or a background task. GUI thread only.
#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>

class ThumbResult;

// Every result, success or failure, is remembered until the program ends, so
// each video is generated at most once per run however often it is painted.
// Keys of mem_cache and pending are VideoPath::identity_key of the video path.
class ThumbProvider : public QObject
{
    Q_OBJECT

public:
    // What get() found for a video.
    struct Answer
    {
        enum class Kind {
            Pixmap,     // remembered or read from disk; the pixmap may be null
            Nothing,    // being generated: the item keeps its file-type icon
            Unreadable, // the video's status or the entry's existence could not be read
        };
        Kind kind = Kind::Nothing;
        QPixmap pixmap;
    };

    ThumbProvider();
    // Drops the tasks not yet started and waits for the running ones, which hold emitter.
    ~ThumbProvider() override;

    // Never waits for a generation.
    Answer get(const QString &video_path);

    void on_finished(const QString &video_path, const QImage &image);
    void on_failed(const QString &video_path);

    QThreadPool *pool;
    std::unique_ptr<ThumbResult> emitter;
    QHash<QString, QPixmap> mem_cache;
    QSet<QString> pending;

    // The video paths the grid shows now, in the order of the screen; set by
    // the window that owns the grid, asked whenever a task is to be started
    // and on each disk hit. Empty (or unset): nothing is known to be shown.
    std::function<QStringList()> visible_videos;

    // The number of tasks that run at once: the pool's thread count.
    int running_limit() const;

    // Starts no task until release_starts() or until limit_ms have passed;
    // requests meanwhile wait their turn as usual. On release the videos on
    // screen are asked for, as the grid's next paint would ask, and then the
    // starts are chosen. The window holds them
    // while the folder it shows is still being listed: the file model shows
    // the first hundred files it finds, in an order of their own, before the
    // rest, and tasks started for those would delay the screen that the
    // sorted folder shows.
    void hold_starts(int limit_ms);
    void release_starts();

signals:
    void changed(const QString &video_path);

private:
    // Tasks beyond the running limit wait here, so that the next one to start
    // can be chosen when a thread becomes free: a video on screen first, in
    // the order of the screen, else the one asked for most recently. After a
    // scroll the cells now shown fill first, however many were painted on
    // the way. (Qt's own pooled jobs do not wait behind the tasks: see
    // ThumbTask::run.)
    void start_waiting_tasks();
    void start_task(const QString &key);
    void task_reported(const QString &key);
    void note_request(const QString &key, const QString &video_path);
    void forget_waiting(const QString &key);

    // A disk hit decodes, besides the entry asked for, the entries of the
    // other videos on screen that are neither remembered nor generating, all
    // at once on decode_pool, and remembers them: what the grid asks for next
    // is then answered from memory. A first screen of full-frame entries no
    // longer holds the GUI thread for one decode after another.
    QPixmap load_entries_shown_with(const QString &key, const QString &entry_path);

    // VideoPath::identity_key of the path, remembered: painting asks for the
    // same paths over and over, and working the key out each time costs
    // more than the look-up it serves.
    QString identity_key_of(const QString &video_path);
    QHash<QString, QString> identity_keys;

    // The opaque format of the display's pixmaps, for the images of tasks and disk hits.
    QImage::Format display_format = QImage::Format_RGB32;

    // Waiting videos: identity key to video path and to the number of its
    // latest request; asked, the requests in order, a key with an older
    // number being stale.
    QHash<QString, QString> waiting;
    QHash<QString, quint64> waiting_since;
    QList<QPair<quint64, QString>> asked;
    quint64 requests = 0;
    QSet<QString> running; // identity keys of started tasks not yet reported

    QThreadPool decode_pool;
    QTimer hold_timer;
    bool starts_held = false;
};
