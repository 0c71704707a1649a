/*
 * Turns a termination signal into an ordinary close of the window. The handler, which gets no
 * object to work on, puts a byte into a file-wide socket pair; a notifier then wakes the event
 * loop, and received(), emitted for each byte read, leads to the close. The pair has to exist
 * before the handlers are installed and to outlive them.
 */
#include "termination_signals.h"

#include <QApplication>
#include <QList>
#include <QSocketNotifier>
#include <QWidget>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
constexpr int HANDLED[] = {SIGTERM, SIGINT, SIGHUP};

// [0] written by the handler, [1] read by the event loop.
int signal_pair[2] = {-1, -1};

extern "C" void on_termination_signal(int signal_number)
{
    // write() may change errno while the interrupted code is about to read its own value.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    // A full socket already holds a wake-up; the byte lost changes nothing.
    (void)!::write(signal_pair[0], &byte, 1);
    errno = saved;
}
#endif

} // namespace

TerminationSignals::TerminationSignals(QWidget *window, QObject *parent) : QObject(parent), window(window)
{
    connect(this, &TerminationSignals::received, this, &TerminationSignals::close_window);
#ifdef Q_OS_UNIX
    // Without the pair, notifier stays null and the signals keep the action they had; the
    // destructor takes that null as nothing to undo.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_pair) != 0)
        return;
    notifier = new QSocketNotifier(signal_pair[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::on_readable);
    struct sigaction action = {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : HANDLED)
        ::sigaction(signal_number, &action, nullptr);
#endif
}

TerminationSignals::~TerminationSignals()
{
#ifdef Q_OS_UNIX
    if (!notifier)
        return;
    // The handlers go before the descriptors: a signal arriving later must not write to a closed
    // or reused number.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : HANDLED)
        ::sigaction(signal_number, &action, nullptr);
    delete notifier;
    notifier = nullptr;
    ::close(signal_pair[0]);
    ::close(signal_pair[1]);
    signal_pair[0] = signal_pair[1] = -1;
#endif
}

void TerminationSignals::on_readable()
{
#ifdef Q_OS_UNIX
    unsigned char bytes[16];
    for (;;) {
        const ssize_t got = ::read(signal_pair[1], bytes, sizeof bytes);
        if (got < 0 && errno == EINTR)
            continue;
        // The socket does not block, so once it is empty read() fails with EAGAIN and the loop
        // ends here.
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got; ++i)
            emit received(int(bytes[i]));
    }
#endif
}

void TerminationSignals::close_window()
{
    if (!window)
        return;
    // A dialog that refuses to close is still the active one on the next pass; finding it here
    // ends the loop.
    QList<QPointer<QWidget>> dismissed;
    while (QWidget *modal = QApplication::activeModalWidget()) {
        if (modal == window || dismissed.contains(modal))
            break;
        dismissed.append(modal);
        modal->close();
    }
    window->close();
}
