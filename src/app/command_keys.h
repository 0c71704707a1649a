// The keys of the window's toolbar commands and how their tooltips show them. Pure values: GUI thread.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

// The toolbar holds every command of the window, so each command that acts
// on the window as a whole has a key as well.
class CommandKeys
{
public:
    // The settings command takes the platform's Preferences keys, given as
    // QKeySequence::keyBindings reports them; Ctrl+, where it has none, as
    // on plain X11 and Windows.
    static QList<QKeySequence> settings(const QList<QKeySequence> &platform_preferences);

    // Playing the selection: Ctrl with either Enter key. Enter alone stays
    // with the grid and the root field, which do nothing with it.
    static QList<QKeySequence> play();

    // The command's text followed by its first key, as the platform writes it.
    static QString tool_tip(const QString &text, const QList<QKeySequence> &keys);
};
