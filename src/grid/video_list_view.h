// The icon grid of videos. GUI thread only.
#pragma once

#include <QListView>
#include <QSize>

// A wrapping icon grid whose cells all have one size, derived from the
// thumbnail size in force when the view is built.
class VideoListView : public QListView
{
    Q_OBJECT

public:
    explicit VideoListView(QWidget *parent = nullptr);

    // The cell around a thumbnail: room for the caption below and a margin.
    static QSize grid_cell(QSize thumb_size);
};
