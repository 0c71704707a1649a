// Real SIGTERM, SIGINT and SIGHUP sent to this process close the window, also with a dialog or message box open over it.
#include "main_window.h"
#include "startup.h"
#include "test_main.h"
#include "termination_signals.h"

#include <QDialog>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

enum class Modal { None, MessageBox, Dialog };

// Whether this process has its own handler for signal_number, as the
// window's termination handling installs.
bool handled(int signal_number)
{
    struct sigaction current = {};
    return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_DFL
           && current.sa_handler != SIG_IGN;
}

} // namespace

Q_DECLARE_METATYPE(Modal)

class TestTerminationSignals : public QObject
{
    Q_OBJECT

private slots:
    void signal_closes_the_window_data()
    {
        QTest::addColumn<int>("signal_number");
        QTest::addColumn<Modal>("modal");
        const QList<QPair<const char *, int>> signals_sent{{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
        for (const auto &[name, number] : signals_sent) {
            QTest::addRow("%s", name) << number << Modal::None;
            QTest::addRow("%s over a message box", name) << number << Modal::MessageBox;
            QTest::addRow("%s over a dialog", name) << number << Modal::Dialog;
        }
    }

    // The process lives on (the default action would end it at once), the
    // modal loop returns, and the window goes as it does when the user closes it.
    void signal_closes_the_window()
    {
        QFETCH(int, signal_number);
        QFETCH(Modal, modal);
        MainWindow window(frame_writers());
        const TerminationSignals termination(&window);
        QVERIFY(handled(signal_number));
        QSignalSpy received(&termination, &TerminationSignals::received);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        bool modal_returned = false;
        const auto send = [signal_number] { QCOMPARE(::kill(::getpid(), signal_number), 0); };
        if (modal == Modal::None) {
            send();
        } else {
            QTimer::singleShot(0, &window, [&] {
                QTimer::singleShot(50, send);
                if (modal == Modal::MessageBox) {
                    QMessageBox::warning(&window, QStringLiteral("警告"), QStringLiteral("テスト"));
                } else {
                    QDialog dialog(&window);
                    dialog.exec();
                }
                modal_returned = true;
            });
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 5000);
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toInt(), signal_number);
        if (modal != Modal::None)
            QTRY_VERIFY(modal_returned);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }
};

REELDECK_TEST_MAIN(TestTerminationSignals)
#include "tst_termination_signals.moc"
