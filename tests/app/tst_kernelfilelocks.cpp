// Who holds a lock, as the kernel lists it: a file is named there by its
// file system's device, which is its mount's in the mount table and not
// always stat's (a btrfs subvolume's files stat with a device of their own).
#include "app/KernelFileLocks.h"
#include "library/MountTable.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Checks, against fixed text and then the running kernel, that locks are matched to a file by
// inode and by the device of its mount. Fixed cases pass a lock list and a mount table to heldOn,
// and compare the pids or fields that come back. The last test takes two locks itself, looks them
// up by path alone, then swaps in another mount table to show that the lookup depends on it. The
// metatype declaration lets File travel through a test data column.
Q_DECLARE_METATYPE(KernelFileLocks::File)

namespace {

// Each line starts with the mount's id, its parent's id and its device in decimal; the fifth field
// is the mount point. Ids 44 and 45 share /mnt, so for that path the order of the lines decides.
const QByteArray kTable = "1 0 254:0 / / rw - ext4 /dev/vda rw\n"
                          "42 1 0:40 /@home /home rw - btrfs /dev/vdb rw\n"
                          "43 42 0:51 / /home/a/Shared rw - fuse.sshfs host: rw\n"
                          "44 1 0:60 / /mnt rw - tmpfs tmpfs rw\n"
                          "45 1 0:61 / /mnt rw - tmpfs tmpfs rw\n";

// A mountId of -1 stands for an unknown mount, which leaves the path to find it.
KernelFileLocks::File file(quint64 inode, quint32 major, quint32 minor, qint64 mountId,
                           const QString &path = {})
{
    KernelFileLocks::File named;
    named.inode = inode;
    named.statMajor = major;
    named.statMinor = minor;
    named.mountId = mountId;
    named.path = path;
    return named;
}

// Keeps the list's order and any duplicates, so the expected pids must be written in the order of
// the lock lines.
QList<qint64> pids(const QList<KernelFileLocks::Lock> &locks)
{
    QList<qint64> out;
    for (const KernelFileLocks::Lock &lock : locks)
        out.append(lock.pid);
    return out;
}

} // namespace

class TestKernelFileLocks : public QObject
{
    Q_OBJECT

private slots:
    // Each case: the file as stat names it, and which of the listed locks
    // (one per pid) are found on it.
    void matchedByTheMountsDevice_data()
    {
        QTest::addColumn<KernelFileLocks::File>("named");
        QTest::addColumn<QList<qint64>>("holders");
        // The lock list prints the device in hexadecimal: 0:40 is 00:28.
        QTest::newRow("btrfs subvolume: stat's device differs")
            << file(257, 0, 42, 42) << QList<qint64>{101, 102};
        QTest::newRow("btrfs, the mount found by path")
            << file(257, 0, 42, -1, QStringLiteral("/home/a/.local/share/lock")) << QList<qint64>{101, 102};
        QTest::newRow("ext4: stat's device is the mount's")
            << file(1234, 254, 0, 1) << QList<qint64>{201};
        QTest::newRow("ext4 by path") << file(1234, 254, 0, -1, QStringLiteral("/var/lock"))
                                      << QList<qint64>{201};
        // Both /home and /home/a/Shared contain this path; the deeper mount gives 0:51, listed as
        // 00:33.
        QTest::newRow("a mount inside the subvolume")
            << file(257, 0, 51, -1, QStringLiteral("/home/a/Shared/x")) << QList<qint64>{301};
        QTest::newRow("a folder's name is not a mount's") << file(257, 0, 42, -1, QStringLiteral("/home/a/SharedNot"))
                                                          << QList<qint64>{101, 102};
        // Stat's 0:99 matches no line. The later /mnt entry gives 0:61, which is 00:3d and pid
        // 401; the covered one, 0:60, would give pid 400.
        QTest::newRow("mounts stacked on one point: the last shows")
            << file(9, 0, 99, -1, QStringLiteral("/mnt/x")) << QList<qint64>{401};
        // Mount 77 has no line and no path is given, so 0:42 is used as it stands: 00:2a, pid 501.
        // The first row has the same inode and stat device, but its mount turns them into 0:40.
        QTest::newRow("a mount the table does not list: stat's device")
            << file(257, 0, 42, 77) << QList<qint64>{501};
        QTest::newRow("another inode") << file(258, 0, 42, 42) << QList<qint64>{};
    }

