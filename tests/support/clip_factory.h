// Tiny real video files made with the ffmpeg command at test time. Main thread only.
#pragma once

#include <QColor>
#include <QImage>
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

    // A clip whose every frame differs clearly from the frames next to it
    // (the test pattern with its hues turned further at each frame), so that
    // a neighbouring frame taken for the right one shows. The container
    // follows the suffix; extra ffmpeg output options may be given.
    static QString make_changing(const QString &path, double seconds, QSize size = QSize(320, 180), int rate = 25,
                                 const QStringList &extra_output_options = {});

    // A copy of the clip at from, streams copied, whose display matrix turns
    // it counterclockwise by degrees (a multiple of 90), as a phone tags
    // the videos it records on its side.
    static QString rotated_copy(const QString &from, const QString &path, int degrees);

    // The frame the ffmpeg command writes for these options around
    // "-i clip", as a PNG image (lossless), e.g. {"-ss", "3.0"} before and
    // {"-frames:v", "1"} after. Fails the process when there is none.
    static QImage ffmpeg_frame(const QString &clip, const QStringList &input_options,
                               const QStringList &output_options);

    // Runs ffmpeg with these arguments after "-nostdin -v error -y", for
    // fixtures the other functions do not make; fails the process when it
    // fails. Name outputs with a "file:" prefix.
    static void run(const QStringList &arguments, const QString &target);

    // An audio-only file (no video stream).
    static QString make_audio_only(const QString &path, double seconds = 3.0);

    // A file with exactly these bytes.
    static QString write_bytes(const QString &path, const QByteArray &bytes);
    // An empty file at path, made anew.
    static void touch(const QString &path);

    // A JPEG of one colour, as a cache entry or a grabbed frame holds it.
    static QString write_picture(const QString &path, QSize size, const QColor &color);
};
