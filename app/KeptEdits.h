#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <mutex>

// The user's edits of the library that could not be written at once (another
// connection held the write lock, the disk was full), kept in a small file
// beside the library until they are written: the moment one has to wait,
// before anything waits on it, so no quit, signal or crash can lose it.
//
// One edit a line, each a JSON object naming its kind ("edit") and what it
// needs. A line is added by appending it whole (or cut off again); lines go
// only by replacing the file whole (a new file beside it, on the disk before
// it takes the name), so a line is never half there. The name is never
// followed through a link, so nothing is written outside the data folder: a
// link in its place is not a regular file, set aside as any odd file is. A line that does not read as an edit (a damaged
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
    // Adds `edit` as the file's last line, whole, holding `appends` while it
    // does. It is in the file once this returns true, which outlives any end
    // of the process; on the disk itself once sync() ran (on a thread that
    // may wait for the disk). False with a reason (a full disk) when it could
    // not: the file is then as it was.
    static bool append(const QString &path, const QJsonObject &edit, std::mutex &appends,
                       QString *error);
    // Puts what was appended on the disk (the file and its name).
    static void sync(const QString &path);
    // Takes out the lines the judge says are done with, keeping the others
    // in their order; the file goes when none is left. `judgeAsRead` runs
    // under `appends` at the moment the file is read, so what it knows (the
    // edits appended so far) is what that read holds; the judge it returns
    // then runs on those lines outside the lock. Lines appended after the
    // read are carried over unjudged. A file that does not read whole is
    // left as it is (its lines are set aside at the next start). False with
    // a reason when the file could not be replaced; it is then unchanged.
    // Waits for the disk: never on the window's thread.
    using Judge = std::function<bool(const QJsonObject &)>;
    static bool remove(const QString &path, const std::function<Judge()> &judgeAsRead,
                       std::mutex &appends, QString *error);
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
    // A line as the file holds it (without its end), the same for the same
    // edit however it was read or made.
    static QByteArray lineOf(const QJsonObject &edit);

    // A loss of edits at a quit nobody could be told of (a signal), noted in
    // the settings store (often on another disk than the full one that lost
    // them) for the next start; false with a reason when it could not be.
    static bool noteLoss(const QString &text, QString *error);
    // The noted text, and the note gone; empty when there is none.
    static QString takeLossNote();
};
