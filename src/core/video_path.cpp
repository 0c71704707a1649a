/*
 * Rewrites a path as text alone, without asking the disk: a prefix is set aside, and the rest is
 * split, filtered and joined again. Comparison and hash key both start from that form, so
 * spellings it evens out count as one path.
 */
#include "video_path.h"

#include <QStringList>

QString VideoPath::native_form(const QString &path, Platform platform)
{
    // Returned as it is, so that an empty path does not become "." below and at(0) has a character
    // to read.
    if (path.isEmpty())
        return path;

    const bool windows = platform == Platform::Windows;
    const QChar sep = windows ? QLatin1Char('\\') : QLatin1Char('/');
    QString text = path;
    if (windows)
        text.replace(QLatin1Char('/'), sep);

    // The part before the first component that must survive collapsing: a
    // root separator, a drive ("C:", "C:\") or, on Windows, the "\\" that
    // opens a network or device path.
    qsizetype start = 0;
    QString prefix;
    if (windows && text.startsWith(QLatin1String("\\\\"))) {
        prefix = QStringLiteral("\\\\");
        start = 2;
    } else if (windows && text.size() >= 2 && text.at(1) == QLatin1Char(':') && text.at(0).isLetter()) {
        prefix = text.left(2);
        start = 2;
        // "C:\a" starts at the drive's root and "C:a" at the drive's current folder, so the
        // separator is kept only where it was given.
        if (text.size() > 2 && text.at(2) == sep) {
            prefix += sep;
            start = 3;
        }
    } else if (text.at(0) == sep) {
        prefix = sep;
        start = 1;
    }

    QStringList kept;
    const QStringList parts = text.mid(start).split(sep);
    for (const QString &part : parts) {
        // "/a//./b/" leaves "a", "", ".", "b" and "" after its root; "a" and "b" stay, giving
        // "/a/b".
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        kept.append(part);
    }

    const QString result = prefix + kept.join(sep);
    return result.isEmpty() ? QStringLiteral(".") : result;
}

bool VideoPath::same(const QString &a, const QString &b, Platform platform)
{
    const Qt::CaseSensitivity cs = platform == Platform::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    return native_form(a, platform).compare(native_form(b, platform), cs) == 0;
}

QString VideoPath::identity(const QString &path, Platform platform)
{
    const QString native = native_form(path, platform);
    return platform == Platform::Windows ? native.toCaseFolded() : native;
}
