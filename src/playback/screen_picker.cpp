#include "screen_picker.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>

#include <algorithm>

int fhd_screen_index(const QList<QSize> &screen_sizes)
{
    const QSize full_hd(1920, 1080);
    const qsizetype index = screen_sizes.indexOf(full_hd);
    return index < 0 ? 0 : int(index);
}

namespace {

// host:D or host:D.S, the host possibly empty; D in the first group, S in the second.
const QRegularExpression &display_form()
{
    static const QRegularExpression form(QStringLiteral("^(.*:\\d+)(?:\\.(\\d+))?$"));
    return form;
}

// The display name with its X screen replaced by x_screen (":1" or ":1.0"
// with 2 give ":1.2"), or empty text when it is not of the form host:D[.S].
QString display_for_x_screen(const QString &display, int x_screen)
{
    const QRegularExpressionMatch match = display_form().match(display);
    if (!match.hasMatch())
        return QString();
    return match.captured(1) + QLatin1Char('.') + QString::number(x_screen);
}

// The X screen a display name asks for: 0 without ".S", -1 when it is not of that form.
int default_x_screen(const QString &display)
{
    const QRegularExpressionMatch match = display_form().match(display);
    if (!match.hasMatch())
        return -1;
    return match.hasCaptured(2) ? match.captured(2).toInt() : 0;
}

} // namespace

PlayerScreen player_screen(const QList<QSize> &screen_sizes, const QList<int> &x_screen_groups, const QString &display)
{
    const int chosen = fhd_screen_index(screen_sizes);
    const int own = default_x_screen(display);
    if (chosen >= x_screen_groups.size() || own < 0)
        return {chosen, QString()};

    // The groups in their order of first appearance: the program's own X
    // screen, then the others ascending, the program's own left out.
    QList<int> order;
    for (const int group : x_screen_groups) {
        if (!order.contains(group))
            order.append(group);
    }
    const int rank = int(order.indexOf(x_screen_groups[chosen]));
    if (rank == 0)
        return {chosen, QString()};
    const int x_screen = rank - 1 < own ? rank - 1 : rank;

    int number = 0;
    for (int i = 0; i < chosen; ++i) {
        if (x_screen_groups[i] == x_screen_groups[chosen])
            ++number;
    }
    return {number, display_for_x_screen(display, x_screen)};
}

PlayerScreen find_fhd_monitor()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    QList<QSize> sizes;
    QList<int> groups;
    for (QScreen *screen : screens) {
        sizes.append(screen->geometry().size());
        // On xcb the virtual siblings of a screen are the screens of its X
        // screen; a group is named by the first of them in the list.
        int group = 0;
        if (x11) {
            const QList<QScreen *> siblings = screen->virtualSiblings();
            group = int(std::find_if(screens.begin(), screens.end(),
                                     [&](QScreen *s) { return siblings.contains(s); })
                        - screens.begin());
        }
        groups.append(group);
    }
    return player_screen(sizes, groups, qEnvironmentVariable("DISPLAY"));
}
