#include "timed_application.h"

#include <QEvent>
#include <QMetaEnum>

TimedApplication::TimedApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    clock.start();
}

void TimedApplication::reset()
{
    longest_ns = 0;
    longest_what.clear();
}

bool TimedApplication::notify(QObject *receiver, QEvent *event)
{
    // Only the outermost event counts: what it sends on is part of it.
    if (depth > 0)
        return QApplication::notify(receiver, event);
    ++depth;
    const qint64 start = clock.nsecsElapsed();
    const QEvent::Type type = event->type();
    // Taken before: the event may delete its receiver (a deferred delete).
    const char *class_name = receiver ? receiver->metaObject()->className() : "";
    const bool handled = QApplication::notify(receiver, event);
    const qint64 spent = clock.nsecsElapsed() - start;
    --depth;
    if (spent > longest_ns) {
        longest_ns = spent;
        const char *type_name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
        longest_what = QStringLiteral("%1 to %2")
                           .arg(type_name ? QString::fromLatin1(type_name) : QString::number(int(type)),
                                QString::fromLatin1(class_name));
    }
    return handled;
}
