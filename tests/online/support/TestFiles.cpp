/*
 * Reads, writes and lists files for tests, and checks that code handed a named pipe doesn't block
 * on it.
 */
#include "TestFiles.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestFiles {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool makeFifo(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // mkfifo() fails if the path already exists, so a leftover file gives false.
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool returnsWithoutWriter(const QString &fifoPath, const std::function<void()> &call, int limitMs)
{
    const QByteArray native = QFile::encodeName(fifoPath);
    std::atomic_bool done{false};
    std::atomic_bool helped{false};
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A reader blocked in open() is released by a writer's open.
        while (!done) {
            // Set before the open is tried, so passing the limit counts as a failure even if no
            // reader was waiting.
            helped = true;
            // With O_NONBLOCK the open fails at once when the pipe has no reader, so the watchdog
            // can't block itself; the loop repeats because the call may open the pipe again.
            const int writer = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    call();
    // Must come before join(), as the watchdog loops until it sees done.
    done = true;
    watchdog.join();
    return !helped;
}

QStringList filesUnder(const QString &root, QDir::Filters filters)
{
    QStringList files;
    QDirIterator it(root, filters, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    // QDirIterator guarantees no order; sorting makes lists comparable.
    files.sort();
    return files;
}

} // namespace TestFiles
