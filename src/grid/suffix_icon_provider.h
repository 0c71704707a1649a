// File-type icons and type names for the grid and the folder tree, worked out from names alone. GUI thread only.
#pragma once

#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <QString>

// The file-system model asks for the icon and the type of every file of a
// folder it lists, on the GUI thread. Qt's own answer reads the file's status
// and may read its first bytes to tell its MIME type, which on a network
// share holds the window for as long as the share takes to answer. Here the
// answer comes from the name alone (the MIME type of its suffix) and from what
// the model already knows of the entry (folder or not), and is remembered by
// suffix: Qt decides a video's type by its suffix anyway, even for an empty file.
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
