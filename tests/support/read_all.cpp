/*
 * Reads a file whole; an empty file looks like an unreadable one.
 */
#include "read_all.h"

#include <QFile>

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
