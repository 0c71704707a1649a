#include "grid/video_list_model.h"

#include "thumbs/thumb_provider.h"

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
    : QFileSystemModel(parent), thumb_provider(thumb_provider)
{
    // No Hidden flag, so hidden files stay out of the grid.
    setFilter(QDir::Files | QDir::NoDotAndDotDot);
    setReadOnly(true);

    // To keep a new root path reachable, the base model shows each folder on
    // the way to it even though the filter hides folders, and goes on showing
    // it after the root has moved on: back in the parent folder, the subfolder
    // visited before would be listed in the grid. Queued, so the view has
    // taken its new root index before the folders are dropped.
    connect(this, &QFileSystemModel::rootPathChanged, this, &VideoListModel::drop_passed_folders,
            Qt::QueuedConnection);
}

void VideoListModel::drop_passed_folders()
{
    const QModelIndex root = index(rootPath());
    QSet<QModelIndex> kept{root};
    for (QModelIndex up = root.parent(); up.isValid(); up = up.parent())
        kept.insert(up);

    // Setting the name filters again forgets the folders passed, except those
    // leading to an index that is still held. Indexes held for items outside
    // the folder shown (a selection, a click or a hover left in the folder
    // before) are let go first; those items are no longer in view.
    emit layoutAboutToBeChanged();
    const QModelIndexList held = persistentIndexList();
    for (const QModelIndex &index : held) {
        if (!kept.contains(index.siblingAtColumn(0)) && index.parent() != root)
            changePersistentIndex(index, QModelIndex());
    }
    emit layoutChanged();
    setNameFilters(nameFilters());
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

Qt::DropActions VideoListModel::supportedDropActions() const
{
    return Qt::CopyAction;
}
