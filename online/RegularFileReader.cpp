/*
 * Opens the path once and does the rest on that descriptor: the kind of file, its size and its
 * bytes all come from the same open file, even if the path is replaced meanwhile. The size is
 * checked twice, from fstat and again while reading.
 */
#include "online/RegularFileReader.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

RegularFileReader::Result RegularFileReader::read(const QString &path, qint64 maxBytes,
                                                  QByteArray *bytes, QString *error)
{
    if (path.isEmpty())
        return Result::Missing;
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking: opening a pipe for reading would otherwise wait for a writer.
    const int descriptor = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        // Saved at once, as later calls may overwrite errno.
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            return Result::Missing;
        setError(error, QString::fromLocal8Bit(std::strerror(code)));
        return Result::Failed;
    }
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return Result::NotRegular;
    }
    if (status.st_size > maxBytes) {
        ::close(descriptor);
        return Result::TooLarge;
    }
    // Once open succeeds, file owns the descriptor and closes it on each return below; until then
    // it is closed by hand.
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        setError(error, file.errorString());
        return Result::Failed;
    }
    // In pieces: the file may have grown since fstat, and one byte past the
    // bound tells without holding more than that.
    QByteArray read;
    // Reserved after the size check, so the allocation stays within maxBytes.
    read.reserve(qsizetype(status.st_size));
    char buffer[64 * 1024];
    while (read.size() <= maxBytes) {
        // With maxBytes 10 and a file grown to 20, this asks for 11 bytes; 11 ends the loop and
        // gives TooLarge.
        const qint64 wanted = std::min<qint64>(qint64(sizeof buffer), maxBytes + 1 - read.size());
        const qint64 got = file.read(buffer, wanted);
        if (got < 0) {
            setError(error, file.errorString());
            return Result::Failed;
        }
        if (got == 0)
            break;
        read.append(buffer, qsizetype(got));
    }
    if (read.size() > maxBytes)
        return Result::TooLarge;
    if (bytes)
        *bytes = std::move(read);
    return Result::Read;
}
