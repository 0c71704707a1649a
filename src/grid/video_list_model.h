// The video files of one folder, for the grid. GUI thread only.
#pragma once

#include "suffix_icon_provider.h"
#include "video_path.h"

#include <QFileSystemModel>
#include <QSet>
#include <QString>
#include <QStringList>

class ThumbProvider;

// A file-system model that lists files only, never writes to the disk, and
// accepts no drop that would copy, move or link into the folder. The main
// window adds the video name filters.
class VideoListModel : public QFileSystemModel
{
    Q_OBJECT

public:
    // The provider is not owned; it must outlive the model.
    explicit VideoListModel(ThumbProvider *thumb_provider, QObject *parent = nullptr);

    // Lower-case suffixes of the files that get thumbnails.
    static inline const QSet<QString> SUPPORT_EXTS = [] {
        QSet<QString> suffixes;
        for (const char *suffix : VideoPath::VIDEO_SUFFIXES)
            suffixes.insert(QLatin1String(suffix));
        return suffixes;
    }();

    // "*.mp4", "*.mov", ...: the listing's name filters, one per video suffix.
    static QStringList name_filters();

    // Item icons of videos are their thumbnails once the provider has one.
    // No decoration at all when the video's status cannot be read, so a
    // vanished file shows no stale icon and is asked for again next time.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Copy only; drags out of the grid follow this and offer copying alone.
    Qt::DropActions supportedDropActions() const override;

private:
    ThumbProvider *thumb_provider;
    SuffixIconProvider icon_provider;
};
