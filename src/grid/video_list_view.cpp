#include "video_list_view.h"

#include "globals.h"
#include "video_item_delegate.h"

#include <QApplication>
#include <QFileSystemModel>
#include <QScrollBar>

#include <algorithm>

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
    // By the item a wheel notch would move three rows; by the pixel its step
    // is set in updateGeometries, from the cell in force.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

QSize VideoListView::grid_cell(QSize thumb_size)
{
    return QSize(thumb_size.width() + 24, thumb_size.height() + 40);
}

int VideoListView::wheel_step(int row_height, int visible_height, int wheel_lines)
{
    const int notch = std::min(row_height, visible_height / 3);
    return std::max(1, notch / std::max(1, wheel_lines));
}

QStringList VideoListView::visible_file_paths() const
{
    // A layout still scheduled (after rows came or were sorted) is done now:
    // the rows on screen are those of the layout the next paint shows.
    const_cast<VideoListView *>(this)->executeDelayedItemsLayout();
    if (visible_known)
        return visible;
    visible.clear();
    visible_known = true;
    if (!model())
        return visible;

    // The items flow left to right and wrap, so those on screen are the rows
    // from the first to the last one seen: a probe every quarter cell finds
    // them without visiting the rows off screen, which may be thousands.
    const QRect area = viewport()->rect();
    const QSize cell = gridSize().isValid() ? gridSize() : iconSize();
    const int step_x = std::max(1, cell.width() / 4);
    const int step_y = std::max(1, cell.height() / 4);
    const QModelIndex root = rootIndex();
    int first = -1;
    int last = -1;
    for (int y = area.top(); y <= area.bottom(); y += step_y) {
        for (int x = area.left(); x <= area.right(); x += step_x) {
            const QModelIndex index = indexAt(QPoint(x, y));
            if (!index.isValid() || index.parent() != root)
                continue;
            first = first < 0 ? index.row() : std::min(first, index.row());
            last = std::max(last, index.row());
        }
    }
    for (int row = first; row >= 0 && row <= last; ++row) {
        if (!isRowHidden(row))
            visible.append(model()->index(row, 0, root).data(QFileSystemModel::FilePathRole).toString());
    }
    return visible;
}

void VideoListView::setRootIndex(const QModelIndex &index)
{
    forget_visible();
    QListView::setRootIndex(index);
}

void VideoListView::reset()
{
    forget_visible();
    QListView::reset();
}

void VideoListView::doItemsLayout()
{
    forget_visible();
    QListView::doItemsLayout();
}

void VideoListView::scrollContentsBy(int dx, int dy)
{
    forget_visible();
    QListView::scrollContentsBy(dx, dy);
}

void VideoListView::resizeEvent(QResizeEvent *event)
{
    forget_visible();
    QListView::resizeEvent(event);
}

void VideoListView::updateGeometries()
{
    forget_visible();
    QListView::updateGeometries();
    const int row = gridSize().isValid() ? gridSize().height() : iconSize().height();
    verticalScrollBar()->setSingleStep(wheel_step(row, viewport()->height(), QApplication::wheelScrollLines()));
}

void VideoListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    forget_visible();
    QListView::rowsInserted(parent, start, end);
}

void VideoListView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    forget_visible();
    QListView::rowsAboutToBeRemoved(parent, start, end);
}
