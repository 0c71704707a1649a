#include "listing_completer.h"

#include "background_work.h"
#include "lent_pool_thread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFuture>
#include <QList>
#include <QPromise>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <utility>

#ifndef Q_OS_WIN
#include <dirent.h>
#endif

namespace {

// Whether the model's filters take the entry, worked out as Qt does for a
// node of the model: links followed, hidden meaning a leading dot, name
// filters on files and, unless AllDirs, on folders.
bool filters_take(const QFileSystemModel &model, const QList<QRegularExpression> &name_filters,
                  const ListingCompleter::Entry &entry)
{
    const QDir::Filters filters = model.filter();
    if (!(filters & QDir::Hidden) && entry.name.startsWith(QLatin1Char('.')))
        return false;
    const bool name_passes = model.nameFilterDisables() || name_filters.isEmpty()
                             || std::any_of(name_filters.begin(), name_filters.end(),
                                            [&entry](const QRegularExpression &filter) {
                                                return filter.match(entry.name).hasMatch();
                                            });
    if (!name_passes && !(filters & QDir::AllDirs))
        return false;
    if ((filters & QDir::NoSymLinks) && entry.is_link)
        return false;
    if (entry.is_dir)
        return (filters & QDir::AllDirs) || ((filters & QDir::Dirs) && name_passes);
    if (!name_passes)
        return false;
    if (entry.is_file)
        return bool(filters & QDir::Files);
    return bool(filters & QDir::System); // pipes, sockets, devices, broken links
}

} // namespace

ListingCompleter::ListingCompleter(QFileSystemModel *model) : QObject(model), model(model)
{
    connect(model, &QFileSystemModel::directoryLoaded, this, &ListingCompleter::on_directory_loaded);
}

bool ListingCompleter::name_decodes(const QByteArray &name)
{
    return QFile::encodeName(QFile::decodeName(name)) == name;
}

ListingCompleter::Listing ListingCompleter::read_folder(const QString &folder)
{
    Listing listing;
#ifdef Q_OS_WIN
    // Names come as UTF-16 there: nothing is left out.
    Q_UNUSED(folder);
#else
    // Only a folder holding a name that does not decode can have lost
    // entries; any other costs one read of its names.
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return listing;
    bool undecodable = false;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray bytes(entry->d_name);
        if (bytes == "." || bytes == "..")
            continue;
        if (name_decodes(bytes))
            listing.append({QFile::decodeName(bytes)});
        else
            undecodable = true;
    }
    ::closedir(dir);
    if (!undecodable)
        return Listing();
    const QDir base(folder);
    for (Entry &entry : listing) {
        const QFileInfo info(base.filePath(entry.name));
        entry.is_dir = info.isDir();
        entry.is_file = info.isFile();
        entry.is_link = info.isSymLink();
    }
#endif
    return listing;
}

void ListingCompleter::on_directory_loaded(const QString &folder)
{
    auto promise = std::make_shared<QPromise<Listing>>();
    QFuture<Listing> future = promise->future();
    // Dropped unrun if the completer goes first.
    future.then(this, [this, folder](const Listing &listing) { complete(folder, listing); });
    promise->start();
    QThreadPool::globalInstance()->start([promise, folder] {
        // A slow share can take long: the exit does not wait for it, and
        // Qt's own jobs on the pool do not wait behind it.
        const BackgroundWork::Job job;
        const LentPoolThread lent;
        promise->addResult(read_folder(folder));
        promise->finish();
    });
}

int ListingCompleter::complete(const QString &folder, const Listing &listing)
{
    if (listing.isEmpty())
        return 0;
    const QModelIndex parent = model->index(folder);
    if (!parent.isValid())
        return 0;
    QSet<QString> listed;
    const int rows = model->rowCount(parent);
    for (int row = 0; row < rows; ++row)
        listed.insert(model->fileName(model->index(row, 0, parent)));

    const Qt::CaseSensitivity cs = (model->filter() & QDir::CaseSensitive) ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QList<QRegularExpression> name_filters;
    for (const QString &filter : model->nameFilters())
        name_filters.append(QRegularExpression::fromWildcard(filter, cs));

    const QDir base(folder);
    int added = 0;
    for (const Entry &entry : listing) {
        // Asking for the index of an entry the model lacks makes the model add it.
        if (!listed.contains(entry.name) && filters_take(*model, name_filters, entry)
            && model->index(base.filePath(entry.name)).isValid())
            ++added;
    }
    return added;
}
