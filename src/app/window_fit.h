// Keeps a top-level window within the usable area of the screen it opens on. GUI thread only.
#pragma once

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// A window keeps the size it wants where its screen's available area holds
// it, frame included; else it takes the largest size that fits and is moved
// inside that area. Fitted before the window is shown, against the screen
// it is expected on, and once more when it is first on screen: only then
// has the window manager chosen its screen and drawn its frame. A size
// given meanwhile (Qt's -qwindowgeometry) is what the window wants then.
class WindowFit : public QObject
{
    Q_OBJECT

public:
    // Fits window, which wants the size it has now. A child of window.
    explicit WindowFit(QWidget *window);

    // The frame for a window that wants the client size wanted, has the
    // frame margins frame and its frame's top-left at frame_at: inside
    // available, as large as wanted or as the area allows, moved no
    // further than needed.
    static QRect fitted_frame(QSize wanted, QMargins frame, QPoint frame_at, QRect available);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fit_on_screen();

    QWidget *window;
    QSize wanted;
    // The size the first fit gave, where it had to shrink the window.
    QSize shrunk_to;
};
