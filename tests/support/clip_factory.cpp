#include "clip_factory.h"

#include <QFile>
#include <QImage>
#include <QProcess>

namespace {

void run_ffmpeg(const QStringList &arguments, const QString &target)
{
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"),
                                                       QStringLiteral("error"), QStringLiteral("-y")}
                                               + arguments);
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        qFatal("ffmpeg could not make the fixture %s: %s", qPrintable(target), ffmpeg.readAll().constData());
}

// The file: prefix keeps a name that begins with "-" from being read as an option.
QString output_name(const QString &path)
{
    return QStringLiteral("file:") + path;
}

} // namespace

QString ClipFactory::make(const QString &path, double seconds, QSize size, const QStringList &extra_output_options)
{
    // The pattern cannot be drawn narrower or lower than 2 pixels, so a
    // 1-pixel clip is drawn at 2 and scaled down.
    const QSize drawn = size.expandedTo(QSize(2, 2));
    QString source = QStringLiteral("testsrc2=size=%1x%2:rate=25:duration=%3")
                         .arg(drawn.width())
                         .arg(drawn.height())
                         .arg(seconds);
    if (drawn != size)
        source += QStringLiteral(",scale=%1:%2").arg(size.width()).arg(size.height());
    // 4:2:0 needs even dimensions; odd test sizes (1×1) keep full chroma.
    const bool even = size.width() % 2 == 0 && size.height() % 2 == 0;
    run_ffmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                           QStringLiteral("-pix_fmt"), even ? QStringLiteral("yuv420p") : QStringLiteral("yuv444p")}
                   + extra_output_options + QStringList{output_name(path)},
               path);
    return path;
}

QString ClipFactory::make_changing(const QString &path, double seconds, QSize size, int rate,
                                  const QStringList &extra_output_options)
{
    const QString source = QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4,hue=H=n*2.4:s=1.5")
                               .arg(size.width())
                               .arg(size.height())
                               .arg(rate)
                               .arg(seconds);
    run_ffmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                           QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}
                   + extra_output_options + QStringList{output_name(path)},
               path);
    return path;
}

QString ClipFactory::rotated_copy(const QString &from, const QString &path, int degrees)
{
    // ffmpeg 6 and later take the matrix as an input option; ffmpeg 5 makes
    // it from a copied stream's "rotate" tag instead (the same angle).
    QProcess probe;
    probe.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-h"),
                                           QStringLiteral("long")});
    probe.waitForFinished(30000);
    const bool has_option = probe.readAllStandardOutput().contains("-display_rotation");
    if (has_option)
        run_ffmpeg({QStringLiteral("-display_rotation:v:0"), QString::number(degrees), QStringLiteral("-i"),
                    output_name(from), QStringLiteral("-c"), QStringLiteral("copy"), output_name(path)},
                   path);
    else
        run_ffmpeg({QStringLiteral("-i"), output_name(from), QStringLiteral("-c"), QStringLiteral("copy"),
                    QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=%1").arg(degrees),
                    output_name(path)},
                   path);
    return path;
}

QImage ClipFactory::ffmpeg_frame(const QString &clip, const QStringList &input_options,
                                 const QStringList &output_options)
{
    static int made = 0;
    const QString png = clip + QStringLiteral(".frame%1.png").arg(++made);
    run_ffmpeg(input_options + QStringList{QStringLiteral("-i"), output_name(clip)} + output_options
                   + QStringList{QStringLiteral("-update"), QStringLiteral("1"), output_name(png)},
               png);
    QImage frame(png);
    QFile::remove(png);
    if (frame.isNull())
        qFatal("ffmpeg wrote no frame of %s", qPrintable(clip));
    return frame;
}

void ClipFactory::run(const QStringList &arguments, const QString &target)
{
    run_ffmpeg(arguments, target);
}

QString ClipFactory::make_audio_only(const QString &path, double seconds)
{
    run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), output_name(path)},
               path);
    return path;
}

QString ClipFactory::write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write fixture %s", qPrintable(path));
    return path;
}

void ClipFactory::touch(const QString &path)
{
    write_bytes(path, QByteArray());
}

QString ClipFactory::write_picture(const QString &path, QSize size, const QColor &color)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(color);
    if (!picture.save(path, "JPEG", 95))
        qFatal("cannot write picture %s", qPrintable(path));
    return path;
}
