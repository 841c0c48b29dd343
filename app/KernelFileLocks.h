#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The locks the kernel lists in /proc/locks for one file or folder: who
// holds the single instance's flocks, and who holds SQLite's write lock.
// Waiters are left out.
//
// Static; any thread. Stats the path and reads /proc only.
class KernelFileLocks
{
public:
    struct Lock
    {
        QByteArray kind;   // "FLOCK", "POSIX", "OFDLCK"
        QByteArray access; // "READ" or "WRITE"
        qint64 pid = 0;
        qint64 start = 0;
        qint64 end = -1; // -1: to the end of the file
    };

    // Empty when none is held, or when the path or the list cannot be read.
    static QList<Lock> heldOn(const QString &path);
};
