// Adds to a file-system model the entries its own listing left out. GUI thread only; reads on a pool thread.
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
// are not UTF-8 stay out, as they do in every Qt version: no text names them.
// Filters honoured: Files, Dirs, AllDirs, Hidden, System, NoSymLinks,
// CaseSensitive and the name filters. The folder is read away from the GUI
// thread, which a slow share would otherwise hold.
class ListingCompleter : public QObject
{
    Q_OBJECT

public:
    // Completes every folder the model loads from now on; owned by the model.
    explicit ListingCompleter(QFileSystemModel *model);

    // What the model may lack of a folder: its names that decode, with the
    // kind of entry each is, when one of its names does not decode; else nothing.
    struct Entry
    {
        QString name;
        bool is_dir = false;
        bool is_file = false;
        bool is_link = false;
    };
    using Listing = QList<Entry>;

    // Reads the folder's names and, where needed, their status. Any thread.
    static Listing read_folder(const QString &folder);

    // Adds to the model the entries of listing that it lacks and that its
    // filters take; returns how many it added.
    int complete(const QString &folder, const Listing &listing);

    // A name as read from the disk that a QString holds without loss.
    static bool name_decodes(const QByteArray &name);

private:
    void on_directory_loaded(const QString &folder);

    QFileSystemModel *model;
};
