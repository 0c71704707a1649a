// Carries what cache look-ups found to the GUI thread. Created on the GUI thread; pool threads emit its signals.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>

class LookupResult : public QObject
{
    Q_OBJECT

public:
    explicit LookupResult(QObject *parent = nullptr);

signals:
    // The video's entry, read and fitted; image is null when the entry is
    // not a regular file or does not decode.
    void found(const QString &video_path, const QString &entry_path, const QImage &image);
    // The video has no entry: it is to be generated.
    void absent(const QString &video_path);
    // The video's status, or whether its entry exists, could not be read.
    void unreadable(const QString &video_path);
};
