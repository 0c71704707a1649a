#include "thumbs/thumb_cache.h"

#include "app/globals.h"
#include "app/video_path.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <cerrno>
#include <cstdio>
#endif

QString ThumbCache::time_text(qint64 mtime_sec, qint64 mtime_nsec)
{
    // volatile keeps the product a rounded double of its own: a fused
    // multiply-add would round once and could land on the other side of a
    // whole second from what every other build of the cache computes.
    volatile double fraction = double(mtime_nsec) * 1e-9;
    const double seconds = std::trunc(double(mtime_sec) + fraction);
    qint64 whole;
    if (seconds >= 9223372036854775808.0)
        whole = std::numeric_limits<qint64>::max();
    else if (seconds < -9223372036854775808.0)
        whole = std::numeric_limits<qint64>::min();
    else
        whole = qint64(seconds);
    return QString::number(whole);
}

QString ThumbCache::key_text(const QString &video_path, const FileStamp &stamp, Platform platform)
{
    return VideoPath::native_form(video_path, platform) + QLatin1Char('|')
           + time_text(stamp.mtime_sec, stamp.mtime_nsec) + QLatin1Char('|') + QString::number(stamp.size);
}

QByteArray ThumbCache::utf8_dropping_unpaired(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() * 3);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t code = text.at(i).unicode();
        if (QChar::isHighSurrogate(code)) {
            if (i + 1 < n && text.at(i + 1).isLowSurrogate()) {
                code = QChar::surrogateToUcs4(char16_t(code), text.at(i + 1).unicode());
                ++i;
            } else {
                continue;
            }
        } else if (QChar::isLowSurrogate(code)) {
            continue;
        }
        if (code < 0x80) {
            out.append(char(code));
        } else if (code < 0x800) {
            out.append(char(0xc0 | (code >> 6)));
            out.append(char(0x80 | (code & 0x3f)));
        } else if (code < 0x10000) {
            out.append(char(0xe0 | (code >> 12)));
            out.append(char(0x80 | ((code >> 6) & 0x3f)));
            out.append(char(0x80 | (code & 0x3f)));
        } else {
            out.append(char(0xf0 | (code >> 18)));
            out.append(char(0x80 | ((code >> 12) & 0x3f)));
            out.append(char(0x80 | ((code >> 6) & 0x3f)));
            out.append(char(0x80 | (code & 0x3f)));
        }
    }
    return out;
}

QString ThumbCache::key_of_text(const QString &key_text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(utf8_dropping_unpaired(key_text), QCryptographicHash::Sha1).toHex());
}

std::optional<QString> ThumbCache::key_for(const QString &video_path, QString *error)
{
    const std::optional<FileStamp> stamp = FileStatus::read(video_path, error);
    if (!stamp)
        return std::nullopt;
    return key_of_text(key_text(video_path, *stamp));
}

std::optional<QString> ThumbCache::entry_path_for(const QString &video_path, QString *error)
{
    const std::optional<QString> key = key_for(video_path, error);
    if (!key)
        return std::nullopt;
    return QDir(CACHE_DIR).filePath(*key + QStringLiteral(".jpg"));
}

ThumbCache::Lookup ThumbCache::look_up(const QString &video_path)
{
    Lookup result;
    const std::optional<QString> entry = entry_path_for(video_path);
    // The state is still its default, Unreadable, and the path empty.
    if (!entry)
        return result;
    result.entry_path = *entry;
    switch (FileStatus::probe(*entry)) {
    case PathState::Absent:
        result.state = Lookup::State::Absent;
        break;
    case PathState::Present:
        result.state = Lookup::State::Present;
        break;
    case PathState::Error:
        result.state = Lookup::State::TestFailed;
        break;
    }
    return result;
}

qint64 ThumbCache::next_unique_stamp(std::atomic<qint64> &last, qint64 now_ns)
{
    qint64 previous = last.load(std::memory_order_relaxed);
    for (;;) {
        // With 100 handed out last, a clock at 250 gives 250, while one at 100 or 90 gives 101.
        const qint64 next = now_ns > previous ? now_ns : previous + 1;
        // On failure previous is reloaded with the current value, so the next round starts from
        // the stamp another thread has just taken. Relaxed order is enough: only the number itself
        // is shared.
        if (last.compare_exchange_weak(previous, next, std::memory_order_relaxed))
            return next;
    }
}

qint64 ThumbCache::clock_ns()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

QString ThumbCache::new_temp_path()
{
    // A coarse clock (Windows ticks in 100 ns or worse) would hand two tasks
    // starting together the same reading, and they would write one file.
    static std::atomic<qint64> last_stamp{0};
    const qint64 stamp = next_unique_stamp(last_stamp, clock_ns());
    return QDir(CACHE_DIR).filePath(QStringLiteral("tmp_%1.jpg").arg(stamp));
}

QImage ThumbCache::load(const QString &path)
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

QImage ThumbCache::scaled_thumbnail(const QImage &image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return QImage();
    QSize fitted = image.size().scaled(size, Qt::KeepAspectRatio);
    fitted = fitted.expandedTo(QSize(1, 1));
    // The smooth scaler works on 32-bit pixels: given an RGB888 frame (what
    // OpenCV grabs), Qt converts it on the way in and converts the result
    // back on the way out. Converting first gives the same pixels without the
    // way back, and a thumbnail that becomes a pixmap without another
    // conversion.
    if (image.format() == QImage::Format_RGB888 && fitted != image.size() && smooth_scaler_fits(image.size(), fitted))
        return image.convertToFormat(QImage::Format_RGB32).scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QSize ThumbCache::reduced_decode_size(QSize full, QSize size)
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

QImage ThumbCache::load_thumbnail(const QString &path, QSize size)
{
    QImageReader reader(path);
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

bool ThumbCache::replace_file(const QString &from, const QString &to, QString *error)
{
#ifdef Q_OS_WIN
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    if (error)
        *error = QStringLiteral("MoveFileExW failed with error %1").arg(GetLastError());
    return false;
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}
