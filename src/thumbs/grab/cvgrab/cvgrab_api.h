/* C interface of the OpenCV module. init: main thread, once; the rest: any thread, one capture per thread at a time.
 * Shared by the module and its loader. */
#pragma once

#include <stddef.h>

/* The program never links OpenCV: it loads this module at run time and
 * reaches it only through these functions. Nothing thrown inside the module
 * crosses this boundary; every failure is a status code. */

#if defined(_WIN32)
#define REELDECK_CVGRAB_FILE_NAME "reeldeck_cvgrab.dll"
#if defined(REELDECK_CVGRAB_BUILDING)
#define REELDECK_CVGRAB_EXPORT __declspec(dllexport)
#else
#define REELDECK_CVGRAB_EXPORT
#endif
#else
#define REELDECK_CVGRAB_FILE_NAME "reeldeck_cvgrab.so"
#define REELDECK_CVGRAB_EXPORT __attribute__((visibility("default")))
#endif

/* Raised whenever a function below changes its meaning or signature, so a
 * stale module from an older build is refused instead of misused. */
#define REELDECK_CVGRAB_ABI_VERSION 5

#ifdef __cplusplus
extern "C" {
#endif

enum reeldeck_cvgrab_status {
    REELDECK_CVGRAB_OK = 0,
    REELDECK_CVGRAB_NOT_OPENED = 1,  /* the capture did not open the file */
    REELDECK_CVGRAB_FAILED = 2,      /* the read gave no frame, or the position was refused */
    REELDECK_CVGRAB_EMPTY_FRAME = 3, /* the read succeeded but gave an empty frame */
    REELDECK_CVGRAB_NO_BUFFER = 4,   /* the caller's allocator gave no buffer */
    REELDECK_CVGRAB_ERROR = 5        /* OpenCV raised an error (or anything else was thrown) */
};

typedef struct reeldeck_cvgrab_capture reeldeck_cvgrab_capture;

REELDECK_CVGRAB_EXPORT int reeldeck_cvgrab_abi_version(void);

/* Prepares the library (its own logging silenced). REELDECK_CVGRAB_OK or an error. */
REELDECK_CVGRAB_EXPORT int reeldeck_cvgrab_init(void);

/* Opens a video by its UTF-8 path with OpenCV's FFmpeg back end alone,
 * which reads only local files and only the demuxers of mov/mp4/m4v,
 * Matroska/WebM and AVI (init sets its options). On
 * REELDECK_CVGRAB_OK *capture is set and must be released; otherwise it is
 * NULL (a capture that did not open has already been dropped). Once opened,
 * waits until the capture fits the capture budget, so a thread must
 * release its capture before it opens another. */
REELDECK_CVGRAB_EXPORT int reeldeck_cvgrab_open(const char *utf8_path, reeldeck_cvgrab_capture **capture);

/* Seeks to a position in milliseconds. REELDECK_CVGRAB_OK, FAILED when the
 * back end refused the position, or ERROR. */
REELDECK_CVGRAB_EXPORT int reeldeck_cvgrab_set_position_ms(reeldeck_cvgrab_capture *capture, double position_ms);

/* Called once per successful read with the frame's size; chooses the
 * picture's: sets *width and *height (each at most 16384) and
 * *bytes_per_line (at least 3 × width), and returns the first byte of a
 * buffer of that RGB picture owned by the caller, or NULL. Must not throw. */
typedef unsigned char *(*reeldeck_cvgrab_fitted_allocator)(void *context, int frame_width, int frame_height,
                                                           int *width, int *height, ptrdiff_t *bytes_per_line);

/* Reads one frame and writes it, turned as the stream's display rotation
 * asks (as the ffmpeg command turns it), scaled to the size the allocator
 * chooses (area averaging to reduce, bilinear to enlarge) and converted
 * from BGR to RGB, into the buffer that allocator gives. OK; FAILED when
 * the read reported failure; EMPTY_FRAME; NO_BUFFER; ERROR (the conversion
 * rejected the frame, ...). */
REELDECK_CVGRAB_EXPORT int reeldeck_cvgrab_read_rgb_fitted(reeldeck_cvgrab_capture *capture,
                                                           reeldeck_cvgrab_fitted_allocator allocator,
                                                           void *context);

/* What an open capture was booked at against the capture budget: its
 * bytes at their peak by the module's estimate, and its decoder threads.
 * REELDECK_CVGRAB_OK or ERROR. */
REELDECK_CVGRAB_EXPORT int reeldeck_cvgrab_capture_cost(const reeldeck_cvgrab_capture *capture, long long *bytes,
                                                        int *threads);

/* Releases the capture and frees it. NULL is accepted. */
REELDECK_CVGRAB_EXPORT void reeldeck_cvgrab_release(reeldeck_cvgrab_capture *capture);

/* How many bytes the open captures may hold together, by the module's
 * estimate from each capture's frame size (known once it is open) and its
 * decoder threads (0: no bound). Opens are admitted in turn; one waits
 * until its capture fits, or until no other capture is open. The module's
 * default follows the core count; the worker sets the program's decode
 * budget. The module chooses each capture's decoder threads from the
 * cores, this budget and the frame size last opened. */
REELDECK_CVGRAB_EXPORT void reeldeck_cvgrab_set_capture_budget(long long bytes);

/* With OpenCV before 4.7, which has no setting for it, the decoder
 * threads the next open should get, imposed by the caller answering
 * sysconf(_SC_NPROCESSORS_ONLN) with this number on the opening thread for
 * the duration of reeldeck_cvgrab_open (OpenCV sizes the decoder from it).
 * 0 when nothing is to be imposed: the module sets the threads itself. */
REELDECK_CVGRAB_EXPORT int reeldeck_cvgrab_decoder_threads_to_impose(void);

/* Whether memory freed by a released capture is handed back to the system
 * at once (on by default where the C library allows it). The worker turns
 * it off before the first open: it keeps its buffers from one grab to the
 * next. */
REELDECK_CVGRAB_EXPORT void reeldeck_cvgrab_set_give_back_memory(int on);

#ifdef __cplusplus
}
#endif
