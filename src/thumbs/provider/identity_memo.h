// Remembers each video path's identity. GUI thread only.
#pragma once

#include <QHash>
#include <QString>

// Painting asks for the same paths over and over, and working the identity out
// each time (VideoPath::identity) costs more than the look-up it serves.
class IdentityMemo
{
public:
    QString identity_of(const QString &video_path);

private:
    QHash<QString, QString> identities;
};
