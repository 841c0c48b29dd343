#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What happened to the library file, in order, kept beside it as
// "<library>.set-aside": each file set aside (with the copy that was the
// library's copy at that moment), each restore that put a copy in place and
// each new library started. A restore that finds the library missing asks
// which set-aside file holds the edits the copy lacks: the clock can be set
// back or run ahead, so neither the time in a file's name nor its file times
// can say which came first. What the files hold can (LibraryLineage), and
// this record where they hold nothing that tells (an earlier version's); the
// record alone knows a new library was started, and may be lost or copied
// with the folder.
//
// A file set aside belongs to the copy that was in place then. Once another
// copy is written it is older than the copy (the copy holds what it held, as
// the library was then, and the user may have removed some of it since); once
// a restore completed, or a new library was started, its rows were carried
// or left behind on purpose.
//
// Static; any thread. Written whole through QSaveFile; read bounded, so a
// damaged record is only less helpful, never harmful.
class SetAsideRecord
{
public:
    static QString recordPath(const QString &library);

    // The identity of the library's copy as it stands: its inode, size and
    // modification time to the nanosecond, which a rewrite (a new file
    // renamed over it) always changes. Empty when there is no copy.
    static QString copyIdentity(const QString &library);

    // Notes, before the library is renamed to `target`, that it is set aside
    // while the present copy is the library's copy.
    static bool noteSetAside(const QString &library, const QString &target,
                             QString *error = nullptr);
    // A restore put the copy in place.
    static bool noteRestored(const QString &library, QString *error = nullptr);
    // A new, empty library was started in place of the one set aside.
    static bool noteNewLibrary(const QString &library, QString *error = nullptr);

    // The user let the present copy go: it may be replaced by a copy of the
    // library now in place, though a new library was started beside it.
    static bool noteCopyLetGo(const QString &library, QString *error = nullptr);
    // Whether the present copy is the last sound record of a library that a
    // new one replaced (the file set aside, or missing, when the new one was
    // started beside this very copy), which the user has neither restored
    // nor let go since: it must not be replaced by a copy of the new one.
    // The name the replaced file was set aside under goes to `setAsideAs`
    // (empty when it was missing).
    static bool copyIsLastOfReplaced(const QString &library, QString *setAsideAs = nullptr);

    // Whether anything was ever noted.
    static bool exists(const QString &library);
    // The file set aside by the last event noted (absolute path), whether or
    // not it is still there; empty when the last event was a restore or a
    // new library, or nothing was noted. Since then no library has lived at
    // the path, so a log found there can only be that file's.
    static QString lastEventSetAside(const QString &library);

    // A set-aside file a restore leaves as it is, and why, in words that
    // follow "as" ("set aside before this copy was made").
    struct PassedOver
    {
        QString file;
        QString reason;
    };

    // With the library missing, the set-aside file whose rows a restore of
    // the present copy carries: one set aside while this copy was the
    // library's copy, that no completed restore carried since and that was
    // not left behind for a new library. Empty when none qualifies; the
    // files passed over, with why, go to `passedOver`.
    //
    // The files' own content says where each stands (see LibraryLineage):
    // this holds when the record is lost, damaged, or names files whose
    // identity changed (a folder copied away and back). The record still
    // keeps out a file it shows a restore carried, or a new library left.
    // Where the copy holds no mark (written by an earlier version), the
    // record decides alone; files set aside before anything was noted are
    // judged by their file times then: only one written after the copy can
    // hold what the copy lacks; of those, the one written last. So is a file
    // that holds no mark at all beside a marked copy (its marks lost with a
    // damaged page): nothing in it says it is another library's.
    static QString carrySource(const QString &library, QList<PassedOver> *passedOver = nullptr);

    // Every "<library>.damaged-…" database file beside the library (not its
    // log or index), by name.
    static QStringList setAsideFiles(const QString &library);
};
