/*
 * Supplies shortcut lists for actions, and tooltip text built from such a list.
 */
#include "command_keys.h"

QList<QKeySequence> CommandKeys::settings(const QList<QKeySequence> &platform_preferences)
{
    if (!platform_preferences.isEmpty())
        return platform_preferences;
    return {QKeySequence(Qt::CTRL | Qt::Key_Comma)};
}

QList<QKeySequence> CommandKeys::play()
{
    // Qt reports the main key as Key_Return and the keypad's as Key_Enter.
    return {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)};
}

QString CommandKeys::tool_tip(const QString &text, const QList<QKeySequence> &keys)
{
    // The order matters: first() needs a non-empty list.
    if (keys.isEmpty() || keys.first().isEmpty())
        return text;
    return QStringLiteral("%1 (%2)").arg(text, keys.first().toString(QKeySequence::NativeText));
}
