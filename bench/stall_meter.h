// Measures how late the GUI thread's event loop runs a 1 ms timer. GUI thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// While running, a precise 1 ms timer fires; the longest gap between two
// firings, less the interval, is the longest stall of the event loop.
class StallMeter : public QObject
{
    Q_OBJECT

public:
    StallMeter();

    void start();
    void stop();
    // Forgets what was measured so far; keeps running.
    void reset();

    double longest_stall_ms() const { return longest_ns / 1e6; }
    int stalls_over(double ms) const;

private:
    void on_tick();

    QTimer timer;
    QElapsedTimer clock;
    qint64 last_ns = -1;
    qint64 longest_ns = 0;
    QList<qint64> stalls_ns; // every stall of 10 ms or more
};
