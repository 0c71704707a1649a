// The decoding worker on Windows: its start in a job, its pipes, the handed video, the job's bounds. Main thread.
#include "av_frame_grabber.h"
#include "clip_factory.h"
#include "globals.h"
#include "image_compare.h"
#include "module_loader.h"
#include "sandbox.h"
#include "test_main.h"
#include "windows_worker.h"
#include "worker_job.h"
#include "worker_protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <cstring>
#include <stop_token>

#include <windows.h>

namespace {

using Clock = WorkerPipe::Clock;
using Io = WorkerPipe::Io;

const QSize THUMB(256, 144);

// Generous: a grab here is of a tiny clip or a stand-in module; only a
// worker that is stuck reaches it.
constexpr std::chrono::seconds DEADLINE(30);

bool under_wine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// One exchange with a worker, as the program's side speaks it.
struct Outcome
{
    Io io = Io::Broken;    // how the last transfer went
    int status = -1;       // the RESULT's, when one came
    QImage picture;
};

bool read_message(WindowsWorker &worker, uint32_t kind, QByteArray *body, Io *io)
{
    reeldeck_worker_header header{};
    const Clock::time_point deadline = Clock::now() + DEADLINE;
    *io = worker.from_worker().read(&header, sizeof header, deadline, {});
    if (*io != Io::Ok || header.kind != kind || header.length > REELDECK_WORKER_MAX_BODY)
        return false;
    body->resize(qsizetype(header.length));
    *io = header.length ? worker.from_worker().read(body->data(), header.length, deadline, {}) : Io::Ok;
    return *io == Io::Ok;
}

bool hello(WindowsWorker &worker, uint32_t *decoder)
{
    QByteArray body;
    Io io = Io::Broken;
    reeldeck_worker_hello said{};
    if (!read_message(worker, REELDECK_WORKER_HELLO, &body, &io) || body.size() != qsizetype(sizeof said))
        return false;
    std::memcpy(&said, body.constData(), sizeof said);
    *decoder = said.decoder;
    return said.protocol_version == REELDECK_WORKER_PROTOCOL_VERSION;
}

bool send(WindowsWorker &worker, uint32_t kind, const QByteArray &body, Io *io)
{
    const reeldeck_worker_header header{kind, uint32_t(body.size())};
    const Clock::time_point deadline = Clock::now() + DEADLINE;
    *io = worker.to_worker().write(&header, sizeof header, deadline, {});
    if (*io == Io::Ok && !body.isEmpty())
        *io = worker.to_worker().write(body.constData(), size_t(body.size()), deadline, {});
    return *io == Io::Ok;
}

// GRAB with the video's handle duplicated into the worker, GO after its COST, then its RESULT.
Outcome grab(WindowsWorker &worker, const QString &video_path, const QByteArray &name)
{
    Outcome outcome;
    void *video = WindowsWorker::open_video(video_path);
    if (!video)
        return outcome;
    reeldeck_worker_grab request{};
    request.second = 3.0;
    request.max_width = THUMB.width();
    request.max_height = THUMB.height();
    request.handle = worker.hand(video);
    WindowsWorker::close_video(video); // the worker holds its own copy
    request.name_length = uint32_t(name.size());
    QByteArray body(reinterpret_cast<const char *>(&request), sizeof request);
    body += name;
    if (request.handle == 0 || !send(worker, REELDECK_WORKER_GRAB, body, &outcome.io))
        return outcome;
    QByteArray answer;
    if (!read_message(worker, REELDECK_WORKER_COST, &answer, &outcome.io)
        || !send(worker, REELDECK_WORKER_GO, {}, &outcome.io)
        || !read_message(worker, REELDECK_WORKER_RESULT, &answer, &outcome.io))
        return outcome;
    reeldeck_worker_result result{};
    if (answer.size() < qsizetype(sizeof result))
        return outcome;
    std::memcpy(&result, answer.constData(), sizeof result);
    outcome.status = result.status;
    if (result.status == REELDECK_WORKER_OK
        && answer.size() == qsizetype(sizeof result) + qsizetype(result.bytes_per_line) * result.height)
        outcome.picture = QImage(reinterpret_cast<const uchar *>(answer.constData()) + sizeof result, result.width,
                                 result.height, result.bytes_per_line, QImage::Format_RGB888)
                              .copy();
    return outcome;
}

// A worker beside the stand-in module, in a folder of its own with the
// runtime it links.
QString probe_worker()
{
    const QString folder = Sandbox::make_folder(QStringLiteral("probe-worker"));
    const QDir bin(QCoreApplication::applicationDirPath());
    if (!QFile::exists(QDir(folder).filePath(QStringLiteral("reeldeck_worker.exe")))) {
        for (const QString &file : {QStringLiteral("reeldeck_worker.exe"), QStringLiteral("libgcc_s_seh-1.dll"),
                                    QStringLiteral("libstdc++-6.dll"), QStringLiteral("libwinpthread-1.dll")})
            QFile::copy(bin.filePath(file), QDir(folder).filePath(file));
        QFile::copy(bin.filePath(QStringLiteral("probe_avgrab.dll")),
                    QDir(folder).filePath(QStringLiteral("reeldeck_avgrab.dll")));
    }
    return QDir(folder).filePath(QStringLiteral("reeldeck_worker.exe"));
}

QString any_file()
{
    const QString path = QDir(Sandbox::make_folder(QStringLiteral("any"))).filePath(QStringLiteral("any.mp4"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("not read by the stand-in");
    return path;
}

} // namespace

class TestWindowsWorker : public QObject
{
    Q_OBJECT

private slots:
    void real_worker_gives_the_modules_picture();
    void job_bounds_hold_data();
    void job_bounds_hold();
    void past_the_memory_bound_then_a_fresh_worker();
    void handles_of_the_program_stay_behind();
    void stuck_worker_misses_its_deadline();
    void closing_the_job_ends_its_process();
    void only_disk_files_are_handed();
};

// The same clip through the real worker and through the module in this
// process: the same pixels, as the worker runs the same module on a handle.
void TestWindowsWorker::real_worker_gives_the_modules_picture()
{
    if (qEnvironmentVariableIsEmpty("REELDECK_HOST_FFMPEG"))
        QSKIP("no host ffmpeg to make the clip with");
    // Start-up decodes in workers: the module is loaded here for the comparison alone.
    QVERIFY(AvFrameGrabber::loaded() || AvFrameGrabber::load(ModuleLoader::default_module_folders()));
    const QString clip = QDir(Sandbox::make_folder(QStringLiteral("clip"))).filePath(QStringLiteral("h264.mp4"));
    ClipFactory::make_changing(clip, 5.0, QSize(320, 180), 25,
                               {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                                QStringLiteral("yuv420p")});
    QImage in_process;
    QCOMPARE(AvFrameGrabber::grab(clip, 3.0, THUMB, std::stop_token(), &in_process), AvFrameGrabber::Status::Ok);

    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("reeldeck_worker.exe"));
    auto worker = WindowsWorker::start(program, 256LL << 20, REELDECK_WORKER_MEMORY_BOUND);
    QVERIFY(worker);
    uint32_t decoder = 0;
    QVERIFY(hello(*worker, &decoder));
    QCOMPARE(decoder, uint32_t(REELDECK_WORKER_LIBAV));
    const Outcome outcome = grab(*worker, clip, "h264.mp4");
    QCOMPARE(outcome.status, int(REELDECK_WORKER_OK));
    QCOMPARE(outcome.picture.size(), in_process.size());
    QCOMPARE(ImageCompare::differing_pixels(outcome.picture, in_process.convertToFormat(QImage::Format_RGB888)), 0);
}

void TestWindowsWorker::job_bounds_hold_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("bound");
    QTest::newRow("no child process") << QByteArray("spawn") << QStringLiteral("one-process limit");
    QTest::newRow("no clipboard") << QByteArray("clipboard") << QStringLiteral("clipboard restriction");
}

