// Answers the grid's thumbnail requests. GUI thread only.
#pragma once

#include <QObject>

// Scaffolding: the provider is filled in with the thumbnail work.
class ThumbProvider : public QObject
{
    Q_OBJECT

public:
    ThumbProvider();

signals:
    void changed(const QString &video_path);
};
