// Benchmark-only LD_PRELOAD library: sysconf and get_nprocs report REELDECK_BENCH_CORES processors. Any thread.
//
// With taskset it emulates a machine of that many cores for the program and
// for ffmpeg, whose decoders size their thread counts from these calls.
#include <dlfcn.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdlib>

namespace {

long emulated_cores()
{
    static const long cores = [] {
        const char *text = std::getenv("REELDECK_BENCH_CORES");
        const long value = text ? std::strtol(text, nullptr, 10) : 0;
        return value > 0 ? value : 0L;
    }();
    return cores;
}

} // namespace

extern "C" {

long sysconf(int name)
{
    if ((name == _SC_NPROCESSORS_ONLN || name == _SC_NPROCESSORS_CONF) && emulated_cores() > 0)
        return emulated_cores();
    using Real = long (*)(int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sysconf"));
    return real(name);
}

int get_nprocs()
{
    if (emulated_cores() > 0)
        return int(emulated_cores());
    using Real = int (*)();
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "get_nprocs"));
    return real();
}

int get_nprocs_conf()
{
    if (emulated_cores() > 0)
        return int(emulated_cores());
    using Real = int (*)();
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "get_nprocs_conf"));
    return real();
}

} // extern "C"
