#include "video_list_model.h"

#include "listing_completer.h"
#include "thumb_provider.h"

#include <QDir>
#include <QIcon>

namespace {

// From the last dot of the last component on; none when that dot opens the
// name (".mp4") or ends it ("clip."). The model reports paths with "/".
QString suffix_of(const QString &path)
{
    const QStringView name = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return QString();
    return name.mid(dot).toString();
}

} // namespace

VideoListModel::VideoListModel(ThumbProvider *thumb_provider, QObject *parent)
    : QFileSystemModel(parent), thumb_provider(thumb_provider), icon_provider(SuffixIconProvider::Listing::Files)
{
    // No Hidden flag, so hidden files stay out of the grid.
    setFilter(QDir::Files | QDir::NoDotAndDotDot);
    setReadOnly(true);
    setIconProvider(&icon_provider);
    new ListingCompleter(this);
}

QVariant VideoListModel::data(const QModelIndex &index, int role) const
{
    if (role == Qt::DecorationRole) {
        const QString video_path = filePath(index);
        if (SUPPORT_EXTS.contains(suffix_of(video_path).toLower())) {
            const ThumbProvider::Answer answer = thumb_provider->get(video_path);
            if (answer.kind == ThumbProvider::Answer::Kind::Unreadable)
                return QVariant();
            if (answer.kind == ThumbProvider::Answer::Kind::Pixmap && !answer.pixmap.isNull())
                return QIcon(answer.pixmap);
        }
    }
    return QFileSystemModel::data(index, role);
}

QStringList VideoListModel::name_filters()
{
    QStringList filters;
    for (const char *suffix : VideoPath::VIDEO_SUFFIXES)
        filters.append(QLatin1Char('*') + QLatin1String(suffix));
    return filters;
}

Qt::DropActions VideoListModel::supportedDropActions() const
{
    return Qt::CopyAction;
}
