// A test-side client of the decoding worker: starts the real reeldeck_worker over a socket pair and speaks its protocol. Main thread, Linux.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <sys/types.h>

// Each wait has a deadline, so a worker that hangs fails a test instead of
// holding it; a worker still running when the client goes is killed.
class WorkerClient
{
public:
    // The worker program to start, with its --budget argument.
    explicit WorkerClient(const QString &program, qint64 budget = 0);
    ~WorkerClient();
    WorkerClient(const WorkerClient &) = delete;
    WorkerClient &operator=(const WorkerClient &) = delete;

    // Starts it; extra_fd, when not -1, is left open and inheritable in the
    // child as a careless parent would leave one. False when it did not start.
    bool start(int extra_fd = -1);
    pid_t pid() const { return child; }

    struct Hello
    {
        bool received = false;
        quint32 protocol_version = 0;
        quint32 decoder = 0;
        int cores = 0;
    };
    Hello hello(int timeout_ms = 10000);

    struct Outcome
    {
        enum class End { Result, Died, Deadline, Broken };
        End end = End::Broken;
        bool costed = false; // a COST came before the RESULT
        qint64 cost = 0;
        int threads = 0;
        int status = -1;
        QImage picture;            // for status OK
        qint64 peak_resident_kb = 0; // the worker's VmHWM just after the answer, or at the deadline
        qint64 resident_before_go_kb = 0; // its VmRSS just before GO, when GO was held back
    };
    // GO follows each COST only after ms, as when the program waits for room.
    void hold_go(int ms) { go_held_ms = ms; }
    // The next GRABs ask for the buffers kept from the last grab to go first.
    void ask_fresh(bool on) { fresh = on; }
    // GRAB of the file at path (opened as the program opens videos, without
    // blocking), GO after its COST, then its RESULT. A worker that has not
    // answered within deadline_ms is killed.
    Outcome grab(const QString &path, double second, QSize max, int deadline_ms);
    // As grab, on a descriptor the caller opened and keeps.
    Outcome grab_fd(int fd, const QByteArray &name, double second, QSize max, int deadline_ms);

    // GRAB, and GO once its COST came: the worker is then decoding, and no
    // RESULT is read. False when no COST came within deadline_ms.
    bool begin_grab(int fd, const QByteArray &name, QSize max, int deadline_ms);

    // Raw bytes, with a descriptor (or two) riding on them, for malformed requests.
    bool send_raw(const QByteArray &bytes, const QList<int> &fds = {});
    // Closes our end of the connection: the worker should then end.
    void close_connection();

    // Waits for the worker to end; the exit status, or -(signal) when a
    // signal ended it, or INT_MIN when it did not end in time (it is then killed).
    int wait_for_end(int timeout_ms = 10000);

    // A line of /proc/<pid>/status ("VmHWM"), in kB; -1 when absent.
    qint64 status_kb(const char *field) const;

private:
    enum class Read { Ok, Closed, Timeout };
    Read read_exactly(void *into, size_t length, qint64 deadline);
    Read read_message(quint32 *kind, QByteArray *body, qint64 deadline);
    Outcome ended(Outcome outcome, Read read);

    QString program;
    qint64 budget;
    int go_held_ms = 0;
    bool fresh = false;
    int socket = -1;
    pid_t child = -1;
    bool reaped = false;
    int end_status = 0;
};
