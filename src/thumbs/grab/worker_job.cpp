/*
 * Wraps a Windows job object whose limits are all in place before a process can be put into it.
 * The constructor publishes the handle only when each setting has succeeded; otherwise the object
 * stays invalid, assign() refuses and the other calls do nothing or answer 0. On other platforms
 * it is always in that state.
 */
#include "worker_job.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

WorkerJob::WorkerJob(const Limits &limits)
{
#ifdef Q_OS_WIN
    // No security attributes means that child processes can't inherit the handle. An inherited
    // copy would keep the job open after ours closes, and its processes alive.
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    if (!made)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION extended{};
    // An unhandled exception ends the worker at once instead of waiting on
    // an error report nobody sees.
    extended.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE
                                                | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION
                                                | JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
    // Raised to at least 1, so that the worker itself fits in the job. With the default of 1, a
    // process the worker tries to create is refused.
    extended.BasicLimitInformation.ActiveProcessLimit = DWORD(qMax(1u, limits.processes));
    if (limits.memory_bytes > 0) {
        // Windows ignores ProcessMemoryLimit unless this flag is set, so a bound of 0 leaves both
        // out.
        extended.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        extended.ProcessMemoryLimit = SIZE_T(limits.memory_bytes);
    }
    // Nothing of the user's session: no other desktop, no window of another
    // process, no clipboard, no global atoms, no system settings, no logoff.
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    ui.UIRestrictionsClass = JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_HANDLES
                             | JOB_OBJECT_UILIMIT_READCLIPBOARD | JOB_OBJECT_UILIMIT_WRITECLIPBOARD
                             | JOB_OBJECT_UILIMIT_GLOBALATOMS | JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS
                             | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS | JOB_OBJECT_UILIMIT_EXITWINDOWS;
    if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &extended, sizeof extended)
        || !SetInformationJobObject(made, JobObjectBasicUIRestrictions, &ui, sizeof ui)) {
        CloseHandle(made);
        return;
    }
    job = made;
#else
    Q_UNUSED(limits);
#endif
}

WorkerJob::~WorkerJob()
{
#ifdef Q_OS_WIN
    if (job)
        CloseHandle(static_cast<HANDLE>(job));
#endif
}

bool WorkerJob::assign(void *process)
{
#ifdef Q_OS_WIN
    // Takes a process handle, not a process id.
    return job && process && AssignProcessToJobObject(static_cast<HANDLE>(job), static_cast<HANDLE>(process));
#else
    Q_UNUSED(process);
    return false;
#endif
}

void WorkerJob::terminate(unsigned exit_code)
{
#ifdef Q_OS_WIN
    if (job)
        TerminateJobObject(static_cast<HANDLE>(job), UINT(exit_code));
#else
    Q_UNUSED(exit_code);
#endif
}

unsigned long long WorkerJob::peak_process_memory() const
{
#ifdef Q_OS_WIN
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION extended{};
    if (job && QueryInformationJobObject(static_cast<HANDLE>(job), JobObjectExtendedLimitInformation, &extended,
                                         sizeof extended, nullptr))
        return extended.PeakProcessMemoryUsed;
#endif
    // 0 also stands for a job that was not made or a query that failed.
    return 0;
}
