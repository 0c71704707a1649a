// Closes the window on SIGTERM, SIGINT and SIGHUP as the user closing it does. GUI thread: construct after the application object.
#pragma once

#include <QObject>
#include <QPointer>

class QSocketNotifier;
class QWidget;

// The handler only writes the signal's number to a socket pair, which is
// safe in a signal handler; the event loop reads it, dismisses a dialog or
// message box open over the window (its own loop would otherwise hold the
// program) and closes the window. On Windows nothing is installed. One
// object per process; the handlers stay until it goes.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QWidget *window, QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    // On the GUI thread, once for each signal that arrived.
    void received(int signal_number);

private:
    void on_readable();
    void close_window();

    QPointer<QWidget> window;
    QSocketNotifier *notifier = nullptr;
};
