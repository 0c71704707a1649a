#include "grid/suffix_icon_provider.h"

#include <QFileInfo>

namespace {

// Plain files with a suffix share answers; anything else is asked for alone.
bool shares_by_suffix(const QFileInfo &info)
{
    return info.isFile() && !info.suffix().isEmpty();
}

} // namespace

QIcon SuffixIconProvider::icon(const QFileInfo &info) const
{
    if (!shares_by_suffix(info))
        return QFileIconProvider::icon(info);
    const QString suffix = info.suffix();
    auto found = icons.constFind(suffix);
    if (found == icons.constEnd())
        found = icons.insert(suffix, QFileIconProvider::icon(info));
    return *found;
}

QString SuffixIconProvider::type(const QFileInfo &info) const
{
    if (!shares_by_suffix(info))
        return QFileIconProvider::type(info);
    const QString suffix = info.suffix();
    auto found = types.constFind(suffix);
    if (found == types.constEnd())
        found = types.insert(suffix, QFileIconProvider::type(info));
    return *found;
}
