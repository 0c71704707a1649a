// File-type icons and type names for the grid and the folder tree, worked out without the disk. GUI thread only.
#pragma once

#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <QString>

// The file-system model asks for the icon and the type of every file of a
// folder it lists, on the GUI thread. Qt's own answer reads the file's status
// and may read its first bytes to tell its MIME type, and the MIME database
// looks for changes to the user's own MIME folder now and then: on a network
// share or a network HOME each of these holds the window. Here the answers
// are worked out once, when the provider is made: for the video suffixes
// from their MIME types, for folders and any other file (which the window
// never shows) Qt's plain ones. The model's own thread has already read
// whether an entry is a folder.
class SuffixIconProvider : public QFileIconProvider
{
public:
    SuffixIconProvider();

    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo &info) const override;
    QString type(const QFileInfo &info) const override;

private:
    QHash<QString, QIcon> icons;   // by lower-case suffix, dot included
    QHash<QString, QString> types; // the same
    QIcon folder_icon;
    QIcon file_icon;
    QString file_type;
};
