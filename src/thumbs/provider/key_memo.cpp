/*
 * The first request computes a path's key; later ones find it stored.
 */
#include "key_memo.h"

#include "video_path.h"

QString KeyMemo::key_of(const QString &video_path)
{
    auto known = keys.find(video_path);
    if (known == keys.end())
        known = keys.insert(video_path, VideoPath::identity_key(video_path));
    return *known;
}
