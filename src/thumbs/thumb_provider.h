// Answers the grid's thumbnail requests from memory, the disk cache or a background task. GUI thread only.
#pragma once

#include <QHash>
#include <QImage>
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
    // Drops the tasks still queued and waits for the running ones, which hold emitter.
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
};
