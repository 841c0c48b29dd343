#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The locks the kernel lists in /proc/locks for one file or folder: who
// holds the single instance's flocks, and who holds SQLite's write lock.
// Waiters are left out.
//
// The list names a file by its file system's device and its inode. That
// device is the one /proc/self/mountinfo gives the file's mount, which is
// not always stat's: on btrfs a subvolume's files stat with an anonymous
// device of their own.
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

    // A file as stat names it.
    struct File
    {
        quint64 inode = 0;
        quint32 statMajor = 0; // stat's device
        quint32 statMinor = 0;
        qint64 mountId = -1;   // the mount holding it; -1 when the system did not say
        QString path;          // absolute and resolved: finds the mount without its id
    };

    // Empty when none is held, or when the path or the list cannot be read.
    static QList<Lock> heldOn(const QString &path);
    // The locks a /proc/locks text lists on `file`, matched by the device
    // its mount has in a /proc/self/mountinfo text (by stat's device only
    // where the text does not list the mount).
    static QList<Lock> heldOn(const File &file, const QByteArray &locks,
                              const QByteArray &mountinfo);
};
