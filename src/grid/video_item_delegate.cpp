#include "video_item_delegate.h"

#include <QApplication>
#include <QStyle>
#include <QWidget>

QSize VideoItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const QWidget *widget = option.widget;
    const QStyle *style = widget ? widget->style() : QApplication::style();
    // The style keeps this margin around the picture and the caption.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QSize icon = option.decorationSize;
    return QSize(icon.width() + 2 * margin, icon.height() + option.fontMetrics.height() + 3 * margin);
}
