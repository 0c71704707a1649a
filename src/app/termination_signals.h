// Turns SIGTERM, SIGINT and SIGHUP into a request to close the window. GUI thread: construct after the application object.
#pragma once

#include <QObject>

class QSocketNotifier;

// The handler only writes the signal's number to a socket pair, which is
// safe in a signal handler; the event loop reads it and emits received, so
// whatever follows runs as any other event does. On Windows nothing is
// installed. One object per process; the handlers stay until it goes.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // Whether the handlers are in place.
    bool installed() const { return notifier != nullptr; }

signals:
    // On the GUI thread, once for each signal that arrived.
    void received(int signal_number);

private:
    void on_readable();

    QSocketNotifier *notifier = nullptr;
};
