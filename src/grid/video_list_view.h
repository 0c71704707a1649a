// The icon grid of videos. GUI thread only.
#pragma once

#include <QListView>

// Scaffolding: completed with the grid.
class VideoListView : public QListView
{
    Q_OBJECT

public:
    explicit VideoListView(QWidget *parent = nullptr);
};
