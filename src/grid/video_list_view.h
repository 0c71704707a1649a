// The icon grid of videos. GUI thread only.
#pragma once

#include <QListView>
#include <QSize>
#include <QStringList>

// A wrapping icon grid whose cells all have one size, derived from the
// thumbnail size in force when the view is built.
class VideoListView : public QListView
{
    Q_OBJECT

public:
    explicit VideoListView(QWidget *parent = nullptr);

    // The cell around a thumbnail: room for the caption below and a margin.
    static QSize grid_cell(QSize thumb_size);

    // The scroll bar's step, in pixels, for rows row_height high in a view
    // visible_height high, when a wheel notch moves wheel_lines steps: a
    // notch moves one row, or a third of the view where a row is taller.
    static int wheel_step(int row_height, int visible_height, int wheel_lines);

    // The file paths of the items on screen, wholly or in part, in the order
    // of the grid (left to right, top to bottom); hidden rows left out.
    // Worked out again only after the view has scrolled, resized or laid out.
    QStringList visible_file_paths() const;

    void setRootIndex(const QModelIndex &index) override;
    void reset() override;
    void doItemsLayout() override;

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;

private:
    void forget_visible() { visible_known = false; }

    mutable QStringList visible;
    mutable bool visible_known = false;
};
