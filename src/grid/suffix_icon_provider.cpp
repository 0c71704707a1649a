#include "suffix_icon_provider.h"

#include <QFileInfo>

namespace {

// The answer remembered for the file's suffix, asked for on its first file.
// Files without a suffix and anything but plain files are asked for alone.
template <typename Answer, typename Ask>
Answer remembered(QHash<QString, Answer> &answers, const QFileInfo &info, Ask ask)
{
    if (!info.isFile() || info.suffix().isEmpty())
        return ask();
    const QString suffix = info.suffix();
    auto found = answers.constFind(suffix);
    if (found == answers.constEnd())
        found = answers.insert(suffix, ask());
    return *found;
}

} // namespace

QIcon SuffixIconProvider::icon(const QFileInfo &info) const
{
    return remembered(icons, info, [&] { return QFileIconProvider::icon(info); });
}

QString SuffixIconProvider::type(const QFileInfo &info) const
{
    return remembered(types, info, [&] { return QFileIconProvider::type(info); });
}
