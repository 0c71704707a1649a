// An application object that times every event the GUI thread handles, to tell what a stall was spent on.
// GUI thread only.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QString>

class TimedApplication : public QApplication
{
public:
    TimedApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Forgets the longest event seen so far.
    void reset();
    double longest_event_ms() const { return longest_ns / 1e6; }
    // Event type and receiver class of the longest event.
    QString longest_event() const { return longest_what; }

private:
    QElapsedTimer clock;
    int depth = 0;
    qint64 longest_ns = 0;
    QString longest_what;
};
