#include "cache_key.h"

#include "video_path.h"

#include <QCryptographicHash>

#include <cmath>
#include <limits>

QString CacheKey::time_text(qint64 mtime_sec, qint64 mtime_nsec)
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

QString CacheKey::key_text(const QString &video_path, const FileStamp &stamp, Platform platform)
{
    return VideoPath::native_form(video_path, platform) + QLatin1Char('|')
           + time_text(stamp.mtime_sec, stamp.mtime_nsec) + QLatin1Char('|') + QString::number(stamp.size);
}

QByteArray CacheKey::utf8_dropping_unpaired(const QString &text)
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

QString CacheKey::key_of_text(const QString &key_text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(utf8_dropping_unpaired(key_text), QCryptographicHash::Sha1).toHex());
}
