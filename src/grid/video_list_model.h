// The video files of one folder, for the grid. GUI thread only.
#pragma once

#include <QFileSystemModel>

class ThumbProvider;

// Scaffolding: completed with the grid.
class VideoListModel : public QFileSystemModel
{
    Q_OBJECT

public:
    explicit VideoListModel(ThumbProvider *thumb_provider, QObject *parent = nullptr);

    ThumbProvider *thumb_provider;
};
