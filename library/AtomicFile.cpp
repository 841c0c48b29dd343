#include "library/AtomicFile.h"

#include "library/DiskFullNotice.h"

#include <QFileInfo>
#include <QSaveFile>

namespace {

// Drops the temporary file and says why; a full disk is told once.
bool fail(QSaveFile &file, const QString &path, QString *error)
{
    const bool full = file.error() == QFileDevice::ResourceError;
    const QString reason = file.errorString();
    file.cancelWriting();
    const QString folder = QFileInfo(path).absolutePath();
    if (full)
        DiskFullNotice::instance().report(folder);
    if (error) {
        *error = full ? DiskFullNotice::message(folder)
                      : QStringLiteral("Could not write %1: %2").arg(path, reason);
    }
    return false;
}

} // namespace

bool AtomicFile::write(const QString &path, const QByteArray &bytes, QString *error)
{
    return write(
        path, [&bytes](QIODevice &device) { return device.write(bytes) == bytes.size(); }, error);
}

bool AtomicFile::write(const QString &path, const Fill &fill, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file, path, error);
    const bool filled = fill(file);
    // The last bytes may still sit in the device's buffer: a failure to
    // write them shows only after the flush, and commit() would not say so.
    const bool flushed = filled && file.flush();
    if (!filled || !flushed || file.error() != QFileDevice::NoError) {
        if (file.error() == QFileDevice::NoError) {
            file.cancelWriting();
            if (error)
                *error = QStringLiteral("Could not write %1.").arg(path);
            return false;
        }
        return fail(file, path, error);
    }
    if (!file.commit())
        return fail(file, path, error);
    DiskFullNotice::instance().cleared(QFileInfo(path).absolutePath());
    return true;
}
