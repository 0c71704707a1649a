// Tiny real video files made with the ffmpeg command at test time. Main thread only.
#pragma once

#include <QColor>
#include <QSize>
#include <QString>
#include <QStringList>

class ClipFactory
{
public:
    // A test-pattern clip of the given length and frame size; the container
    // follows the file's suffix. Extra ffmpeg output options may be given.
    // Fails the process (qFatal) when ffmpeg cannot make it.
    static QString make(const QString &path, double seconds = 5.0, QSize size = QSize(320, 180),
                        const QStringList &extra_output_options = {});

    // An audio-only file (no video stream).
    static QString make_audio_only(const QString &path, double seconds = 3.0);

    // A file with exactly these bytes.
    static QString write_bytes(const QString &path, const QByteArray &bytes);

    // A JPEG of one colour, as a cache entry or a grabbed frame holds it.
    static QString write_picture(const QString &path, QSize size, const QColor &color);
};
