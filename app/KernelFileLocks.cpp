/*
 * Lists the locks that the kernel shows for one file, by matching text rather than by trying to
 * lock anything. One heldOn takes a path, finds its inode and mount with statx, reads the kernel's
 * two tables and passes them on as text. The other works on that text alone: deviceOf settles
 * which device the lock list uses for the file, namesFile compares it with each line, and the
 * lines that match are parsed into locks.
 */
#include "app/KernelFileLocks.h"

#include "library/MountTable.h"
#include "library/PathKeys.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

struct Device
{
    quint32 major = 0;
    quint32 minor = 0;
};

// The device of the mount holding `file`: the one of its id, else the
// deepest mount point holding its path (the last of equals: mounts stacked
// on one point show the last).
Device deviceOf(const KernelFileLocks::File &file, const QByteArray &mountinfo)
{
    // Stat's device stands as the answer until a mount matches.
    Device device{file.statMajor, file.statMinor};
    qsizetype deepest = -1;
    for (const MountTable::Mount &mount : MountTable::parseMounts(mountinfo)) {
        if (file.mountId >= 0) {
            if (mount.id == file.mountId)
                return {mount.major, mount.minor};
            continue;
        }
        // The size test lets an equal length through, so a later mount on the same point replaces
        // an earlier one. For /mnt/a/f, the points / (size 1) and /mnt/a (size 6) both hold it,
        // and /mnt/a wins in whichever order they come.
        if (file.path.isEmpty() || mount.point.size() < deepest
            || (file.path != mount.point && !PathKeys::isBelow(file.path, mount.point)))
            continue;
        deepest = mount.point.size();
        device = {mount.major, mount.minor};
    }
    return device;
}

// "00:2a:1234": the device in hexadecimal, then the inode.
bool namesFile(const QByteArray &field, Device device, quint64 inode)
{
    const QList<QByteArray> parts = field.split(':');
    if (parts.size() != 3)
        return false;
    bool majorOk = false;
    bool minorOk = false;
    bool inodeOk = false;
    const quint32 major = parts.at(0).toUInt(&majorOk, 16);
    const quint32 minor = parts.at(1).toUInt(&minorOk, 16);
    // The inode is decimal, unlike the device: 00:2a:1234 is major 0, minor 42, inode 1234.
    const quint64 number = parts.at(2).toULongLong(&inodeOk);
    return majorOk && minorOk && inodeOk && major == device.major && minor == device.minor
           && number == inode;
}

} // namespace

QList<KernelFileLocks::Lock> KernelFileLocks::heldOn(const QString &path)
{
    struct statx named {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_INO | STATX_MNT_ID,
                &named)
        != 0)
        return {};
    File file;
    file.inode = named.stx_ino;
    file.statMajor = named.stx_dev_major;
    file.statMinor = named.stx_dev_minor;
    // The mask tells which fields were filled in. Without a mount id, the resolved path has to
    // find the mount.
    if (named.stx_mask & STATX_MNT_ID)
        file.mountId = qint64(named.stx_mnt_id);
    else
        file.path = QFileInfo(path).canonicalFilePath();
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return {};
    return heldOn(file, locks.read(4 * 1024 * 1024), MountTable::tableText());
}

QList<KernelFileLocks::Lock> KernelFileLocks::heldOn(const File &file, const QByteArray &locks,
                                                     const QByteArray &mountinfo)
{
    QList<Lock> held;
    const Device device = deviceOf(file, mountinfo);
    for (const QByteArray &line : locks.split('\n')) {
        // "1: FLOCK  ADVISORY  WRITE 4242 00:2a:1234 0 EOF"; waiters are
        // listed with "->" after the number.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The text's last newline leaves an empty line, which the size test drops before any field
        // is read.
        if (fields.size() < 8 || fields.at(1) == "->" || !namesFile(fields.at(5), device, file.inode))
            continue;
        Lock lock;
        lock.kind = fields.at(1);
        lock.access = fields.at(3);
        bool pidOk = false;
        bool startOk = false;
        bool endOk = fields.at(7) == "EOF";
        // Read as signed, since open file description locks are listed with pid -1.
        lock.pid = fields.at(4).toLongLong(&pidOk);
        lock.start = fields.at(6).toLongLong(&startOk);
        if (!endOk)
            lock.end = fields.at(7).toLongLong(&endOk);
        if (pidOk && startOk && endOk)
            held.append(lock);
    }
    return held;
}
