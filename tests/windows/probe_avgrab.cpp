// A stand-in for the libav module inside a Windows worker, for tests: it tries what the video's name says, from inside the worker's job.
//
//   name "allocate"      commits and touches 64 MB more than the worker's memory bound and holds it for a minute,
//                        as a runaway demuxer would: ERROR when refused, a picture when given
//   name "spawn"         starts a child process (cmd.exe /c exit): ERROR when refused, a picture when it started
//   name "clipboard"     writes text to the clipboard: ERROR when refused, a picture when written
//   name "handle:N"      waits on handle value N, which the program made inheritable: ERROR when it is not ours, a picture when it is
//   name "hang"          tells a cost, then sleeps without asking the interrupt
//   anything else        a 2 × 1 picture of (10, 20, 30), after telling a cost of 1 MB
#include "avgrab_api.h"
#include "stand_in_picture.h"
#include "worker_protocol.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <windows.h>

namespace {

int allocate_past_bound()
{
    const SIZE_T bytes = SIZE_T(REELDECK_WORKER_MEMORY_BOUND) + (SIZE_T(64) << 20);
    auto *block = static_cast<unsigned char *>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!block)
        return REELDECK_AVGRAB_ERROR;
    for (SIZE_T at = 0; at < bytes; at += 4096)
        block[at] = 1;
    Sleep(60000);
    VirtualFree(block, 0, MEM_RELEASE);
    return REELDECK_AVGRAB_OK;
}

int spawn()
{
    wchar_t command[] = L"cmd.exe /c exit 0";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &started))
        return REELDECK_AVGRAB_ERROR;
    WaitForSingleObject(started.hProcess, 10000);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return REELDECK_AVGRAB_OK;
}

int write_clipboard()
{
    if (!OpenClipboard(nullptr))
        return REELDECK_AVGRAB_ERROR;
    const bool emptied = EmptyClipboard();
    HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE, 8);
    bool written = false;
    if (emptied && text) {
        std::memcpy(GlobalLock(text), "worker", 7);
        GlobalUnlock(text);
        written = SetClipboardData(CF_TEXT, text) != nullptr;
    }
    CloseClipboard();
    return written ? REELDECK_AVGRAB_OK : REELDECK_AVGRAB_ERROR;
}

} // namespace

extern "C" {

__declspec(dllexport) int reeldeck_avgrab_abi_version(void)
{
    return REELDECK_AVGRAB_ABI_VERSION;
}

__declspec(dllexport) int reeldeck_avgrab_init(void)
{
    return REELDECK_AVGRAB_OK;
}

__declspec(dllexport) void reeldeck_avgrab_set_budget(long long) {}

__declspec(dllexport) int reeldeck_avgrab_grab_fd(int fd, const char *utf8_name, double, reeldeck_avgrab_cost cost,
                                                  void *cost_context, reeldeck_avgrab_allocator allocator,
                                                  void *allocator_context, reeldeck_avgrab_interrupt,
                                                  void *)
{
    if (fd < 0 || !utf8_name || !allocator)
        return REELDECK_AVGRAB_ERROR;
    const std::string name(utf8_name);
    if (cost && cost(cost_context, 1 << 20, 1) != 0)
        return REELDECK_AVGRAB_STOPPED;
    int tried = REELDECK_AVGRAB_OK;
    if (name == "allocate")
        tried = allocate_past_bound();
    else if (name == "spawn")
        tried = spawn();
    else if (name == "clipboard")
        tried = write_clipboard();
    else if (name.rfind("handle:", 0) == 0) {
        const auto value = reinterpret_cast<HANDLE>(uintptr_t(std::strtoull(name.c_str() + 7, nullptr, 10)));
        tried = WaitForSingleObject(value, 0) == WAIT_FAILED ? REELDECK_AVGRAB_ERROR : REELDECK_AVGRAB_OK;
    }
    if (name == "hang") {
        Sleep(INFINITE);
        return REELDECK_AVGRAB_ERROR;
    }
    // What was allowed shows as a picture: the worker answers OK only with one.
    return tried == REELDECK_AVGRAB_OK ? stand_in_picture(allocator, allocator_context) : tried;
}

} // extern "C"
