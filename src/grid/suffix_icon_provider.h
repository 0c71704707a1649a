// File-type icons and type names for the grid and the folder tree, worked out once per suffix. GUI thread only.
#pragma once

#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <QString>

// Qt's own icons and type names, remembered by file suffix. The file-system
// model asks for both for every file of a folder it lists, on the GUI thread,
// and Qt's answer looks the file's type up in the MIME database each time
// (about 25 µs a file): with the grid's and the tree's models both listing
// it, a folder of 10,000 videos held the GUI thread for most of a second.
// Files of one suffix get the same answer here, the first file's: Qt decides
// a video's type by its suffix anyway, even for an empty file. Folders and
// files without a suffix still go to Qt every time.
class SuffixIconProvider : public QFileIconProvider
{
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo &info) const override;
    QString type(const QFileInfo &info) const override;

private:
    mutable QHash<QString, QIcon> icons;
    mutable QHash<QString, QString> types;
};
