#include "window_fit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

WindowFit::WindowFit(QWidget *window) : QObject(window), window(window), wanted(window->size())
{
    window->installEventFilter(this);
    // The frame is not known yet; the second fit accounts for it. The window
    // manager places the window, so it is only resized here.
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QRect frame = fitted_frame(wanted, QMargins(), window->pos(), screen->availableGeometry());
    if (frame.size() != wanted) {
        shrunk_to = frame.size();
        window->resize(shrunk_to);
    }
}

QRect WindowFit::fitted_frame(QSize wanted, QMargins frame, QPoint frame_at, QRect available)
{
    const QSize size = wanted.grownBy(frame).boundedTo(available.size());
    const auto inside = [](int at, int length, int start, int room) {
        return std::clamp(at, start, start + std::max(0, room - length));
    };
    return QRect(QPoint(inside(frame_at.x(), size.width(), available.x(), available.width()),
                        inside(frame_at.y(), size.height(), available.y(), available.height())),
                 size);
}

bool WindowFit::eventFilter(QObject *watched, QEvent *event)
{
    // The native window exists once the widget is being shown; its first
    // exposure comes after the window manager has framed and placed it.
    if (watched == window && event->type() == QEvent::Show && window->windowHandle()) {
        window->removeEventFilter(this);
        window->windowHandle()->installEventFilter(this);
    } else if (watched == window->windowHandle() && event->type() == QEvent::Expose
               && window->windowHandle()->isExposed()) {
        window->windowHandle()->removeEventFilter(this);
        fit_on_screen();
    }
    return false;
}

void WindowFit::fit_on_screen()
{
    const QScreen *screen = window->screen();
    if (!screen || window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    // Shrunk for the screen it was expected on, it may have opened on a
    // larger one: then it wants its own size again.
    const QSize want = shrunk_to.isValid() && window->size() == shrunk_to ? wanted : window->size();
    const QMargins margins = window->windowHandle()->frameMargins();
    const QRect now = window->frameGeometry();
    const QRect frame = fitted_frame(want, margins, now.topLeft(), screen->availableGeometry());
    if (frame == now)
        return;
    window->resize(frame.size().shrunkBy(margins));
    if (frame.topLeft() != now.topLeft())
        window->move(frame.topLeft());
}
