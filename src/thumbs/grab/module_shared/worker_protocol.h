/* Wire format between the program and its decoding workers. Plain C values: any thread, both processes.
 * Shared by the worker program and the program's side of the pipe. */
#pragma once

#include <stdint.h>

/* A worker serves one grab at a time over one stream connection (a Unix
 * socket pair on Linux, a pipe pair on Windows). Every message is a
 * reeldeck_worker_header followed by exactly `length` bytes of body. All
 * integers are in the host's byte order: both ends are built together.
 *
 *   worker  -> program  HELLO   once, after start-up and sandboxing
 *   program -> worker   GRAB    the video travels with it as a descriptor
 *   worker  -> program  COST    the opened video's bytes at its peak
 *   program -> worker   GO      once the cost fits beside the other grabs
 *   worker  -> program  RESULT  the status, and the picture when OK
 *
 * A GRAB is answered by COST, and after GO by RESULT; or by RESULT at once
 * when the grab ends before its cost is known (not a regular file, not a
 * video the decoder reads, beyond the worker's memory bound below). A worker
 * whose HELLO says NO_DECODER ends its side after it.
 *
 * A worker that has nothing left to say ends its side. Anything out of
 * order, too long or malformed ends the connection: the program kills the
 * worker and starts a fresh one for the next request.
 *
 * How a worker is started. Linux: its standard input (descriptor 0) is the
 * connection, one end of an AF_UNIX SOCK_STREAM socket pair used both ways;
 * standard output and standard error are the null device; no other
 * descriptor is passed (any found above 2 is closed before HELLO). Windows:
 * standard input is the read end of the pipe from the program, standard
 * output the write end of the pipe to it, standard error the null device;
 * the program lets it inherit those handles alone and puts it in a job
 * object of its own. Its one argument is "--budget=BYTES" (decimal; 0: no
 * bound), the decode budget the program books COST against, from which the
 * worker takes its choice of decoder threads. It ends with status 0 when
 * the program has closed the connection, and with another status when the
 * peer broke the protocol. */

/* Raised whenever a message changes its meaning or layout. */
#define REELDECK_WORKER_PROTOCOL_VERSION 2

/* No body is longer than this: the largest thumbnail (1024 × 576 RGB) with
 * room to spare; a longer length is a broken peer. */
#define REELDECK_WORKER_MAX_BODY (8u * 1024u * 1024u)

/* Each worker's bound on its private writable memory (RLIMIT_DATA on
 * Linux, the job's per-process memory limit on Windows), in bytes: what a
 * worker holds with its decoder loaded (31 MB with libav, 42 MB with
 * OpenCV, and a thread stack of 8 MB for each decoder thread), and room for
 * one grab of the largest frames we read. A grab whose COST would not fit
 * beside the base is refused with TOO_LARGE before GO. The ffmpeg command's
 * runs get the same bound: one 8K HEVC run needs 860 MB of it with one
 * decoder and one encoder thread ("-threads 1" before the input and before
 * the output; with the encoder's own choice of threads it fails under
 * 4 GB), where a worker's 8K HEVC grab peaks at 476 MB. */
#define REELDECK_WORKER_BASE_BYTES (96ull << 20)
#define REELDECK_WORKER_LARGEST_GRAB_BYTES (928ull << 20)
#define REELDECK_WORKER_MEMORY_BOUND (REELDECK_WORKER_BASE_BYTES + REELDECK_WORKER_LARGEST_GRAB_BYTES)

/* Wall-clock bounds the program holds a worker to, in milliseconds: from
 * GRAB to its COST (or its RESULT, when it comes at once), and from GO to
 * the RESULT. A worker past one is killed. Measured on storage that
 * answers every call 200 ms late, 3.0 s into a clip: the opening took 1.0 s
 * (4K HEVC) and 1.1 s (8K H.264), the decoding 14.4 s and 17.6 s, on an
 * idle machine; the bounds leave room for twice the CPU time on a busy one
 * and for a slower share. */
#define REELDECK_WORKER_OPEN_DEADLINE_MS 30000u
#define REELDECK_WORKER_DECODE_DEADLINE_MS 60000u

/* The name a request carries (the video's file name, for probing by its
 * suffix; nothing is opened by it) is at most this many bytes. */
#define REELDECK_WORKER_MAX_NAME 4096u

enum reeldeck_worker_kind {
    REELDECK_WORKER_HELLO = 1,
    REELDECK_WORKER_GRAB = 2,
    REELDECK_WORKER_COST = 3,
    REELDECK_WORKER_GO = 4,
    REELDECK_WORKER_RESULT = 5
};

/* Which decoder the worker loaded. */
enum reeldeck_worker_decoder {
    REELDECK_WORKER_NO_DECODER = 0,
    REELDECK_WORKER_LIBAV = 1,
    REELDECK_WORKER_OPENCV = 2
};

/* The grab statuses, as the libav module's: OK, UNREADABLE and TOO_LARGE
 * let the ffmpeg command try; the rest end the video with the failure mark. */
enum reeldeck_worker_status {
    REELDECK_WORKER_OK = 0,
    REELDECK_WORKER_UNREADABLE = 1,
    REELDECK_WORKER_TOO_LARGE = 2,
    REELDECK_WORKER_ERROR = 5
};

typedef struct reeldeck_worker_header {
    uint32_t kind;   /* reeldeck_worker_kind */
    uint32_t length; /* bytes of body that follow, at most REELDECK_WORKER_MAX_BODY */
} reeldeck_worker_header;

typedef struct reeldeck_worker_hello {
    uint32_t protocol_version; /* REELDECK_WORKER_PROTOCOL_VERSION */
    uint32_t decoder;          /* reeldeck_worker_decoder */
    int32_t cores;             /* the cores the decoder counts, at least 1 */
    uint32_t reserved;
} reeldeck_worker_hello;

/* Followed by name_length bytes of UTF-8 (no terminator). On Linux the
 * video's descriptor rides on the message (SCM_RIGHTS); on Windows the
 * program has duplicated its handle into the worker and sends the value. */
typedef struct reeldeck_worker_grab {
    double second;      /* the frame at or after this time, as "ffmpeg -ss" */
    int32_t max_width;  /* the picture fits within max_width × max_height */
    int32_t max_height;
    uint64_t handle;    /* Windows: the video's handle in the worker; else 0 */
    uint32_t name_length;
    uint32_t flags;     /* reeldeck_worker_grab_flags */
} reeldeck_worker_grab;

enum reeldeck_worker_grab_flags {
    /* This grab will not decode in the buffers the last one left: they go
     * back before its COST, since the program gives back their booking then. */
    REELDECK_WORKER_GRAB_FRESH = 1u
};

typedef struct reeldeck_worker_cost {
    int64_t bytes;   /* the grab's peak, by the decoder's estimate */
    int32_t threads; /* decoder threads it will use */
    uint32_t reserved;
} reeldeck_worker_cost;

/* Followed, for OK, by height × bytes_per_line bytes of RGB888 rows. */
typedef struct reeldeck_worker_result {
    int32_t status; /* reeldeck_worker_status */
    int32_t width;
    int32_t height;
    int32_t bytes_per_line; /* at least 3 × width */
} reeldeck_worker_result;
