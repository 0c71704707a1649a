// File-type icons and type names for the grid and the folder tree, worked out without the disk. GUI thread only.
#pragma once

#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <QString>

// The file-system model asks for the icon and the type of every entry it
// lists, on the GUI thread, also when a file has changed or gone. Qt's own
// answer reads the entry's status (again and again for a file that has
// gone, whose failed status is not kept) and may read its first bytes to
// tell its MIME type, and the MIME database looks for changes to the user's
// own MIME folder now and then: on a network share or a network HOME each
// of these holds the window. Each model lists one kind of entry, folders
// (the tree) or files (the grid), so the answers are told by the kind and
// the name alone, worked out once when the provider is made: for the video
// suffixes from their MIME types, for anything else Qt's plain ones.
class SuffixIconProvider : public QFileIconProvider
{
public:
    enum class Listing { Folders, Files };

    explicit SuffixIconProvider(Listing listing);

    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo &info) const override;
    QString type(const QFileInfo &info) const override;

private:
    const Listing listing;
    QHash<QString, QIcon> icons;   // by lower-case suffix, dot included
    QHash<QString, QString> types; // the same
    QIcon folder_icon;
    QIcon file_icon;
    QString folder_type;
    QString file_type;
};
