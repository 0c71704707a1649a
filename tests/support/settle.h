// Waits until every job started on the global pool has run and its report has been handled. GUI thread; header-only.
#pragma once

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

// A QVERIFY inside: call it from a test function, or from a helper that one calls.
inline void settle()
{
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    QCoreApplication::sendPostedEvents();
}
