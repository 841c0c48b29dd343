#include "app/KernelFileLocks.h"

#include <QFile>

#include <sys/stat.h>
#include <sys/sysmacros.h>

QList<KernelFileLocks::Lock> KernelFileLocks::heldOn(const QString &path)
{
    QList<Lock> held;
    struct stat named {};
    if (::stat(QFile::encodeName(path).constData(), &named) != 0)
        return held;
    // "1: FLOCK  ADVISORY  WRITE 4242 00:2a:1234 0 EOF"
    const QByteArray file = QByteArray::number(major(named.st_dev), 16).rightJustified(2, '0') + ':'
                            + QByteArray::number(minor(named.st_dev), 16).rightJustified(2, '0')
                            + ':' + QByteArray::number(quint64(named.st_ino));
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return held;
    for (const QByteArray &line : locks.read(4 * 1024 * 1024).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Waiters are listed with "->" after the number.
        if (fields.size() < 8 || fields.at(1) == "->" || fields.at(5) != file)
            continue;
        Lock lock;
        lock.kind = fields.at(1);
        lock.access = fields.at(3);
        bool pidOk = false;
        bool startOk = false;
        bool endOk = fields.at(7) == "EOF";
        lock.pid = fields.at(4).toLongLong(&pidOk);
        lock.start = fields.at(6).toLongLong(&startOk);
        if (!endOk)
            lock.end = fields.at(7).toLongLong(&endOk);
        if (pidOk && startOk && endOk)
            held.append(lock);
    }
    return held;
}
