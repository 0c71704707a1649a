// Decodes cache entries and fits images to the thumbnail size. Pure functions on QImage: any thread.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

class QIODevice;

class ThumbImage
{
public:
    // Loads an image file (the format recognised from its content); a null
    // image when it does not decode.
    static QImage load(const QString &path);

    // Fits the image within size, up or down, keeping its aspect ratio, with
    // smooth filtering.
    static QImage scaled_thumbnail(const QImage &image, QSize size);

    // The size scaled_thumbnail gives an image of size frame: at least one
    // pixel on each side; empty when frame or size is.
    static QSize fitted_size(QSize frame, QSize size);

    // Reads an entry as scaled_thumbnail(load(path), size) does, but decodes
    // a JPEG much larger than the thumbnail (the ffmpeg writer's full frames)
    // at a reduced size first, which libjpeg does at a fraction of the cost,
    // and then fits that smoothly. A null image when it does not decode, and
    // when path is not a regular file: a FIFO or a device is never waited on.
    static QImage load_thumbnail(const QString &path, QSize size);
    // The same from an open device.
    static QImage load_thumbnail(QIODevice &device, QSize size);

    // The size to decode an image of full size at for a thumbnail fitted
    // within size: the smallest of an eighth, a quarter and a half of each
    // side that divides both sides exactly and still covers the fitted
    // thumbnail DECODE_MARGIN times in both directions; full itself when
    // there is none.
    static QSize reduced_decode_size(QSize full, QSize size);
    static constexpr int DECODE_MARGIN = 1;

    // The image in the format that QPixmap::fromImage keeps as it is, given
    // the display's opaque format (what a new pixmap holds): opaque images in
    // that format, images with an alpha channel premultiplied. The pixels
    // look the same; a null image stays null.
    static QImage for_display(const QImage &image, QImage::Format opaque_format);
};