    void matchedByTheMountsDevice()
    {
        QFETCH(KernelFileLocks::File, named);
        QFETCH(QList<qint64>, holders);
        // Some lines must never match: 109 is only waiting for the lock (the arrow), 601 has an
        // inode that is not a number, and the last is no lock line at all.
        const QByteArray locks = "1: FLOCK  ADVISORY  WRITE 101 00:28:257 0 EOF\n"
                                 "1: -> FLOCK  ADVISORY  WRITE 109 00:28:257 0 EOF\n"
                                 "2: POSIX  ADVISORY  WRITE 102 00:28:257 120 120\n"
                                 "3: FLOCK  ADVISORY  WRITE 201 fe:00:1234 0 EOF\n"
                                 "4: OFDLCK ADVISORY  READ  301 00:33:257 0 EOF\n"
                                 "5: FLOCK  ADVISORY  WRITE 400 00:3c:9 0 EOF\n"
                                 "6: FLOCK  ADVISORY  WRITE 401 00:3d:9 0 EOF\n"
                                 "7: FLOCK  ADVISORY  WRITE 501 00:2a:257 0 EOF\n"
                                 "8: FLOCK  ADVISORY  WRITE 601 00:28:257x 0 EOF\n"
                                 "garbage\n";
        QCOMPARE(pids(KernelFileLocks::heldOn(named, locks, kTable)), holders);
    }

    void lockFieldsAreRead()
    {
        // Start and end differ here, so swapping them would show.
        const QList<KernelFileLocks::Lock> held = KernelFileLocks::heldOn(
            file(257, 0, 42, 42), "2: POSIX  ADVISORY  WRITE 102 00:28:257 120 121\n", kTable);
        QCOMPARE(held.size(), 1);
        QCOMPARE(held.first().kind, QByteArray("POSIX"));
        QCOMPARE(held.first().access, QByteArray("WRITE"));
        QCOMPARE(held.first().start, qint64(120));
        QCOMPARE(held.first().end, qint64(121));
    }

    // The real system: locks this process takes are found on the file, by
    // the device the mount table gives its mount; a table that gives that
    // mount another device finds none.
    void realLocksAreFound()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("held"));
        QFile held(path);
        QVERIFY(held.open(QIODevice::WriteOnly));
        // LOCK_NB makes a conflict fail the test at once instead of hanging it.
        QCOMPARE(::flock(held.handle(), LOCK_EX | LOCK_NB), 0);
        // A second descriptor carries the POSIX lock. Both files must stay open until the lookups
        // are done: closing any descriptor of a file drops all POSIX locks the process has on it.
        QFile posix(path);
        QVERIFY(posix.open(QIODevice::ReadWrite));
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        // The file is empty, but a range past its end can be locked.
        range.l_start = 120;
        range.l_len = 1;
        QCOMPARE(::fcntl(posix.handle(), F_SETLK, &range), 0);

        QList<QByteArray> kinds;
        for (const KernelFileLocks::Lock &lock : KernelFileLocks::heldOn(path)) {
            QCOMPARE(lock.pid, qint64(::getpid()));
            kinds.append(lock.kind);
        }
        // Sorted so that the kernel's listing order does not matter.
        std::sort(kinds.begin(), kinds.end());
        QCOMPARE(kinds, (QList<QByteArray>{"FLOCK", "POSIX"}));

        struct statx named {};
        QCOMPARE(::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_MNT_ID, &named), 0);
        // A kernel that does not know the mount id leaves this bit unset, and the field would then
        // mean nothing.
        QVERIFY(named.stx_mask & STATX_MNT_ID);
        const QString table = dir.filePath(QStringLiteral("mountinfo"));
        QFile text(table);
        QVERIFY(text.open(QIODevice::WriteOnly));
        // Same mount id as the real one, but the major number is one higher, so the device cannot
        // equal the one in the kernel's lock list.
        text.write(QByteArray::number(quint64(named.stx_mnt_id)) + " 1 "
                   + QByteArray::number(named.stx_dev_major + 1) + ":7 / / rw - ext4 /dev/x rw\n");
        // Closing flushes the line to disk before the table is read.
        text.close();
        MountTable::setTablePath(table);
        // The table path is set through a static call and would outlast this test; the guard
        // resets it even when the check below returns early.
        auto reset = qScopeGuard([] { MountTable::setTablePath(QString()); });
        QVERIFY(KernelFileLocks::heldOn(path).isEmpty());
    }
};

// Nothing here needs a window, so the test runs without a display.
QTEST_GUILESS_MAIN(TestKernelFileLocks)
#include "tst_kernelfilelocks.moc"
