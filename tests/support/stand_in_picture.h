// The picture the stand-in libav modules give, for tests: a 2 × 1 frame of (10, 20, 30). Any thread, inside the worker; header-only.
#pragma once

#include "avgrab_api.h"

#include <cstddef>

// Fitted by the worker's allocator, so the worker's own bounds and its
// answer are what a test sees; the tests look for these three values.
inline int stand_in_picture(reeldeck_avgrab_allocator allocator, void *context)
{
    int width = 0, height = 0;
    ptrdiff_t bytes_per_line = 0;
    unsigned char *rows = allocator(context, 2, 1, &width, &height, &bytes_per_line);
    if (!rows)
        return REELDECK_AVGRAB_NO_BUFFER;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char *pixel = rows + y * bytes_per_line + x * 3;
            pixel[0] = 10;
            pixel[1] = 20;
            pixel[2] = 30;
        }
    }
    return REELDECK_AVGRAB_OK;
}
