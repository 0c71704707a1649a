/* C interface of the libav module. init: main thread, once; the rest: any thread, grabs side by side.
 * Shared by the module and its loader. */
#pragma once

#include <stddef.h>

/* The program never links libav: it loads this module at run time and
 * reaches it only through these functions. Nothing thrown inside the module
 * crosses this boundary; every failure is a status code. */

#if defined(_WIN32)
#define REELDECK_AVGRAB_FILE_NAME "reeldeck_avgrab.dll"
#if defined(REELDECK_AVGRAB_BUILDING)
#define REELDECK_AVGRAB_EXPORT __declspec(dllexport)
#else
#define REELDECK_AVGRAB_EXPORT
#endif
#else
#define REELDECK_AVGRAB_FILE_NAME "reeldeck_avgrab.so"
#define REELDECK_AVGRAB_EXPORT __attribute__((visibility("default")))
#endif

/* Raised whenever a function below changes its meaning or signature, so a
 * stale module from an older build is refused instead of misused. */
#define REELDECK_AVGRAB_ABI_VERSION 3

#ifdef __cplusplus
extern "C" {
#endif

enum reeldeck_avgrab_status {
    REELDECK_AVGRAB_OK = 0,
    REELDECK_AVGRAB_UNREADABLE = 1, /* not a regular file, not one of our containers, no video
                                       stream, no decoder, or no frame came out of it */
    REELDECK_AVGRAB_TOO_LARGE = 2,  /* two of its frames would not fit the byte budget, a side
                                       is beyond the bound, or reaching the frame took more than
                                       the bound on packets */
    REELDECK_AVGRAB_STOPPED = 3,    /* the caller's interrupt asked to quit */
    REELDECK_AVGRAB_NO_BUFFER = 4,  /* the caller's allocator gave no buffer */
    REELDECK_AVGRAB_ERROR = 5       /* anything else: memory, a library call that must not fail */
};

/* Polled while the file is opened and decoded, and while a grab waits for
 * its share of the budget; non-zero ends the grab with STOPPED. Must not throw. */
typedef int (*reeldeck_avgrab_interrupt)(void *context);

/* Called once per successful grab with the frame's size as shown (display
 * rotation applied); returns the first byte of a width × height RGB buffer
 * owned by the caller, the thumbnail's size chosen by the caller (at most
 * 16384 on a side), and sets *bytes_per_line (at least 3 × width); or
 * returns NULL. Must not throw. */
typedef unsigned char *(*reeldeck_avgrab_allocator)(void *context, int frame_width, int frame_height, int *width,
                                                    int *height, ptrdiff_t *bytes_per_line);

REELDECK_AVGRAB_EXPORT int reeldeck_avgrab_abi_version(void);

/* Prepares the libraries (their logging silenced) and the default budget. */
REELDECK_AVGRAB_EXPORT int reeldeck_avgrab_init(void);

/* Grabs the frame of the video at the UTF-8 path that the ffmpeg command
 * would give for "-ss second": the first whose presentation time is at or
 * after second from the start of the file. A video shorter than that gives
 * its first frame instead. The frame is scaled straight from the decoder's
 * format into the allocator's buffer as RGB. Only regular files, and only
 * the demuxers of mov/mp4/m4v, Matroska/WebM and AVI, are read; nothing else
 * is opened. interrupt may be NULL. */
REELDECK_AVGRAB_EXPORT int reeldeck_avgrab_grab(const char *utf8_path, double second,
                                                reeldeck_avgrab_allocator allocator, void *allocator_context,
                                                reeldeck_avgrab_interrupt interrupt, void *interrupt_context);

/* Called once per grab, after the file is opened and before anything is
 * decoded, with the grab's peak in bytes by the module's estimate and the
 * decoder threads it will use; returns 0 to go on, non-zero to end the grab
 * with STOPPED. May wait (a worker waits here for its turn). Must not throw. */
typedef int (*reeldeck_avgrab_cost)(void *context, long long bytes, int threads);

/* As reeldeck_avgrab_grab, on the regular file open at fd (a CRT descriptor
 * on Windows), read from its start through the module's own I/O; the caller
 * keeps the descriptor and closes it. utf8_name names the file for the
 * probe alone (its suffix counts); nothing is opened by it. cost may be
 * NULL; the module's own budget still applies. */
REELDECK_AVGRAB_EXPORT int reeldeck_avgrab_grab_fd(int fd, const char *utf8_name, double second,
                                                   reeldeck_avgrab_cost cost, void *cost_context,
                                                   reeldeck_avgrab_allocator allocator, void *allocator_context,
                                                   reeldeck_avgrab_interrupt interrupt, void *interrupt_context);

/* How many bytes the running grabs may hold together, by the module's
 * estimate from each video's frame size, pixel format, codec, reference
 * frames and decoder threads (0: no bound). A grab waits until its share
 * fits beside the others; one larger than the budget runs alone, and one
 * whose two frames would not fit is refused (TOO_LARGE). The default
 * follows the core count. */
REELDECK_AVGRAB_EXPORT void reeldeck_avgrab_set_budget(long long bytes);
REELDECK_AVGRAB_EXPORT long long reeldeck_avgrab_budget(void);

/* ---- Bench entry points: for benchmarks and tests only ----
 * The program's loaders never resolve what follows; a benchmark or a test
 * looks these up itself in the module it loaded. */

enum reeldeck_avgrab_threading {
    REELDECK_AVGRAB_THREADING_CHOSEN = 0, /* the kind the module would choose for the codec */
    REELDECK_AVGRAB_THREADING_FRAME = 1,
    REELDECK_AVGRAB_THREADING_SLICE = 2
};

/* Decoder threads for later grabs: threads 0, the default, is the module's
 * choice from codec, frame size, cores and budget; n > 0 is n, of the kind
 * threading names. */
REELDECK_AVGRAB_EXPORT void reeldeck_avgrab_bench_set_decoder_threads(int threads, int threading);

/* Whether frames that cannot be the one grabbed are left undecoded where no
 * other frame refers to them (on by default). */
REELDECK_AVGRAB_EXPORT void reeldeck_avgrab_bench_set_skip_frames(int on);

/* The versions of libavformat, libavcodec and libswscale the module runs
 * on, as static text, never NULL. */
REELDECK_AVGRAB_EXPORT const char *reeldeck_avgrab_bench_library_versions(void);

#ifdef __cplusplus
}
#endif
