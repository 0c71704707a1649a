#include "worker_syscall_filter.h"

#if defined(__linux__)
#include <seccomp.h>

#include <cerrno>
#include <initializer_list>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

class Filter
{
public:
    Filter() : context(seccomp_init(SCMP_ACT_KILL_PROCESS)) {}
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;
    ~Filter()
    {
        if (context)
            seccomp_release(context);
    }

    bool ready() const { return context != nullptr; }

    // A call missing on this architecture is no error: the list only gets shorter.
    void allow(int call) { seccomp_rule_add(context, SCMP_ACT_ALLOW, call, 0); }
    void allow_if(int call, scmp_arg_cmp condition) { seccomp_rule_add(context, SCMP_ACT_ALLOW, call, 1, condition); }
    void refuse(int call, int error) { seccomp_rule_add(context, SCMP_ACT_ERRNO(unsigned(error)), call, 0); }
    void refuse_if(int call, int error, scmp_arg_cmp condition)
    {
        seccomp_rule_add(context, SCMP_ACT_ERRNO(unsigned(error)), call, 1, condition);
    }

    bool load()
    {
        // Every thread the module's libraries started at their start-up too.
        return seccomp_attr_set(context, SCMP_FLTATR_CTL_TSYNC, 1) == 0
               && seccomp_attr_set(context, SCMP_FLTATR_CTL_NNP, 1) == 0 && seccomp_load(context) == 0;
    }

private:
    scmp_filter_ctx context;
};

} // namespace

bool WorkerSyscallFilter::enter()
{
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    Filter filter;
    if (!filter.ready())
        return false;

    // The descriptors it holds: the connection, the null device, each video.
    for (const int call : {SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(write), SCMP_SYS(writev),
                           SCMP_SYS(recvmsg), SCMP_SYS(recvfrom), SCMP_SYS(sendmsg), SCMP_SYS(sendto),
                           SCMP_SYS(lseek), SCMP_SYS(fstat), SCMP_SYS(close), SCMP_SYS(dup), SCMP_SYS(dup2),
                           SCMP_SYS(dup3), SCMP_SYS(fcntl), SCMP_SYS(poll), SCMP_SYS(ppoll),
                           SCMP_SYS(fadvise64)})
        filter.allow(call);
    // The C library's fstat is fstatat on the descriptor with an empty path.
    filter.allow_if(SCMP_SYS(newfstatat), SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
    filter.allow_if(SCMP_SYS(statx), SCMP_A2(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
    // Memory: never executable, since nothing is loaded from here on.
    for (const int call : {SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise)})
        filter.allow(call);
    for (const int call : {SCMP_SYS(mmap), SCMP_SYS(mprotect)}) {
        filter.allow_if(call, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
        filter.refuse_if(call, EPERM, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC));
    }
    // Threads: clone only for a thread of this process, never a new process.
    constexpr unsigned long THREAD = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD;
    filter.allow_if(SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, THREAD, THREAD));
    // Its flags lie in memory the filter cannot read: the C library then falls back to clone.
    filter.refuse(SCMP_SYS(clone3), ENOSYS);
    for (const int call : {SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(get_robust_list), SCMP_SYS(rseq),
                           SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity), SCMP_SYS(sched_getparam),
                           SCMP_SYS(sched_getscheduler), SCMP_SYS(membarrier), SCMP_SYS(exit),
                           SCMP_SYS(exit_group), SCMP_SYS(restart_syscall)})
        filter.allow(call);
    // A C library that gives each thread a shadow stack (CET) maps one per thread.
    filter.allow(SCMP_SYS(map_shadow_stack));
    // What a process may know of itself.
    for (const int call : {SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getppid), SCMP_SYS(getuid),
                           SCMP_SYS(geteuid), SCMP_SYS(getgid), SCMP_SYS(getegid), SCMP_SYS(uname),
                           SCMP_SYS(getrusage), SCMP_SYS(times)})
        filter.allow(call);
    // A thread may be named; nothing else is changed through prctl.
    filter.allow_if(SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME));
    filter.allow_if(SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, PR_GET_NAME));
    // Limits may be read, not set.
    filter.allow(SCMP_SYS(getrlimit));
    filter.allow_if(SCMP_SYS(prlimit64), SCMP_A2(SCMP_CMP_EQ, 0));
    // Signals: its own mask and handlers, and only to its own threads (abort()).
    for (const int call : {SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction),
                           SCMP_SYS(sigaltstack)})
        filter.allow(call);
    filter.allow_if(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(::getpid())));
    // Time, sleeps and randomness.
    for (const int call : {SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(clock_nanosleep),
                           SCMP_SYS(nanosleep), SCMP_SYS(gettimeofday), SCMP_SYS(time), SCMP_SYS(getrandom),
                           SCMP_SYS(sysinfo)})
        filter.allow(call);
    // Opening and looking up files is refused, not punished: a library that
    // tries goes on without the file, and the video fails cleanly.
    for (const int call : {SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(openat2), SCMP_SYS(creat), SCMP_SYS(stat),
                           SCMP_SYS(lstat), SCMP_SYS(access), SCMP_SYS(faccessat), SCMP_SYS(faccessat2),
                           SCMP_SYS(readlink), SCMP_SYS(readlinkat), SCMP_SYS(ioctl)})
        filter.refuse(call, EPERM);
    filter.refuse_if(SCMP_SYS(newfstatat), EPERM, SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0));
    filter.refuse_if(SCMP_SYS(statx), EPERM, SCMP_A2(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0));
    return filter.load();
}

#else

bool WorkerSyscallFilter::enter()
{
    return true;
}

#endif
