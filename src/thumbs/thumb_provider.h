// Answers the grid's thumbnail requests from memory, the disk cache or a background task. GUI thread only.
#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>

#include <memory>

class QThreadPool;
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

signals:
    void changed(const QString &video_path);

private:
    // Qt's raster painting and image conversions split large jobs over the
    // global pool and wait for them on the GUI thread. With every pool
    // thread busy generating, and the rest of our tasks queued ahead of
    // those jobs, the window would not repaint until the whole folder was
    // done. So one thread is always left free: tasks beyond that wait here,
    // as video paths, and are started one by one as results come in.
    void start_waiting_tasks();
    void task_reported(const QString &key);
    int running_limit() const;

    // VideoPath::identity_key of the path, remembered: painting asks for the
    // same paths over and over, and working the key out each time costs
    // more than the look-up it serves.
    QString identity_key_of(const QString &video_path);
    QHash<QString, QString> identity_keys;

    QList<QString> waiting;   // video paths, first come first started
    QSet<QString> running;    // identity keys of started tasks not yet reported
};
