// Carries the outcome of thumbnail tasks to the GUI thread. Created on the GUI thread; pool threads emit its signals.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>

// Tasks emit on pool threads; receivers on the object's own thread get the
// signals queued, each with its own copy of the arguments.
class ThumbResult : public QObject
{
    Q_OBJECT

public:
    explicit ThumbResult(QObject *parent = nullptr);

signals:
    // A thumbnail that is not null; the receiver makes the pixmap.
    void finished(const QString &video_path, const QImage &image);
    void failed(const QString &video_path);
    // Sent just before finished when the thumbnail is also on disk, as the
    // entry at entry_path; no report of its own.
    void stored(const QString &video_path, const QString &entry_path);
};
