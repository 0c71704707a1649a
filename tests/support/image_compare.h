// How far two images are apart, for tests and benchmarks. Any thread.
#pragma once

#include <QImage>

class ImageCompare
{
public:
    // Peak signal-to-noise ratio over the RGB channels, in dB: infinite for
    // identical pixels, 0 when the sizes differ or an image is null.
    static double psnr(const QImage &a, const QImage &b);

    // Mean absolute difference per channel (0 to 255), b brought to a's size
    // first with smooth scaling; 255 when an image is null.
    static double mean_difference(const QImage &a, const QImage &b);

    // Pixels whose colour differs; more than either image has when the
    // sizes differ.
    static qint64 differing_pixels(const QImage &a, const QImage &b);
};
