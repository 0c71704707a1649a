/* What the recording fakes share: one record of the arguments the C runtime
 * gave this process, appended to the file named by REELDECK_FAKE_LOG; a line
 * of chatter on both output streams when REELDECK_FAKE_CHATTER is set; the
 * exit status REELDECK_FAKE_EXIT names (0 without it). */
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

/* A record is NUL-separated UTF-8, as the tests' shell recorders write it:
 * "CALL", the full path of the running program, the number of arguments,
 * then every argument, argv[0] included. One write, so records of processes
 * that run at once do not interleave. */
static void record_call(int argc, wchar_t **argv)
{
    const wchar_t *log = _wgetenv(L"REELDECK_FAKE_LOG");
    if (!log || !*log)
        return;

    wchar_t module[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, module, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    wchar_t count[16];
    _snwprintf(count, 16, L"%d", argc);
    count[15] = 0;

    const wchar_t *fixed[3] = {L"CALL", module, count};
    size_t size = 0;
    for (int i = 0; i < 3 + argc; ++i) {
        const wchar_t *field = i < 3 ? fixed[i] : argv[i - 3];
        size += (size_t)WideCharToMultiByte(CP_UTF8, 0, field, -1, NULL, 0, NULL, NULL);
    }
    char *buffer = malloc(size);
    if (!buffer)
        return;
    size_t used = 0;
    for (int i = 0; i < 3 + argc; ++i) {
        const wchar_t *field = i < 3 ? fixed[i] : argv[i - 3];
        /* The terminating NUL that each conversion writes is the separator. */
        used += (size_t)WideCharToMultiByte(CP_UTF8, 0, field, -1, buffer + used, (int)(size - used), NULL, NULL);
    }

    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, buffer, (DWORD)used, &written, NULL);
        CloseHandle(file);
    }
    free(buffer);
}

static int fake_exit_status(void)
{
    const wchar_t *chatter = _wgetenv(L"REELDECK_FAKE_CHATTER");
    if (chatter && *chatter) {
        fputs("fake: output\n", stdout);
        fputs("fake: error output\n", stderr);
    }
    const wchar_t *status = _wgetenv(L"REELDECK_FAKE_EXIT");
    return status && *status ? _wtoi(status) : 0;
}
