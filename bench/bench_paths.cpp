/*
 * Joins fixed folder names onto a root compiled into the program; none of the folders is created
 * here.
 */
#include "bench_paths.h"

#include <QDir>

QString BenchPaths::root()
{
    return QStringLiteral(REELDECK_BENCH_DATA);
}

QString BenchPaths::fixtures()
{
    return QDir(root()).filePath(QStringLiteral("fixtures"));
}

QString BenchPaths::results()
{
    return QDir(root()).filePath(QStringLiteral("results"));
}