// What the job forbids is refused inside the worker, and the worker goes on.
void TestWindowsWorker::job_bounds_hold()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, bound);
    auto worker = WindowsWorker::start(probe_worker(), 0, REELDECK_WORKER_MEMORY_BOUND);
    QVERIFY(worker);
    uint32_t decoder = 0;
    QVERIFY(hello(*worker, &decoder));
    const Outcome outcome = grab(*worker, any_file(), name);
    QCOMPARE(outcome.io, Io::Ok);
    if (outcome.status == REELDECK_WORKER_OK && under_wine())
        QSKIP(qPrintable(QStringLiteral("Wine does not enforce the job's %1").arg(bound)));
    QCOMPARE(outcome.status, int(REELDECK_WORKER_ERROR));
    QCOMPARE(grab(*worker, any_file(), "picture").status, int(REELDECK_WORKER_OK));
}

// A worker that commits more than its bound is refused the memory or
// killed; either way the next request gets its picture from a fresh one.
void TestWindowsWorker::past_the_memory_bound_then_a_fresh_worker()
{
    auto worker = WindowsWorker::start(probe_worker(), 0, REELDECK_WORKER_MEMORY_BOUND);
    QVERIFY(worker);
    uint32_t decoder = 0;
    QVERIFY(hello(*worker, &decoder));
    const Outcome outcome = grab(*worker, any_file(), "allocate");
    // Refused by the job (Windows), or killed by our look at its memory
    // where the job's limit is not applied (Wine).
    const bool refused = outcome.status == REELDECK_WORKER_ERROR;
    const bool killed = outcome.io == Io::Closed && worker->exit_status() == WindowsWorker::KILLED_STATUS;
    QVERIFY2(refused || killed, qPrintable(QStringLiteral("status %1, transfer %2, exit %3")
                                               .arg(outcome.status)
                                               .arg(int(outcome.io))
                                               .arg(worker->exit_status())));
    worker.reset();

    auto fresh = WindowsWorker::start(probe_worker(), 0, REELDECK_WORKER_MEMORY_BOUND);
    QVERIFY(fresh);
    QVERIFY(hello(*fresh, &decoder));
    const Outcome next = grab(*fresh, any_file(), "picture");
    QCOMPARE(next.status, int(REELDECK_WORKER_OK));
    QCOMPARE(next.picture.pixelColor(0, 0), QColor(10, 20, 30));
}

