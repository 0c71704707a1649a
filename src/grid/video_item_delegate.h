// Draws and sizes one grid item. GUI thread only.
#pragma once

#include <QStyledItemDelegate>

// Every item takes the room of a full thumbnail and one caption line,
// whatever picture it shows at the moment. The grid keeps uniform item sizes,
// measured once per layout: measured on an item that still has its small
// file-type icon (or none, without an icon theme), the size would clip every
// thumbnail that arrives later.
class VideoItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Depends on the view's icon size and font only, never on the item's
    // data, so measuring asks nothing of the thumbnail provider.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
