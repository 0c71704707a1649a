#include "grid/video_list_model.h"

VideoListModel::VideoListModel(ThumbProvider *thumb_provider, QObject *parent)
    : QFileSystemModel(parent), thumb_provider(thumb_provider)
{
}
