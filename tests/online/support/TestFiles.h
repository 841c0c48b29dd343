#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

// Whole-file reads and writes for test fixtures and checks.
namespace TestFiles {

// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString &path);
// Writes bytes to path, creating its folder; true when all were written.
bool writeFile(const QString &path, const QByteArray &bytes);
// The paths of the files below root (filters as QDir takes them), relative
// to root and sorted.
QStringList filesUnder(const QString &root, QDir::Filters filters = QDir::Files);

} // namespace TestFiles
