// Remembers each video path's identity key. GUI thread only.
#pragma once

#include <QHash>
#include <QString>

// Painting asks for the same paths over and over, and working the key out
// each time (VideoPath::identity_key) costs more than the look-up it serves.
class KeyMemo
{
public:
    QString key_of(const QString &video_path);

private:
    QHash<QString, QString> keys;
};
