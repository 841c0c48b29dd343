#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

// Writes a file whole or not at all: the bytes go to a temporary file beside
// it that replaces the old one only once everything is on the disk.
//
// Every file that must not be left half-written goes through here rather than
// through QSaveFile directly: Qt 6.4's QSaveFile::commit() returns true after
// the flush at its end failed (a full disk left an empty file in place of the
// old one). Here the device's error is checked after the last write and a
// flush, and the temporary file is dropped instead of committed. A write that
// fails for want of space is reported to DiskFullNotice.
//
// Any thread; the caller makes the folder first.
class AtomicFile
{
public:
    // Writes the file's content into the device; false stops the write.
    using Fill = std::function<bool(QIODevice &device)>;

    static bool write(const QString &path, const QByteArray &bytes, QString *error = nullptr);
    static bool write(const QString &path, const Fill &fill, QString *error = nullptr);
};
