/*
 * Works out an identity on a path's first request and answers later ones from the hash.
 */
#include "identity_memo.h"

#include "video_path.h"

QString IdentityMemo::identity_of(const QString &video_path)
{
    auto known = identities.find(video_path);
    if (known == identities.end())
        known = identities.insert(video_path, VideoPath::identity(video_path));
    return *known;
}
