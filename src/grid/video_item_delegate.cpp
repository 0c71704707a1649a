#include "video_item_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QListView>
#include <QStyle>
#include <QToolTip>
#include <QWidget>

#include <algorithm>

namespace {

const QStyle *style_of(const QStyleOptionViewItem &option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}

// The item's size without the top inset: the style keeps this margin around
// the picture and the caption.
QSize base_size(const QStyleOptionViewItem &option)
{
    const int margin = style_of(option)->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
    const QSize icon = option.decorationSize;
    return QSize(icon.width() + 2 * margin, icon.height() + option.fontMetrics.height() + 3 * margin);
}

} // namespace

int VideoItemDelegate::top_inset(const QStyleOptionViewItem &option)
{
    const auto *view = qobject_cast<const QListView *>(option.widget);
    const QSize grid = view ? view->gridSize() : QSize();
    if (!grid.isValid())
        return 0;
    const QSize box = option.decorationSize;
    // The grid cell centres the item, and the item its picture box, across.
    const int side = (grid.width() - box.width()) / 2;

    // Where the style puts the box within an item laid out from the top.
    QStyleOptionViewItem probe = option;
    probe.rect = QRect(QPoint(0, 0), base_size(option));
    probe.features |= QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
    probe.text = QStringLiteral("X");
    const int box_top = style_of(option)->subElementRect(QStyle::SE_ItemViewItemDecoration, &probe, option.widget).top();

    // Never more than the cell has to spare below the item, so the caption stays whole.
    const int spare = grid.height() - probe.rect.height();
    return std::clamp(side - box_top, 0, std::max(spare, 0));
}

QSize VideoItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return base_size(option) + QSize(0, top_inset(option));
}

QStyleOptionViewItem VideoItemDelegate::below_inset(const QStyleOptionViewItem &option)
{
    QStyleOptionViewItem shifted = option;
    shifted.rect.setTop(option.rect.top() + top_inset(option));
    return shifted;
}

void VideoItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, below_inset(option), index);
}

bool VideoItemDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);

    // The style draws the caption within its text rectangle less a margin
    // at each side, eliding what does not fit on the one line.
    QStyleOptionViewItem drawn = below_inset(option);
    initStyleOption(&drawn, index);
    const QStyle *style = style_of(drawn);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, drawn.widget) + 1;
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &drawn, drawn.widget);
    const int room = text.width() - 2 * margin;
    if (drawn.text.isEmpty() || drawn.fontMetrics.elidedText(drawn.text, drawn.textElideMode, room) == drawn.text)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QToolTip::showText(event->globalPos(), drawn.text, view->viewport(), option.rect);
    return true;
}

void VideoItemDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // The base shrinks the decoration size to the picture's own size, which
    // would move the caption up under a small picture. The style lays out the
    // whole box instead and draws the picture centred in it, scaled down to
    // fit when larger and never enlarged; with no picture the box stays empty.
    const QSize box = option->decorationSize;
    QStyledItemDelegate::initStyleOption(option, index);
    option->decorationSize = box;
    option->decorationAlignment = Qt::AlignCenter;
    option->features |= QStyleOptionViewItem::HasDecoration;
}
