#include "thumb_image.h"

#include "file_ops.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>

QImage ThumbImage::load(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

namespace {

// Whether Qt 6 fits an RGB888 image of size from into to with its smooth
// scaler: for a reduction to less than half in either direction, or for an
// image of a megapixel or more. Smaller changes of smaller images it paints
// with bilinear filtering instead, which gives other pixels.
bool smooth_scaler_fits(QSize from, QSize to)
{
    return to.width() * 2 < from.width() || to.height() * 2 < from.height()
           || qint64(from.width()) * from.height() >= (qint64(1) << 20);
}

} // namespace

QImage ThumbImage::scaled_thumbnail(const QImage &image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return QImage();
    const QSize fitted = fitted_size(image.size(), size);
    // The smooth scaler works on 32-bit pixels: given an RGB888 frame (what
    // OpenCV grabs), Qt converts it on the way in and converts the result
    // back on the way out. Converting first gives the same pixels without the
    // way back, and a thumbnail that becomes a pixmap without another
    // conversion.
    if (image.format() == QImage::Format_RGB888 && fitted != image.size() && smooth_scaler_fits(image.size(), fitted))
        return image.convertToFormat(QImage::Format_RGB32).scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QSize ThumbImage::fitted_size(QSize frame, QSize size)
{
    if (frame.isEmpty() || size.isEmpty())
        return QSize();
    return frame.scaled(size, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QSize ThumbImage::reduced_decode_size(QSize full, QSize size)
{
    if (full.isEmpty() || size.isEmpty())
        return full;
    const QSize fitted = full.scaled(size, Qt::KeepAspectRatio);
    const qint64 need_width = qint64(std::max(1, fitted.width())) * DECODE_MARGIN;
    const qint64 need_height = qint64(std::max(1, fitted.height())) * DECODE_MARGIN;
    // An eighth, a quarter or a half: libjpeg's quick reductions. Only one
    // that divides both sides exactly: for any other size Qt's JPEG reader
    // would decode larger and resample once more on its own.
    for (const int eighths : {1, 2, 4}) {
        const qint64 width = qint64(full.width()) * eighths;
        const qint64 height = qint64(full.height()) * eighths;
        if (width % 8 != 0 || height % 8 != 0)
            continue;
        if (width / 8 >= need_width && height / 8 >= need_height)
            return QSize(int(width / 8), int(height / 8));
    }
    return full;
}

QImage ThumbImage::load_thumbnail(const QString &path, QSize size)
{
    QFile file;
    if (FileOps::open_regular(path, file) != FileOps::Opened::Regular)
        return QImage();
    return load_thumbnail(file, size);
}

QImage ThumbImage::load_thumbnail(QIODevice &device, QSize size)
{
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    // Only JPEG reduces while it decodes; other readers that take a scaled
    // size decode whole and resample, and the fit below would resample again.
    if (!size.isEmpty() && reader.format() == "jpeg") {
        const QSize full = reader.size();
        const QSize reduced = reduced_decode_size(full, size);
        if (reduced.isValid() && reduced != full)
            reader.setScaledSize(reduced);
    }
    return scaled_thumbnail(reader.read(), size);
}

QImage ThumbImage::for_display(const QImage &image, QImage::Format opaque_format)
{
    if (image.isNull())
        return image;
    // On a 32-bit display Qt paints with premultiplied alpha; on others it
    // converts images with alpha itself, so those are left as they are.
    QImage::Format wanted = opaque_format;
    if (image.hasAlphaChannel())
        wanted = opaque_format == QImage::Format_RGB32 ? QImage::Format_ARGB32_Premultiplied : image.format();
    return image.format() == wanted ? image : image.convertToFormat(wanted);
}
