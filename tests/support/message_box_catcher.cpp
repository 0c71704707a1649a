/*
 * Closes modal message boxes from a 10 ms timer, which keeps firing inside the event loop that a
 * box's exec() runs. Each box is recorded, passed to on_box and then closed, in that order.
 */
#include "message_box_catcher.h"

#include <QAbstractButton>
#include <QApplication>

MessageBoxCatcher::MessageBoxCatcher()
{
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, &MessageBoxCatcher::poll);
    timer.start();
}

void MessageBoxCatcher::poll()
{
    // The cast gives null for other dialogs too, which are left open.
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    boxes.append({box->icon(), box->windowTitle(), box->text(), box->parentWidget()});
    if (on_box)
        on_box(boxes.last());
    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
}

QStringList MessageBoxCatcher::shown() const
{
    QStringList lines;
    for (const Box &box : boxes)
        lines.append(describe(box));
    return lines;
}

QString MessageBoxCatcher::describe(const Box &box)
{
    return QStringLiteral("icon %1 | %2 | %3 | parent %4")
        .arg(int(box.icon))
        .arg(box.title, box.text)
        .arg(quintptr(box.parent), 0, 16);
}
