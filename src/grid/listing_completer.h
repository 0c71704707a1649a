// Adds to a file-system model the entries its own folder listing left out. GUI thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QFileSystemModel;

// Qt 6.8's folder listing on Unix decodes all names of a folder with one
// UTF-8 decoder whose error state sticks: after the first name that is not
// UTF-8, every later entry in the folder's order is dropped too, so the model
// can show a handful of a folder's files. Each time the model has loaded a
// folder, this reads the folder's names itself and, where one of them is not
// UTF-8, adds what the model's filters take but the model lacks. Names that
// are not UTF-8 stay out, as they do in every Qt version: no text names them. Filters honoured: Files, Dirs,
// AllDirs, Hidden, System, NoSymLinks, CaseSensitive and the name filters.
class ListingCompleter : public QObject
{
    Q_OBJECT

public:
    // Completes every folder the model loads from now on; owned by the model.
    explicit ListingCompleter(QFileSystemModel *model);

    // Adds the folder's missing entries; returns how many it added.
    int complete(const QString &folder);

    // A name as read from the disk that a QString holds without loss.
    static bool name_decodes(const QByteArray &name);

private:
    QFileSystemModel *model;
};
