#include "windows_worker.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#endif

namespace {

#ifdef Q_OS_WIN

// A wait for a killed worker to go: terminating is prompt, a hung wait on
// it would hang the caller.
constexpr DWORD REAP_WAIT_MS = 10000;

// Handles are made inheritable only for the moment of one start, one start
// at a time: another child started meanwhile (the ffmpeg command, VLC)
// inherits every inheritable handle, and must find none of a worker's.
std::mutex &start_lock()
{
    static std::mutex lock;
    return lock;
}

void close_handle(HANDLE &handle)
{
    if (handle && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = nullptr;
}

#endif

} // namespace

std::unique_ptr<WindowsWorker> WindowsWorker::start(const QString &program, long long budget,
                                                    unsigned long long memory_bytes)
{
#ifdef Q_OS_WIN
    std::unique_ptr<WindowsWorker> worker(new WindowsWorker);
    WorkerJob::Limits limits;
    limits.memory_bytes = memory_bytes;
    worker->job = std::make_unique<WorkerJob>(limits);
    if (!worker->job->valid())
        return nullptr;
    void *child_input = nullptr;
    void *child_output = nullptr;
    if (!worker->output.make(WorkerPipe::Direction::ToWorker, &child_input))
        return nullptr;
    HANDLE input_end = child_input;
    if (!worker->input.make(WorkerPipe::Direction::FromWorker, &child_output)) {
        close_handle(input_end);
        return nullptr;
    }
    HANDLE output_end = child_output;
    HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE inherited[] = {input_end, output_end, null_device};

    SIZE_T list_bytes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_bytes);
    std::vector<unsigned char> list_space(std::max<SIZE_T>(list_bytes, 1));
    auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_space.data());
    bool ready = null_device != INVALID_HANDLE_VALUE
                 && InitializeProcThreadAttributeList(attributes, 1, 0, &list_bytes);
    const bool list_made = ready;
    // The three handles above, and no other, go to the worker.
    ready = ready
            && UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                         sizeof inherited, nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input_end;
    startup.StartupInfo.hStdOutput = output_end;
    startup.StartupInfo.hStdError = null_device;
    startup.lpAttributeList = attributes;

    const std::wstring application = QDir::toNativeSeparators(QFileInfo(program).absoluteFilePath()).toStdWString();
    const std::wstring folder = QDir::toNativeSeparators(QFileInfo(program).absolutePath()).toStdWString();
    // No quote can be part of a Windows file name, so quoting is enough.
    std::wstring command = L"\"" + application + L"\" --budget=" + std::to_wstring(std::max(budget, 0LL));

    PROCESS_INFORMATION started{};
    bool created = false;
    if (ready) {
        const std::lock_guard<std::mutex> one_start(start_lock());
        bool inheritable = true;
        for (HANDLE handle : inherited)
            inheritable = inheritable && SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        // Suspended until it is in its job: it runs no instruction unbounded.
        // No console at all (its standard handles are our pipes), so none
        // is made for it.
        created = inheritable
                  && CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, TRUE,
                                    CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | BELOW_NORMAL_PRIORITY_CLASS
                                        | DETACHED_PROCESS,
                                    nullptr, folder.c_str(), &startup.StartupInfo, &started);
        for (HANDLE &handle : inherited)
            close_handle(handle);
    }
    if (list_made)
        DeleteProcThreadAttributeList(attributes);
    for (HANDLE &handle : inherited)
        close_handle(handle);
    if (!created)
        return nullptr;
    worker->process = started.hProcess;
    if (!worker->job->assign(started.hProcess)) {
        TerminateProcess(started.hProcess, KILLED_STATUS);
        CloseHandle(started.hThread);
        return nullptr; // reaped by the destructor
    }
    worker->bound = memory_bytes;
    WindowsWorker *watched = worker.get();
    worker->input.watch([watched] { watched->end_if_beyond_bound(); });
    worker->output.watch([watched] { watched->end_if_beyond_bound(); });
    const bool resumed = ResumeThread(started.hThread) != DWORD(-1);
    CloseHandle(started.hThread);
    if (!resumed)
        return nullptr;
    return worker;
#else
    Q_UNUSED(program);
    Q_UNUSED(budget);
    Q_UNUSED(memory_bytes);
    return nullptr;
#endif
}

WindowsWorker::~WindowsWorker()
{
    kill();
#ifdef Q_OS_WIN
    if (process)
        CloseHandle(static_cast<HANDLE>(process));
#endif
}

void WindowsWorker::kill()
{
#ifdef Q_OS_WIN
    if (!process || has_ended())
        return;
    if (job)
        job->terminate(KILLED_STATUS);
    TerminateProcess(static_cast<HANDLE>(process), KILLED_STATUS);
    WaitForSingleObject(static_cast<HANDLE>(process), REAP_WAIT_MS);
#endif
}

bool WindowsWorker::has_ended() const
{
#ifdef Q_OS_WIN
    return !process || WaitForSingleObject(static_cast<HANDLE>(process), 0) == WAIT_OBJECT_0;
#else
    return true;
#endif
}

bool WindowsWorker::end_if_beyond_bound()
{
#ifdef Q_OS_WIN
    // The commit charge, which the job's limit counts too (Wine leaves
    // PrivateUsage at 0 and fills this one).
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (bound == 0 || !process || has_ended()
        || !GetProcessMemoryInfo(static_cast<HANDLE>(process), &counters, sizeof counters)
        || counters.PagefileUsage <= bound)
        return false;
    kill();
    return true;
#else
    return false;
#endif
}

long long WindowsWorker::exit_status() const
{
#ifdef Q_OS_WIN
    DWORD status = 0;
    if (process && has_ended() && GetExitCodeProcess(static_cast<HANDLE>(process), &status))
        return status;
#endif
    return -1;
}

void *WindowsWorker::open_video(const QString &path)
{
#ifdef Q_OS_WIN
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // Shared every way, as a plain read is: a thumbnail must never keep the
    // user (or the folder's listing) from writing, renaming or deleting it.
    HANDLE video = CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (video == INVALID_HANDLE_VALUE)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION information{};
    // A named pipe, a device or a console would block a read; a folder is no video.
    if (GetFileType(video) != FILE_TYPE_DISK || !GetFileInformationByHandle(video, &information)
        || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(video);
        return nullptr;
    }
    return video;
#else
    Q_UNUSED(path);
    return nullptr;
#endif
}

void WindowsWorker::close_video(void *video)
{
#ifdef Q_OS_WIN
    if (video)
        CloseHandle(static_cast<HANDLE>(video));
#else
    Q_UNUSED(video);
#endif
}

uint64_t WindowsWorker::hand(void *video)
{
#ifdef Q_OS_WIN
    HANDLE theirs = nullptr;
    if (!process || !video
        || !DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(video), static_cast<HANDLE>(process), &theirs,
                            0, FALSE, DUPLICATE_SAME_ACCESS))
        return 0;
    return uint64_t(uintptr_t(theirs));
#else
    Q_UNUSED(video);
    return 0;
#endif
}
