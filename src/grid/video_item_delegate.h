// Draws and sizes one grid item. GUI thread only.
#pragma once

#include <QStyledItemDelegate>

// Every item takes the room of a full thumbnail and one caption line,
// whatever picture it shows at the moment. The grid keeps uniform item sizes,
// measured once per layout: measured on an item that still has its small
// file-type icon (or none, without an icon theme), the size would clip every
// thumbnail that arrives later.
//
// The same holds for drawing: each picture is centred in a box of the view's
// icon size and the caption goes below that box, so the captions of a row
// stay on one line whatever the pictures' shapes, and do not move when a
// thumbnail replaces the file-type icon. Pictures are drawn at most at their
// own size, never enlarged. Above the box each item keeps the margin that the
// grid cell leaves at the box's sides, so the first row does not touch the
// top of the view.
//
// A caption too long for its cell is drawn elided; its tooltip then shows
// the whole file name.
class VideoItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Depends on the view's icon size, grid size and font only, never on the
    // item's data, so measuring asks nothing of the thumbnail provider.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    // The height above the style's own layout of the item, the same for every item of the view.
    static int top_inset(const QStyleOptionViewItem &option);
    // The option with its rectangle moved down by the top inset, as paint hands it on.
    static QStyleOptionViewItem below_inset(const QStyleOptionViewItem &option);
};
