/* What the program and its frame-grabbing modules agree on, stated once: the containers read, the default decoding budget, the allocator's set-up. Plain C; any thread. */
#ifndef REELDECK_GRAB_DEFAULTS_H
#define REELDECK_GRAB_DEFAULTS_H

#if defined(__GLIBC__)
#include <malloc.h>
#endif

/* The demuxers of the program's containers (mov/mp4/m4v share one,
   Matroska/WebM, AVI), matched against a demuxer's list of names. A
   playlist, a concat list or an image renamed to a video's suffix is refused
   instead of followed. */
#define REELDECK_FORMAT_WHITELIST "mov,mp4,matroska,webm,avi"
/* Nothing but local files, should a demuxer ever want to open another. */
#define REELDECK_PROTOCOL_WHITELIST "file"

/* The bytes a module lets its decodes hold together on this many cores: the
   decodes' share of a peak of 200 MB + 55 MB per core, leaving 136 MB to the
   rest of the program (Qt, the libraries, the grid). Start-up may lower it
   to what the memory the process may use holds. */
static inline long long reeldeck_default_decode_budget(int cores)
{
    return (55LL * cores + 64) * 1024 * 1024;
}

/* glibc raises its mmap threshold to the largest block freed so far, so
   after the first frames every later frame buffer comes from the heap and
   stays there when freed: at 4K the resident size crept up over a folder
   despite malloc_trim (docs/benchmarks.md). A fixed 1 MB threshold maps every
   frame and unmaps it when freed. Once per process, before the first decode. */
static inline void reeldeck_map_frame_buffers(void)
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

#endif
