#include "video_list_view.h"

#include "globals.h"
#include "video_item_delegate.h"

VideoListView::VideoListView(QWidget *parent) : QListView(parent)
{
    setViewMode(QListView::IconMode);
    setResizeMode(QListView::Adjust);
    const QSize thumb_size = THUMB_SIZE.load();
    setIconSize(thumb_size);
    setGridSize(grid_cell(thumb_size));
    setUniformItemSizes(true);
    setWrapping(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSpacing(12);
    setMouseTracking(true);
    setItemDelegate(new VideoItemDelegate(this));
}

QSize VideoListView::grid_cell(QSize thumb_size)
{
    return QSize(thumb_size.width() + 24, thumb_size.height() + 40);
}
