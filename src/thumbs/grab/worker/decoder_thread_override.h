// Makes OpenCV's core count smaller on the calling thread while it opens a capture. Any thread, for its own calls.
#pragma once

// OpenCV before 4.7 gives every capture's FFmpeg decoder one thread per core,
// as sysconf(_SC_NPROCESSORS_ONLN) reports it during the open, and has no
// setting to change that. The worker therefore exports a sysconf of its own
// (beside its open()) that forwards every call to the C library, except
// _SC_NPROCESSORS_ONLN on a thread that holds one of these objects:
// CvWorkerDecoder holds one around the module's open, and only when the
// module runs on OpenCV before 4.7 (later ones take CAP_PROP_N_THREADS).
// Only Linux with glibc; elsewhere the object does nothing. This file and the
// export in worker/CMakeLists.txt can go once no supported system ships
// OpenCV older than 4.7 (Debian 12 ships 4.6).
class DecoderThreadOverride
{
public:
    // While the object lives, sysconf(_SC_NPROCESSORS_ONLN) on this thread
    // answers threads; 0 or less leaves the real answer.
    explicit DecoderThreadOverride(int threads);
    ~DecoderThreadOverride();
    DecoderThreadOverride(const DecoderThreadOverride &) = delete;
    DecoderThreadOverride &operator=(const DecoderThreadOverride &) = delete;

private:
    int previous;
};
