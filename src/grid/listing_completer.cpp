#include "listing_completer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QList>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <utility>

#ifndef Q_OS_WIN
#include <dirent.h>
#endif

namespace {

#ifndef Q_OS_WIN
// Whether the model's filters take the entry, worked out as Qt does for a
// node of the model: links followed, hidden meaning a leading dot, name
// filters on files and, unless AllDirs, on folders. The name is looked at
// before the disk, so the files the filters leave out cost no stat().
bool filters_take(const QFileSystemModel &model, const QList<QRegularExpression> &name_filters,
                  const QString &name, const QString &path)
{
    const QDir::Filters filters = model.filter();
    if (!(filters & QDir::Hidden) && name.startsWith(QLatin1Char('.')))
        return false;
    const bool name_passes = model.nameFilterDisables() || name_filters.isEmpty()
                             || std::any_of(name_filters.begin(), name_filters.end(),
                                            [&name](const QRegularExpression &filter) {
                                                return filter.match(name).hasMatch();
                                            });
    if (!name_passes && !(filters & QDir::AllDirs))
        return false;
    const QFileInfo info(path);
    if ((filters & QDir::NoSymLinks) && info.isSymLink())
        return false;
    if (info.isDir())
        return (filters & QDir::AllDirs) || ((filters & QDir::Dirs) && name_passes);
    if (!name_passes)
        return false;
    if (info.isFile())
        return bool(filters & QDir::Files);
    return bool(filters & QDir::System); // pipes, sockets, devices, broken links
}
#endif

} // namespace

ListingCompleter::ListingCompleter(QFileSystemModel *model) : QObject(model), model(model)
{
    connect(model, &QFileSystemModel::directoryLoaded, this, &ListingCompleter::complete);
}

bool ListingCompleter::name_decodes(const QByteArray &name)
{
    return QFile::encodeName(QFile::decodeName(name)) == name;
}

int ListingCompleter::complete(const QString &folder)
{
#ifdef Q_OS_WIN
    // Names come as UTF-16 there: nothing is left out.
    Q_UNUSED(folder);
    return 0;
#else
    // Only a folder holding a name that does not decode can have lost
    // entries; any other costs one read of its names.
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return 0;
    QStringList names;
    bool undecodable = false;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray bytes(entry->d_name);
        if (bytes == "." || bytes == "..")
            continue;
        if (name_decodes(bytes))
            names.append(QFile::decodeName(bytes));
        else
            undecodable = true;
    }
    ::closedir(dir);
    if (!undecodable)
        return 0;

    const QModelIndex parent = model->index(folder);
    if (!parent.isValid())
        return 0;
    QSet<QString> listed;
    const int rows = model->rowCount(parent);
    for (int row = 0; row < rows; ++row)
        listed.insert(model->fileName(model->index(row, 0, parent)));
    QStringList missing;
    for (const QString &name : std::as_const(names))
        if (!listed.contains(name))
            missing.append(name);

    const Qt::CaseSensitivity cs = (model->filter() & QDir::CaseSensitive) ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QList<QRegularExpression> name_filters;
    for (const QString &filter : model->nameFilters())
        name_filters.append(QRegularExpression::fromWildcard(filter, cs));

    const QDir base(folder);
    int added = 0;
    for (const QString &name : std::as_const(missing)) {
        const QString path = base.filePath(name);
        // Asking for the index of an entry the model lacks makes the model add it.
        if (filters_take(*model, name_filters, name, path) && model->index(path).isValid())
            ++added;
    }
    return added;
#endif
}
