#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct sqlite3;

// Marks the library file keeps in itself of the events of its history: each
// copy written of it (the mark goes into the library just before the copy is
// taken, so both hold it) and each restore that put a copy in place (into the
// restored file). A file set aside keeps the marks the library held then, so
// what it holds places it in that history: after the present copy was made
// or before, carried by a later restore or not, of this library or another.
// Names, file times, inode numbers and the record beside the library can all
// be lost or changed (a clock set back, a `cp -a` away and back, a backup put
// back); the marks travel with the bytes.
//
// Static; any thread. Files judged are only read.
class LibraryLineage
{
public:
    // Appends a mark of `kind` ("copy", "restore") to the open file, making
    // its table first where an older file lacks it. False (with `error`)
    // when it could not be written.
    static bool append(sqlite3 *handle, const QString &kind, QString *error = nullptr);

    // What a set-aside file is to a restore of the present copy.
    enum class Verdict {
        Carry,        // set aside since the copy was made, and no restore carried it since
        BeforeCopy,   // set aside before the copy was made (the copy holds what it held)
        CarriedSince, // a restore of this copy completed since it was set aside
        Unrelated,    // of another library, or set aside before any copy was marked
        Unreadable,   // its marks cannot be read: content cannot tell
        Unmarked,     // it holds no mark at all (its table lost, or an earlier
                      // version's file): content cannot tell, its file time may
    };
    struct Judged
    {
        QString file;
        Verdict verdict = Verdict::Unreadable;
        int marks = 0; // how many marks it holds: the later in the history, the more
    };
    // Judges `files` against the copy `copy`. False when the copy holds no
    // mark (written by an earlier version): content cannot tell then.
    static bool judge(const QString &copy, const QStringList &files, QList<Judged> *judged);
};
