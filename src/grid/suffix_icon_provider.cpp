#include "suffix_icon_provider.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

namespace {

// The MIME type that the name's suffix gives; nothing on the disk is read.
QMimeType type_by_name(const QFileInfo &info)
{
    return QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
}

} // namespace

// The model hands over the entry's status as its own thread read it, so
// whether it is a folder is known without a call to the file system.
QIcon SuffixIconProvider::icon(const QFileInfo &info) const
{
    if (info.isDir())
        return icon(QAbstractFileIconProvider::Folder);
    const QString suffix = info.suffix();
    auto found = icons.constFind(suffix);
    if (found == icons.constEnd()) {
        const QMimeType mime = type_by_name(info);
        QIcon themed = QIcon::fromTheme(mime.iconName());
        if (themed.isNull())
            themed = QIcon::fromTheme(mime.genericIconName());
        found = icons.insert(suffix, themed.isNull() ? icon(QAbstractFileIconProvider::File) : themed);
    }
    return *found;
}

QString SuffixIconProvider::type(const QFileInfo &info) const
{
    if (!info.isFile())
        return QFileIconProvider::type(info); // a folder or a special file: told by its status alone
    const QString suffix = info.suffix();
    auto found = types.constFind(suffix);
    if (found == types.constEnd()) {
        const QMimeType mime = type_by_name(info);
        found = types.insert(suffix, mime.comment().isEmpty() ? mime.name() : mime.comment());
    }
    return *found;
}
