#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The mount points the system lists for this process ("/proc/self/mountinfo"),
// bind mounts included. A folder mounted inside a library folder is a drive,
// or another folder bound there, that may be unplugged; a bind mount of a
// folder on the same drive has its parent's device, so only the table tells
// it from a plain folder.
//
// Static; any thread. Reading the table touches no mounted file system.
class MountTable
{
public:
    // A table past this size is read only this far.
    static constexpr qint64 kMaxTableBytes = 16 * 1024 * 1024;

    // The mount points a mountinfo text lists, decoded (the table writes a
    // blank as "\040", a tab, a line feed and a backslash likewise), in the
    // table's order. Lines that do not read as mountinfo lines are passed
    // over.
    static QStringList parse(const QByteArray &mountinfo);

    // One line of the table: the mount's id, the device of its file system
    // as the kernel numbers it (a btrfs subvolume's files stat with a device
    // of their own, but the kernel's lock list names this one), and its
    // mount point, decoded.
    struct Mount
    {
        qint64 id = -1;
        quint32 major = 0;
        quint32 minor = 0;
        QString point;
    };
    // The mounts a mountinfo text lists, in the table's order, read as
    // `parse` reads them; a line whose id or device does not read is passed
    // over too.
    static QList<Mount> parseMounts(const QByteArray &mountinfo);
    // The system's table text (or the test's, see setTablePath), bounded.
    static QByteArray tableText();

    // The mount points strictly below `folder` (absolute and clean), each
    // once, spelt below `folder` as given even where the system names the
    // folder another way (a link in its path), in the table's order.
    static QStringList mountPointsBelow(const QString &folder);

    // Every mount point of the table, as the system names it.
    static QStringList mountPoints();
    // The deepest of `mountPoints` that is `path` or holds it, by the text of
    // the clean absolute path alone ("/" when none is): nothing is resolved,
    // so a path on a share that stopped answering is placed without waiting.
    static QString mountPointOf(const QString &path, const QStringList &mountPoints);

    // Reads the table from another file instead (a test's own table); an
    // empty path restores the system's. Set it only while no scan runs.
    static void setTablePath(const QString &path);
};
