#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// The user's edits of the library that quitting could not write (another
// connection held the write lock past the quit's bound), kept in a small
// file beside the library until the next start writes them.
//
// One edit a line, each a JSON object naming its kind ("edit") and what it
// needs; the file is replaced whole (QSaveFile), never appended, so it is
// either the old or the new one. A line that does not read as an edit (a
// damaged file) is counted, never guessed at, and the file is then kept
// aside under another name rather than removed, so nothing in it is lost.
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
    // Renames the file out of the way ("<name>.unreadable-<time>"), keeping
    // its content; returns the new path, empty when it could not be moved.
    static QString setAside(const QString &path, QString *error);

    // Whether a line's object is an edit at all: it names its kind.
    static bool isEdit(const QJsonObject &edit);
};
