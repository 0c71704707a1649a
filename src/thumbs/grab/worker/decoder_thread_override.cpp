#include "decoder_thread_override.h"

#if defined(__linux__)
#include <dlfcn.h>
#include <unistd.h>
#endif

#if defined(__linux__) && defined(__GLIBC__)
#define REELDECK_SYSCONF_OVERRIDE 1

// glibc's sysconf under its second exported name: never ours.
extern "C" long __sysconf(int name) noexcept;
#endif

namespace {

// Constant-initialised, so reading it from sysconf needs no TLS set-up; and
// initial-exec, since it lives in the executable: no call into the dynamic
// loader (__tls_get_addr) on every sysconf, nor a dependency on it.
#if defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local int override_threads = 0;

} // namespace

#ifdef REELDECK_SYSCONF_OVERRIDE
extern "C" long sysconf(int name) noexcept
{
    if (name == _SC_NPROCESSORS_ONLN && override_threads > 0)
        return override_threads;
    // The next definition in lookup order: the C library's, or one that a
    // preloaded library puts in front of it.
    using Sysconf = long (*)(int);
    static const Sysconf next = [] {
        const auto found = reinterpret_cast<Sysconf>(dlsym(RTLD_NEXT, "sysconf"));
        return found ? found : &__sysconf;
    }();
    return next(name);
}
#endif

DecoderThreadOverride::DecoderThreadOverride(int threads) : previous(override_threads)
{
    override_threads = threads > 0 ? threads : 0;
}

DecoderThreadOverride::~DecoderThreadOverride()
{
    override_threads = previous;
}
