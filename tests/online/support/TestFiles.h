#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <functional>

// Whole-file reads and writes for test fixtures and checks.
namespace TestFiles {

// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString &path);
// Writes bytes to path, creating its folder; true when all were written.
bool writeFile(const QString &path, const QByteArray &bytes);
// The paths of the files below root (filters as QDir takes them), relative
// to root and sorted.
QStringList filesUnder(const QString &root, QDir::Filters filters = QDir::Files);

// Makes a named pipe at path, creating its folder; true on success.
bool makeFifo(const QString &path);
// Runs `call` on this thread. Should it still run after `limitMs` (blocked
// opening the pipe at fifoPath for reading), a writer opened from another
// thread lets it go, so the test ends either way. True when the call
// returned in time without that help.
bool returnsWithoutWriter(const QString &fifoPath, const std::function<void()> &call,
                          int limitMs = 5000);

} // namespace TestFiles
