// The whole content of a file, for tests and benchmarks. Any thread.
#pragma once

#include <QByteArray>
#include <QString>

// Empty when the file cannot be read: a test then fails on the comparison
// that follows, naming what it expected.
QByteArray read_all(const QString &path);
