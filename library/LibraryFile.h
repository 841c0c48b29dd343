#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "library/LibrarySalvage.h"
#include "library/SetAsideRecord.h"

// The library database file as a whole, beside what the Database class does
// with its rows: what is found at its path before it is opened, setting a
// damaged file aside instead of reusing it, the daily copy kept beside it and
// putting that copy back.
//
// A library that cannot be opened must never be replaced behind the user's
// back: while the application shows why, it holds the path, and no
// connection (a worker's included) opens or creates a file there until it
// lets go.
//
// Static functions; any thread. The file operations must not run while a
// connection to the file is open.
class LibraryFile
{
public:
    enum class Found {
        Missing, // nothing at the path
        Empty,   // a file of 0 bytes with no write-ahead log to bring it back
        Present, // anything else: for SQLite to judge
    };
    static Found inspect(const QString &path);

    // The size every connection tells SQLite to cut the write-ahead log back
    // to once it starts over; a log found larger at start was left by a
    // write cut short.
    static constexpr qint64 kLogSizeLimit = 16 * 1024 * 1024;

    // "<path>.backup": the copy of the library kept beside it.
    static QString backupPath(const QString &path);
    // When the copy was last written; invalid when there is none.
    static QDateTime backupTime(const QString &path);

    // Renames the file and its write-ahead log and index beside it, as
    // "<name>.damaged-<time>" (with "-wal"/"-shm" after it), so that nothing
    // SQLite would pair with a new file is left at the path, and notes it in
    // the record beside the library (see SetAsideRecord). Returns the new
    // name of the file, or empty (with `error`) when it could not be moved.
    // With no file at the path, a log or index left there by a setting aside
    // cut short joins the file it belongs to, or is removed; empty is
    // returned then.
    static QString setAside(const QString &path, QString *error = nullptr);
    // With no file at the path: a log or index left there by a setting aside
    // cut short joins the set-aside file it belongs to, or is removed (left,
    // SQLite would read it into the next file made at the path).
    static void settleLoneLogs(const QString &path);

    // What one pass of the start-up maintenance found and did.
    struct Maintenance
    {
        QString damage;          // the file's own report of damage; empty when sound
        bool backupWritten = false;
        bool copyFailed = false; // a copy was due and could not be written
        QString error;           // a step that could not be done
        // The copy lacks assets the library holds but was written less than
        // kRenewAge ago: when it may be renewed. Invalid when nothing waits.
        QDateTime renewAt;
        // A copy was due but not written: the copy in place is the last
        // sound record of the library this one replaced (see
        // SetAsideRecord::copyIsLastOfReplaced), set aside as `replacedAs`
        // (empty: it was missing).
        bool copyKeptForReplaced = false;
        QString replacedAs;
    };
    // A copy lacking assets the library holds is renewed before its day is
    // out, but at most this often: a library growing scan by scan is copied
    // whole each time.
    static constexpr qint64 kRenewAge = 60 * 60;
    // On a worker, after a successful open: checks the file for damage,
    // empties the write-ahead log (a killed scan leaves it at full size),
    // and writes a new copy when the last is older than `backupAge` seconds,
    // holds no asset while the library does, or lacks an asset the library
    // holds and is kRenewAge old. The copy is written with SQLite's own
    // VACUUM INTO to a temporary name, renamed over the old copy once
    // complete. A damaged file, or one holding no library folder, never
    // replaces the copy, nor does a library started in place of one whose
    // last sound record the copy is, until the user restores that copy or
    // lets it go.
    static Maintenance maintain(const QString &path, qint64 backupAge = 24 * 60 * 60);
    // On a worker, after a completed scan: the same pass when there is no
    // copy yet or it holds no asset (taken before the first scan), so that a
    // first run is not left without one until the next start; or when the
    // copy lacks assets the library holds and is kRenewAge old (else
    // `renewAt` says when it will be). Nothing is done otherwise.
    static Maintenance renewCopy(const QString &path);
    // Whether the copy exists and holds at least one asset row.
    static bool copyHoldsAssets(const QString &path);
    // Whether the library holds an asset (by its key) the copy lacks; false
    // when either cannot be read.
    static bool copyLacksAssets(const QString &path);

    // What a restore carried from one file.
    struct CarriedFrom
    {
        QString file;      // the file carried from, as it was named then
        bool workingCopy;  // the working copy of an earlier restore cut short
        LibrarySalvage::Carried carried;
    };
    // Puts the copy back as the library: the file at the path (if any) is
    // set aside first. False (with `error`; on a full disk it says so) when
    // nothing at the path changed; the name the old file was given goes to
    // `setAsideAs`. What the user made since the copy and can still be read
    // from `carryFrom` (the damaged file: the one at the path, or where it
    // was set aside) and from the working copy of an earlier restore cut
    // short is added to the copy before it is put in place; what was
    // carried, file by file, goes to `carried`.
    //
    // The copy is made under "<path>.restore.new", renamed complete to
    // "<path>.restore.part" (over an earlier one, whose rows it then holds),
    // and that is renamed to the path once the file there is set aside: a
    // cut at any point leaves every row of the user's in a file the next
    // restore carries from.
    static bool restoreBackup(const QString &path, QString *setAsideAs = nullptr,
                              QString *error = nullptr, const QString &carryFrom = QString(),
                              QList<CarriedFrom> *carried = nullptr);
    // "<path>.restore.part": a restore's complete working copy.
    static QString restorePartPath(const QString &path);
    // With the library missing, the set-aside file a restore of the present
    // copy carries from (see SetAsideRecord::carrySource): never one older
    // than the copy, nor one a completed restore carried already. Empty when
    // none qualifies; the set-aside files passed over, with why, go to
    // `passedOver`.
    static QString carrySource(const QString &path,
                               QList<SetAsideRecord::PassedOver> *passedOver = nullptr);
    // A new library was started in place of the one set aside: what was set
    // aside before is no longer the edits of a library a restore puts back.
    static void noteNewLibrary(const QString &path);
    // At start, with the library open: removes what a copy or a restore cut
    // short left, which the files it was made from still hold, a set-aside
    // log or index with no set-aside file beside it, and a restore's working
    // copy whose rows the library holds all of (or that cannot be read at
    // all). Returns the names removed.
    static QStringList cleanLeftovers(const QString &path);

    // While a path is held, Database::open fails there with `reason`.
    static void hold(const QString &path, const QString &reason);
    static void release(const QString &path);
    // The reason the path is held, or empty.
    static QString heldReason(const QString &path);
};
