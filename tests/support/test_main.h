// main() for a test executable: sandbox first, then the program's own start-up steps, then the tests. Main thread.
#pragma once

#include "sandbox.h"
#include "startup.h"

#include <QApplication>
#include <QTest>

#include <cstdio>

// The order of the steps matters. The sandbox is entered before init_process_state, so start-up
// already runs inside it, and a start-up failure ends with status 2 before any QApplication or
// test object exists, its reason on standard error. tc is declared after app, so it is constructed
// with the application in place and destroyed while the application still exists. Otherwise the
// exit status is what qExec returns, the number of failed checks, and 0 tells the caller that the
// suite passed.
#define REELDECK_TEST_MAIN(TestObject)                                                                       \
    int main(int argc, char *argv[])                                                                         \
    {                                                                                                        \
        Sandbox::enter();                                                                                    \
        QString startup_error;                                                                               \
        if (!init_process_state(&startup_error)) {                                                           \
            std::fprintf(stderr, "start-up failed in the sandbox: %s\n", qPrintable(startup_error));         \
            return 2;                                                                                        \
        }                                                                                                    \
        QApplication app(argc, argv);                                                                        \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