// An inheritable handle of ours, made before the start, is not the
// worker's: only its pipes and the null device go along.
void TestWindowsWorker::handles_of_the_program_stay_behind()
{
    // Many, so that the last one's value lies beyond the few handles the
    // worker opens of its own.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    QList<HANDLE> events;
    for (int i = 0; i < 200; ++i)
        events.append(CreateEventW(&inheritable, TRUE, TRUE, nullptr));
    QVERIFY(events.last());
    auto worker = WindowsWorker::start(probe_worker(), 0, REELDECK_WORKER_MEMORY_BOUND);
    QVERIFY(worker);
    uint32_t decoder = 0;
    QVERIFY(hello(*worker, &decoder));
    const QByteArray name = "handle:" + QByteArray::number(qulonglong(uintptr_t(events.last())));
    const Outcome outcome = grab(*worker, any_file(), name);
    for (HANDLE event : events)
        CloseHandle(event);
    QCOMPARE(outcome.status, int(REELDECK_WORKER_ERROR));
}

// A worker that never answers costs the wait to the deadline, no more:
// the read is cancelled, and the worker is killed.
void TestWindowsWorker::stuck_worker_misses_its_deadline()
{
    auto worker = WindowsWorker::start(probe_worker(), 0, REELDECK_WORKER_MEMORY_BOUND);
    QVERIFY(worker);
    uint32_t decoder = 0;
    QVERIFY(hello(*worker, &decoder));
    void *video = WindowsWorker::open_video(any_file());
    QVERIFY(video);
    reeldeck_worker_grab request{};
    request.second = 3.0;
    request.max_width = THUMB.width();
    request.max_height = THUMB.height();
    request.handle = worker->hand(video);
    WindowsWorker::close_video(video);
    request.name_length = 4;
    QByteArray body(reinterpret_cast<const char *>(&request), sizeof request);
    body += "hang";
    Io io = Io::Broken;
    QVERIFY(send(*worker, REELDECK_WORKER_GRAB, body, &io));
    QByteArray answer;
    QVERIFY(read_message(*worker, REELDECK_WORKER_COST, &answer, &io));
    QVERIFY(send(*worker, REELDECK_WORKER_GO, {}, &io));
    reeldeck_worker_header header{};
    QCOMPARE(worker->from_worker().read(&header, sizeof header, Clock::now() + std::chrono::milliseconds(300), {}),
             Io::TimedOut);
    // A stop asked for ends the wait too, long before the deadline.
    QCOMPARE(worker->from_worker().read(&header, sizeof header, Clock::now() + DEADLINE, [] { return true; }),
             Io::Stopped);
    worker->kill();
    QVERIFY(worker->has_ended());
    QCOMPARE(worker->exit_status(), (long long)WindowsWorker::KILLED_STATUS);
}

// The program's end closes its job handles, and with them its workers.
void TestWindowsWorker::closing_the_job_ends_its_process()
{
    HANDLE process = nullptr;
    {
        WorkerJob job(WorkerJob::Limits{});
        QVERIFY(job.valid());
        // A process that stays a minute unless ended.
        qputenv("REELDECK_FAKE_STAY_MS", "60000");
        const QString stays = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("fake_recorder.exe"));
        std::wstring command = L"\"" + QDir::toNativeSeparators(stays).toStdWString() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        const bool created = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                            CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
        qunsetenv("REELDECK_FAKE_STAY_MS");
        QVERIFY(created);
        process = started.hProcess;
        QVERIFY(job.assign(process));
        ResumeThread(started.hThread);
        CloseHandle(started.hThread);
        QCOMPARE(WaitForSingleObject(process, 0), DWORD(WAIT_TIMEOUT));
    }
    // Terminated as the job closed; waiting is only for the system to say so.
    QCOMPARE(WaitForSingleObject(process, 10000), DWORD(WAIT_OBJECT_0));
    CloseHandle(process);
}

// A folder or the null device is never handed to a worker.
void TestWindowsWorker::only_disk_files_are_handed()
{
    QVERIFY(!WindowsWorker::open_video(Sandbox::make_folder(QStringLiteral("a-folder.mp4"))));
    QVERIFY(!WindowsWorker::open_video(QStringLiteral("NUL")));
    void *video = WindowsWorker::open_video(any_file());
    QVERIFY(video);
    WindowsWorker::close_video(video);
}

REELDECK_TEST_MAIN(TestWindowsWorker)
#include "tst_windows_worker.moc"
