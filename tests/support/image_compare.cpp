/*
 * Compares two images pixel by pixel after converting both to 32-bit RGB, so their original
 * formats do not matter and a scan line can be read as QRgb values. Each method sums over the rows
 * and settles null images or unequal sizes in its own way: psnr and differing_pixels return a
 * fixed kind of answer, while mean_difference rescales the second image.
 */
#include "image_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

double ImageCompare::psnr(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    // A null y is caught by the size test, since its size is 0×0 and x is not null here.
    if (x.isNull() || x.size() != y.size())
        return 0.0;
    double squares = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const QRgb *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int dr = qRed(p[col]) - qRed(q[col]);
            const int dg = qGreen(p[col]) - qGreen(q[col]);
            const int db = qBlue(p[col]) - qBlue(q[col]);
            squares += dr * dr + dg * dg + db * db;
        }
    }
    // The 3.0 makes the product a double, so large images do not overflow an int.
    const double mse = squares / (3.0 * x.width() * x.height());
    // An error of 1 in every channel gives an mse of 1 and about 48.13 dB. Equal images would
    // divide by zero, hence the separate case.
    return mse == 0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 / mse);
}

qint64 ImageCompare::differing_pixels(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    // The rectangle covering both sizes, plus one: 4×2 against 2×3 gives 4 * 3 + 1 = 13.
    if (x.size() != y.size())
        return qint64(std::max(x.width(), y.width())) * std::max(x.height(), y.height()) + 1;
    qint64 count = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const QRgb *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            count += (p[col] & 0xffffff) != (q[col] & 0xffffff);
    }
    return count;
}

double ImageCompare::mean_difference(const QImage &a, const QImage &b)
{
    if (a.isNull() || b.isNull())
        return 255.0;
    // Scaling ignores the aspect ratio so that both images have the same rows and columns. Only b
    // is resampled, so swapping the arguments can change the result.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32)
                         .scaled(x.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double total = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const QRgb *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            total += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col]))
                     + std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    // Pure red against black gives 255 / 3 = 85.
    return total / (3.0 * x.width() * x.height());
}
