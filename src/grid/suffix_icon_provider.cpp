/*
 * Fills two tables keyed by suffix during construction; after that a question about a file is a
 * lookup with the plain file answer as fallback, and a provider for folders answers without
 * looking at the entry.
 */
#include "suffix_icon_provider.h"

#include "video_path.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

namespace {

QString suffix_key(const QFileInfo &info)
{
    // Only the text after the last dot counts, lowered to match the tables' keys: "Clip.MP4" gives
    // ".mp4". A name without a suffix gives an empty key, which the tables do not hold, so the
    // caller's fallback applies.
    const QString suffix = info.suffix();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix.toLower();
}

} // namespace

SuffixIconProvider::SuffixIconProvider(Listing listing)
    : listing(listing),
      folder_icon(QFileIconProvider::icon(QAbstractFileIconProvider::Folder)),
      file_icon(QFileIconProvider::icon(QAbstractFileIconProvider::File)),
#ifdef Q_OS_WIN
      folder_type(QCoreApplication::translate("QAbstractFileIconProvider", "File Folder", "Match Windows Explorer")),
#else
      folder_type(QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms")),
#endif
      file_type(QCoreApplication::translate("QAbstractFileIconProvider", "File"))
{
    const QMimeDatabase mimes;
    for (const char *suffix : VideoPath::VIDEO_SUFFIXES) {
        const QString key = QString::fromLatin1(suffix);
        // By name alone: nothing on the disk is read.
        const QMimeType mime = mimes.mimeTypeForFile(QStringLiteral("video") + key, QMimeDatabase::MatchExtension);
        // An icon theme may lack the exact type, so the generic icon is tried next and the plain
        // file icon last.
        QIcon themed = QIcon::fromTheme(mime.iconName());
        if (themed.isNull())
            themed = QIcon::fromTheme(mime.genericIconName());
        icons.insert(key, themed.isNull() ? file_icon : themed);
        types.insert(key, mime.comment().isEmpty() ? mime.name() : mime.comment());
    }
}

QIcon SuffixIconProvider::icon(const QFileInfo &info) const
{
    if (listing == Listing::Folders)
        return folder_icon;
    return icons.value(suffix_key(info), file_icon);
}

QString SuffixIconProvider::type(const QFileInfo &info) const
{
    if (listing == Listing::Folders)
        return folder_type;
    return types.value(suffix_key(info), file_type);
}
