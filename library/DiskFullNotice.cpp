/*
 * Keeps the set of devices whose disk is full, so folders on the same device share one entry.
 * report() emits only when a device enters the set, and cleared() takes it out, which lets the
 * next failure be announced. Both find the device through deviceOf() before taking the lock,
 * keeping file system calls outside it.
 */
#include "library/DiskFullNotice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <sys/stat.h>

DiskFullNotice &DiskFullNotice::instance()
{
    static DiskFullNotice notice;
    return notice;
}

QString DiskFullNotice::message(const QString &folder)
{
    return QStringLiteral("The disk holding %1 is full.").arg(QDir::toNativeSeparators(folder));
}

QString DiskFullNotice::failure(const QString &failed, const QString &folder, const QString &kept)
{
    return QStringLiteral("%1: the disk holding %2 is full; %3.")
        .arg(failed, QDir::toNativeSeparators(folder), kept);
}

quint64 DiskFullNotice::deviceOf(const QString &folder)
{
    QString level = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (;;) {
        struct stat info;
        if (::stat(QFile::encodeName(level).constData(), &info) == 0)
            return quint64(info.st_dev);
        // The folder may not exist yet: for /data/new/sub with only /data present, two levels are
        // cut off before stat succeeds.
        const qsizetype slash = level.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return 0;
        level.truncate(slash);
    }
}

void DiskFullNotice::report(const QString &folder)
{
    const quint64 device = deviceOf(folder);
    {
        QMutexLocker lock(&m_mutex);
        if (m_fullDevices.contains(device))
            return;
        m_fullDevices.insert(device);
        m_fullCount.store(int(m_fullDevices.size()));
    }
    // Emitted after the lock is released, since a directly connected receiver may call back into
    // report() or cleared().
    emit diskFull(folder, message(folder));
}

void DiskFullNotice::cleared(const QString &folder)
{
    if (m_fullCount.load() == 0)
        return;
    const quint64 device = deviceOf(folder);
    QMutexLocker lock(&m_mutex);
    m_fullDevices.remove(device);
    m_fullCount.store(int(m_fullDevices.size()));
}
