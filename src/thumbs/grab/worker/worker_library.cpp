/*
 * Finds the folder the worker's executable runs from, loads a module by the path it is given and
 * looks up functions in it. Paths are UTF-8 on the outside and converted to wide characters for
 * Windows. One object holds at most one module, and symbols can be resolved only after load() has
 * succeeded.
 */
#include "worker_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

#include <vector>

std::string WorkerLibrary::own_folder()
{
#if defined(_WIN32)
    std::vector<wchar_t> wide(MAX_PATH);
    for (;;) {
        const DWORD got = GetModuleFileNameW(nullptr, wide.data(), DWORD(wide.size()));
        if (got == 0)
            return {};
        // A result as long as the buffer means the path was cut, so the buffer doubles: 260, 520
        // and on to 33280, after which the search gives up.
        if (got < wide.size()) {
            wide.resize(got);
            break;
        }
        if (wide.size() >= 32768)
            return {};
        wide.resize(wide.size() * 2);
    }
    const auto slash = std::wstring(wide.begin(), wide.end()).find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return {};
    const std::wstring folder(wide.begin(), wide.begin() + long(slash) + 1);
    // The first call only measures. The length is passed explicitly, so no terminator is counted
    // or written.
    const int length = WideCharToMultiByte(CP_UTF8, 0, folder.data(), int(folder.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string utf8(size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, folder.data(), int(folder.size()), utf8.data(), length, nullptr, nullptr);
    return utf8;
#else
    std::vector<char> path(PATH_MAX + 1);
    const ssize_t got = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    // readlink cuts a long path silently and adds no terminator; a completely filled buffer is
    // therefore taken as cut.
    if (got <= 0 || size_t(got) >= path.size() - 1)
        return {};
    const std::string full(path.data(), size_t(got));
    const auto slash = full.find_last_of('/');
    return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
#endif
}

bool WorkerLibrary::load(const std::string &path)
{
    // A second load would lose the first handle. After a failed load handle is still null, so
    // another path may be tried.
    if (handle || path.empty())
        return false;
#if defined(_WIN32)
    // The -1 makes the length include the terminator; malformed UTF-8 is refused, not replaced.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return false;
    std::wstring wide(size_t(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, wide.data(), length) <= 0)
        return false;
    // No error box for a module that fails to load; the next one is tried.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    handle = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetErrorMode(previous);
#else
    // RTLD_NOW makes a missing function fail here rather than at its first call during a grab;
    // RTLD_LOCAL keeps the module's names from libraries loaded later.
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    return handle != nullptr;
}

void *WorkerLibrary::symbol(const char *name) const
{
    // Null stands for no module as well as for an unknown name, and resolve() passes it on, so
    // callers must test each target before calling it.
    if (!handle)
        return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return ::dlsym(handle, name);
#endif
}
