// The path of a video's cache entry, named as the program names it. Any thread; header-only.
#pragma once

#include "thumb_task.h"

#include <QString>

// Empty text when the video's status cannot be read.
inline QString entry_of(const QString &video)
{
    return ThumbTask(video, nullptr).cache_file_for(video).value_or(QString());
}
