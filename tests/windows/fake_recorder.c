/* A recording stand-in for vlc.exe, where.exe and the program the shell
 * opens a video with, copied under those names: records its arguments, then
 * stays running for REELDECK_FAKE_STAY_MS milliseconds, as a playing player
 * would, so that ending it can be seen. */
#include "recorder.h"

int wmain(int argc, wchar_t **argv)
{
    record_call(argc, argv);
    const wchar_t *stay = _wgetenv(L"REELDECK_FAKE_STAY_MS");
    if (stay && *stay)
        Sleep((DWORD)wcstoul(stay, NULL, 10));
    return fake_exit_status();
}
