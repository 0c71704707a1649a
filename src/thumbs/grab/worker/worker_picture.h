// The picture a worker sends back, and the size it is scaled to: plain values, the worker's main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Tightly packed RGB888 rows. The buffer keeps its capacity from one grab
// to the next, so a worker that serves a folder allocates it once.
struct WorkerPicture
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rows;

    int bytes_per_line() const { return width * 3; }

    // Makes room for a frame_width × frame_height frame fitted within
    // max_width × max_height, as a module's allocator answers: the first
    // byte of the rows and their size, or null when there is nothing to fit
    // or no memory for it.
    unsigned char *fitted_rows(int frame_width, int frame_height, int max_width, int max_height, int *fitted_width,
                               int *fitted_height, ptrdiff_t *line_bytes) noexcept
    {
        fit(frame_width, frame_height, max_width, max_height, fitted_width, fitted_height);
        if (*fitted_width <= 0 || *fitted_height <= 0)
            return nullptr;
        try {
            width = *fitted_width;
            height = *fitted_height;
            rows.resize(size_t(bytes_per_line()) * size_t(height));
        } catch (...) {
            return nullptr;
        }
        *line_bytes = bytes_per_line();
        return rows.data();
    }

    // The size a frame_width × frame_height frame takes within
    // max_width × max_height, keeping its aspect ratio, by the same integer
    // rule as the program's own scaling (Qt's KeepAspectRatio), at least 1 × 1.
    // 0 × 0 when either size is empty.
    static void fit(int frame_width, int frame_height, int max_width, int max_height, int *width, int *height)
    {
        *width = 0;
        *height = 0;
        if (frame_width <= 0 || frame_height <= 0 || max_width <= 0 || max_height <= 0)
            return;
        const int64_t by_height = int64_t(max_height) * frame_width / frame_height;
        if (by_height <= max_width) {
            *width = int(by_height);
            *height = max_height;
        } else {
            *width = max_width;
            *height = int(int64_t(max_width) * frame_height / frame_width);
        }
        if (*width < 1)
            *width = 1;
        if (*height < 1)
            *height = 1;
    }
};
