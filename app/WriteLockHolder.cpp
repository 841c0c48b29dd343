#include "app/WriteLockHolder.h"

#include <QFile>
#include <QGuiApplication>
#include <QStringList>

#include <sys/stat.h>
#include <sys/sysmacros.h>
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
    const QString fallback = QStringLiteral("another program");
    struct stat status {};
    if (::stat(QFile::encodeName(databasePath + QStringLiteral("-shm")).constData(), &status) != 0)
        return fallback;
    const QByteArray file = QStringLiteral("%1:%2:%3")
                                .arg(major(status.st_dev), 2, 16, QLatin1Char('0'))
                                .arg(minor(status.st_dev), 2, 16, QLatin1Char('0'))
                                .arg(quint64(status.st_ino))
                                .toLatin1();
    // "1: POSIX  ADVISORY  WRITE 4242 00:2a:1234 120 120"
    for (const QByteArray &line : readSmall(QStringLiteral("/proc/locks")).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 8 || fields.at(1) != "POSIX" || fields.at(3) != "WRITE"
            || fields.at(5) != file)
            continue;
        bool startOk = false;
        bool endOk = false;
        const qint64 start = fields.at(6).toLongLong(&startOk);
        const qint64 end = fields.at(7) == "EOF" ? -1 : fields.at(7).toLongLong(&endOk);
        if (!startOk || start > kWalWriteLockByte || (endOk && end < kWalWriteLockByte))
            continue;
        bool pidOk = false;
        const qint64 pid = fields.at(4).toLongLong(&pidOk);
        if (!pidOk || pid <= 0)
            continue;
        if (pid == qint64(::getpid()))
            return QStringLiteral("%1's own library work").arg(QGuiApplication::applicationDisplayName());
        const QString name =
            QString::fromLocal8Bit(readSmall(QStringLiteral("/proc/%1/comm").arg(pid))).trimmed();
        return name.isEmpty() ? QStringLiteral("another program (process %1)").arg(pid)
                              : QStringLiteral("another program (%1, process %2)").arg(name).arg(pid);
    }
    return fallback;
}
