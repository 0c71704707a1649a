#include "screen_picker.h"

#include <QGuiApplication>
#include <QScreen>

int fhd_screen_index(const QList<QSize> &screen_sizes)
{
    const QSize full_hd(1920, 1080);
    const qsizetype index = screen_sizes.indexOf(full_hd);
    return index < 0 ? 0 : int(index);
}

int find_fhd_monitor()
{
    QList<QSize> sizes;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (const QScreen *screen : screens)
        sizes.append(screen->geometry().size());
    return fhd_screen_index(sizes);
}
