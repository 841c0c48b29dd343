/*
 * Looks through the kernel's locks on the database's -shm file for a process write-locking the WAL
 * write byte, and words its identity for the user.
 */
#include "app/WriteLockHolder.h"

#include "app/KernelFileLocks.h"

#include <QFile>
#include <QGuiApplication>

#include <unistd.h>

namespace {

// Where SQLite's WAL index keeps its write lock: the first lock byte.
constexpr qint64 kWalWriteLockByte = 120;

QByteArray readSmall(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(1 << 20);
}

} // namespace

QString WriteLockHolder::describe(const QString &databasePath)
{
    for (const KernelFileLocks::Lock &lock :
         KernelFileLocks::heldOn(databasePath + QStringLiteral("-shm"))) {
        // The range must cover byte 120, and a negative end counts as unbounded: 120 to 120
        // matches, 121 to 127 does not.
        if (lock.kind != "POSIX" || lock.access != "WRITE" || lock.pid <= 0
            || lock.start > kWalWriteLockByte || (lock.end >= 0 && lock.end < kWalWriteLockByte))
            continue;
        if (lock.pid == qint64(::getpid()))
            return QStringLiteral("%1's own library work").arg(QGuiApplication::applicationDisplayName());
        const QString name =
            QString::fromLocal8Bit(readSmall(QStringLiteral("/proc/%1/comm").arg(lock.pid))).trimmed();
        // A process that exits before its comm file is read leaves the name empty, so only its
        // number is given.
        return name.isEmpty()
                   ? QStringLiteral("another program (process %1)").arg(lock.pid)
                   : QStringLiteral("another program (%1, process %2)").arg(name).arg(lock.pid);
    }
    return QStringLiteral("another program");
}
