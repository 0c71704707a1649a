#include "clip_factory.h"

#include <QFile>
#include <QImage>
#include <QProcess>

#ifdef Q_OS_WIN
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QThread>

#include <windows.h>
#endif

namespace {

// What one ffmpeg run gave: its exit code (-1: it did not run to its end)
// and its output, both channels.
struct FfmpegRun
{
    int exit_code = -1;
    QByteArray output;
};

#ifdef Q_OS_WIN
// Under Wine the suites may borrow the host's own ffmpeg, named by
// REELDECK_HOST_FFMPEG (Windows itself uses the ffmpeg.exe on PATH). Wine
// starts a Unix program through CreateProcess but gives no handle to wait
// on, so the host's shell runs it and leaves its exit code in a file beside
// its output; Wine's kernel32 gives the Unix form of every file name.
using UnixFileName = char *(CDECL *)(LPCWSTR);

UnixFileName wine_unix_file_name()
{
    return reinterpret_cast<UnixFileName>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

QString host_ffmpeg()
{
    const QString host = qEnvironmentVariable("REELDECK_HOST_FFMPEG");
    return wine_unix_file_name() ? host : QString();
}

QString unix_name(const QString &windows_name)
{
    char *name = wine_unix_file_name()(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(windows_name).utf16()));
    if (!name)
        return {};
    const QString unix = QString::fromUtf8(name);
    HeapFree(GetProcessHeap(), 0, name); // Wine allocates it on the process heap
    return unix;
}

// For the shell: one word, whatever it holds.
QString quoted(const QString &word)
{
    QString inner = word;
    return QLatin1Char('\'') + inner.replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
}

FfmpegRun run_on_host(const QString &ffmpeg, const QStringList &arguments)
{
    static int runs = 0;
    const QString base = QDir::temp().filePath(
        QStringLiteral("host-ffmpeg-%1-%2").arg(QCoreApplication::applicationPid()).arg(++runs));
    const QString log = base + QStringLiteral(".log");
    const QString status = base + QStringLiteral(".status");
    static const QRegularExpression file_name(QStringLiteral("^(file:)?([A-Za-z]:[\\\\/].*)$"));
    QStringList words{quoted(ffmpeg)};
    for (const QString &argument : arguments) {
        const QRegularExpressionMatch match = file_name.match(argument);
        const QString unix = match.hasMatch() ? unix_name(match.captured(2)) : QString();
        words.append(quoted(unix.isEmpty() ? argument : match.captured(1) + unix));
    }
    const QString script = QStringLiteral("%1 </dev/null >%2 2>&1; echo $? >%3.part && mv %3.part %3")
                               .arg(words.join(QLatin1Char(' ')), quoted(unix_name(log)), quoted(unix_name(status)));
    QProcess shell;
    shell.setProgram(QStringLiteral("Z:\\bin\\sh"));
    shell.setArguments({QStringLiteral("-c"), script});
    // No .exe for CreateProcess to find: the program is named to it outright.
    shell.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *created) {
        created->applicationName = L"Z:\\bin\\sh";
    });
    FfmpegRun run;
    if (!shell.startDetached())
        return run;
    QDeadlineTimer deadline(120000);
    while (!QFile::exists(status) && !deadline.hasExpired())
        QThread::msleep(20);
    QFile code(status);
    QFile output(log);
    if (code.open(QIODevice::ReadOnly))
        run.exit_code = code.readAll().trimmed().toInt();
    if (output.open(QIODevice::ReadOnly))
        run.output = output.readAll();
    code.close();
    output.close();
    QFile::remove(status);
    QFile::remove(log);
    return run;
}
#endif

FfmpegRun run_ffmpeg_command(const QStringList &arguments)
{
#ifdef Q_OS_WIN
    if (const QString host = host_ffmpeg(); !host.isEmpty())
        return run_on_host(host, arguments);
#endif
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    FfmpegRun run;
    if (ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit)
        run.exit_code = ffmpeg.exitCode();
    run.output = ffmpeg.readAll();
    return run;
}

void run_ffmpeg(const QStringList &arguments, const QString &target)
{
    const FfmpegRun run = run_ffmpeg_command(
        QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")}
        + arguments);
    if (run.exit_code != 0)
        qFatal("ffmpeg could not make the fixture %s: %s", qPrintable(target), run.output.constData());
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
    // At 1×1 and 5 seconds this becomes "testsrc2=size=2x2:rate=25:duration=5,scale=1:1", which is
    // 125 frames.
    QString source = QStringLiteral("testsrc2=size=%1x%2:rate=25:duration=%3")
                         .arg(drawn.width())
                         .arg(drawn.height())
                         .arg(seconds);
    if (drawn != size)
        source += QStringLiteral(",scale=%1:%2").arg(size.width()).arg(size.height());
    // 4:2:0 needs even dimensions; odd test sizes (1×1) keep full chroma.
    const bool even = size.width() % 2 == 0 && size.height() % 2 == 0;
    // ffmpeg applies options to the next file named, so the extra ones must stand after the input
    // and before the output.
    run_ffmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                           QStringLiteral("-pix_fmt"), even ? QStringLiteral("yuv420p") : QStringLiteral("yuv444p")}
                   + extra_output_options + QStringList{output_name(path)},
               path);
    return path;
}

QString ClipFactory::make_changing(const QString &path, double seconds, QSize size, int rate,
                                  const QStringList &extra_output_options)
{
    // H is in radians: each frame turns the hue 2.4 further, about 137.5 degrees, so neighbours
    // end up far apart on the colour wheel. s=1.5 raises the saturation, which makes the turn
    // easier to see.
    const QString source = QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4,hue=H=n*2.4:s=1.5")
                               .arg(size.width())
                               .arg(size.height())
                               .arg(rate)
                               .arg(seconds);
    // The pixel format is fixed to 4:2:0 here, so size must be even both ways, unlike in make().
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
    const bool has_option = run_ffmpeg_command({QStringLiteral("-hide_banner"), QStringLiteral("-h"),
                                                QStringLiteral("long")})
                                .output.contains("-display_rotation");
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
    // The counter gives each call in this process its own file name, so repeated grabs from one
    // clip do not collide.
    const QString png = clip + QStringLiteral(".frame%1.png").arg(++made);
    // -update 1 makes ffmpeg write to this one name instead of expecting a numbered pattern; if
    // the options let several frames through, the last one stays.
    run_ffmpeg(input_options + QStringList{QStringLiteral("-i"), output_name(clip)} + output_options
                   + QStringList{QStringLiteral("-update"), QStringLiteral("1"), output_name(png)},
               png);
    QImage frame(png);
    QFile::remove(png);
    // ffmpeg can exit with status 0 without writing a frame, for instance after a seek past the
    // end, so run_ffmpeg's check is not enough.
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
    // The format is named, so the path's suffix does not matter.
    if (!picture.save(path, "JPEG", 95))
        qFatal("cannot write picture %s", qPrintable(path));
    return path;
}
