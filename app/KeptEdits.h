#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

// The user's edits of the library that could not be written at once (another
// connection held the write lock, the disk was full), kept in a small file
// beside the library until they are written: the moment one has to wait,
// before anything waits on it, so no quit, signal or crash can lose it.
//
// One edit a line, each a JSON object naming its kind ("edit") and what it
// needs. A line is added by appending it whole (written and synced, or cut
// off again); lines go only by replacing the file whole (QSaveFile), so a
// line is never half there. A line that does not read as an edit (a damaged
// file) is counted, never guessed at, and the file is then kept aside under
// another name rather than removed, so nothing in it is lost.
//
// Static; any thread.
class KeptEdits
{
public:
    struct Read
    {
        QList<QJsonObject> edits; // in the order they were made
        int unreadable = 0;       // lines that are not an edit
        bool missing = true;      // no file at all
        QString error;            // the file is there but could not be read
    };

    // Where the edits of the library at `libraryPath` are kept.
    static QString pathFor(const QString &libraryPath);

    static Read read(const QString &path);
    // Replaces the file with `edits` (none: removes it). False with a reason
    // when it could not be written; the old file is then unchanged.
    static bool write(const QString &path, const QList<QJsonObject> &edits, QString *error);
    // Adds `edit` as the file's last line, on the disk once this returns
    // true. False with a reason (a full disk) when it could not: the file is
    // then as it was.
    static bool append(const QString &path, const QJsonObject &edit, QString *error);
    // Takes out the lines `gone` says are done with, keeping the others in
    // their order; the file goes when none is left. A file that does not
    // read whole is left as it is (its lines are set aside at the next start,
    // and writing an edit twice changes nothing). False with a reason when
    // the file could not be replaced; it is then unchanged.
    static bool remove(const QString &path, const std::function<bool(const QJsonObject &)> &gone,
                       QString *error);
    // Renames the file out of the way ("<name>.unreadable-<time>"), keeping
    // its content; returns the new path, empty when it could not be moved.
    static QString setAside(const QString &path, QString *error);

    // Why kept edits were not written, in the user's words: who held the
    // library (`heldBy`, as WriteLockHolder says it), a full disk, or the
    // library's own words.
    static QString reason(const QString &error, const QString &heldBy,
                          const QString &databasePath);

    // Whether a line's object is an edit at all: it names its kind.
    static bool isEdit(const QJsonObject &edit);
};
