/* ffmpeg.exe for the Windows program under Wine, which has no Windows
 * ffmpeg here: runs the host's own ffmpeg (REELDECK_HOST_FFMPEG, else
 * /usr/bin/ffmpeg) with the same arguments, file names in Unix form, and
 * exits with its status. Wine starts a Unix program through CreateProcess
 * but gives no handle to wait on, so the host's shell leaves the status in
 * a file, which this polls for. Built by bench/bench_windows.py. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

typedef char *(CDECL *unix_file_name)(LPCWSTR);

static char *script;
static size_t used, room;

static void add(const char *text)
{
    const size_t length = strlen(text);
    if (used + length + 1 > room) {
        room = (used + length + 1) * 2;
        script = realloc(script, room);
        if (!script)
            exit(126);
    }
    memcpy(script + used, text, length + 1);
    used += length;
}

/* One word for the shell, whatever it holds. */
static void add_quoted(const char *word)
{
    add("'");
    for (const char *c = word; *c; ++c) {
        const char one[2] = {*c, 0};
        add(*c == '\'' ? "'\\''" : one);
    }
    add("' ");
}

static char *utf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char *out = malloc(size > 0 ? size : 1);
    if (!out || WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, NULL, NULL) <= 0)
        exit(126);
    return out;
}

/* "C:\x", "C:/x" and "file:C:\x" become their Unix names; the rest stays. */
static void add_argument(unix_file_name unix_name, const wchar_t *argument)
{
    const wchar_t *name = wcsncmp(argument, L"file:", 5) == 0 ? argument + 5 : argument;
    if (iswalpha(name[0]) && name[1] == L':' && (name[2] == L'\\' || name[2] == L'/')) {
        char *unix = unix_name(name);
        if (unix) {
            char *word = malloc(strlen(unix) + 6);
            if (!word)
                exit(126);
            strcpy(word, name == argument ? "" : "file:");
            strcat(word, unix);
            add_quoted(word);
            free(word);
            HeapFree(GetProcessHeap(), 0, unix);
            return;
        }
    }
    char *word = utf8(argument);
    add_quoted(word);
    free(word);
}

int wmain(int argc, wchar_t **argv)
{
    const unix_file_name unix_name = (unix_file_name)(void (*)(void))GetProcAddress(
        GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (!unix_name)
        return 127; /* not under Wine */
    wchar_t temp[MAX_PATH];
    wchar_t status[MAX_PATH + 64];
    if (!GetTempPathW(MAX_PATH, temp))
        return 126;
    swprintf(status, MAX_PATH + 64, L"%lshost-ffmpeg-%lu.status", temp, GetCurrentProcessId());
    wchar_t done[MAX_PATH + 80];
    swprintf(done, MAX_PATH + 80, L"%ls.done", status);
    char *unix_status = unix_name(status);
    char *unix_done = unix_name(done);
    if (!unix_status || !unix_done)
        return 126;

    const char *host = getenv("REELDECK_HOST_FFMPEG");
    add_quoted(host && *host ? host : "/usr/bin/ffmpeg");
    for (int i = 1; i < argc; ++i)
        add_argument(unix_name, argv[i]);
    /* Written whole, then renamed: the poll never reads half a number. */
    add("</dev/null >/dev/null 2>&1; echo $? >");
    add_quoted(unix_status);
    add("&& mv ");
    add_quoted(unix_status);
    add_quoted(unix_done);
    /* The shell's own words need no quoting beyond the script's: sh -c "script", with
     * the quotes and backslashes that Wine's parsing of a command line takes away. */
    char *command = malloc(used * 2 + 16);
    if (!command)
        return 126;
    strcpy(command, "sh -c \"");
    char *at = command + strlen(command);
    for (const char *c = script; *c; ++c) {
        if (*c == '"' || *c == '\\')
            *at++ = '\\';
        *at++ = *c;
    }
    strcpy(at, "\"");
    const int wide_size = MultiByteToWideChar(CP_UTF8, 0, command, -1, NULL, 0);
    wchar_t *wide = malloc(sizeof(wchar_t) * wide_size);
    if (!wide || MultiByteToWideChar(CP_UTF8, 0, command, -1, wide, wide_size) <= 0)
        return 126;
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(L"Z:\\bin\\sh", wide, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return 126;

    for (int waited = 0; GetFileAttributesW(done) == INVALID_FILE_ATTRIBUTES; waited += 5) {
        if (waited > 300000)
            return 125;
        Sleep(5);
    }
    FILE *file = _wfopen(done, L"r");
    int code = 126;
    if (file) {
        if (fscanf(file, "%d", &code) != 1)
            code = 126;
        fclose(file);
    }
    DeleteFileW(done);
    return code;
}
