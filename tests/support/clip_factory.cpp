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

QString ClipFactory::write_picture(const QString &path, QSize size, const QColor &color)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(color);
    if (!picture.save(path, "JPEG", 95))
        qFatal("cannot write picture %s", qPrintable(path));
    return path;
}
