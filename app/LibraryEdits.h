#pragma once

#include "app/LibraryWriteQueue.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class Database;
class Taxonomy;

// The user's edits of the library as the write queue takes them: the write
// itself, and a record of it that can be kept in a file and turned back into
// the same write at the next start (KeptEdits). The window's actions and the
// start that writes kept edits build them here alike, so a kept edit lands
// exactly as it would have.
//
// Every write can run twice (a kept edit may have landed after all).
class LibraryEdits
{
public:
    struct Edit
    {
        QJsonObject record;
        LibraryWriteQueue::Write write; // empty: the record names no edit
    };

    static Edit favourite(const QString &assetKey, bool favourite);
    // With a loaded taxonomy the asset's classifications follow its tags in
    // the same write. `tagged` (may be null) is set once the tag is written.
    static Edit userTag(const QString &assetKey, const QString &tag, bool add,
                        const Taxonomy &taxonomy,
                        std::shared_ptr<std::atomic<bool>> tagged = {});
    static Edit assetRemoval(const QString &assetKey);
    // `folderId` (may be null) receives the new folder's id, `takenIn` the
    // library folders inside it that it took in.
    static Edit folderAddition(const QString &path, std::shared_ptr<qint64> folderId = {},
                               std::shared_ptr<QStringList> takenIn = {});
    // A finished download's folder: the library folder around it when there
    // is one, else a managed folder of its own.
    static Edit downloadFolder(const QString &path, std::shared_ptr<qint64> folderId = {});
    // Removes the folder `folderId` when it still has `path` (compared as
    // the library compares folders), else the folder of that path, if any.
    static Edit folderRemoval(qint64 folderId, const QString &path);

    // The edit a kept record stands for.
    static Edit fromRecord(const QJsonObject &record, const Taxonomy &taxonomy,
                           std::shared_ptr<qint64> folderId = {});
    // The folder a kept record adds, if it adds one.
    static bool addsFolder(const QJsonObject &record);
    // Whether an edit `database` just failed may yet be written: the place
    // failed it (a full disk, another connection's lock, a library that
    // cannot be written now), not the library itself, which refuses some
    // edits whatever happens (a blank tag, a key too long, a folder path
    // that is a file) in its own words, whatever they are. Asked of the
    // connection that failed it, before it runs anything else.
    static bool mayApplyLater(const Database &database);
    // A kept edit in the user's words ("the star on “Crate”"), and a few of
    // them in one phrase.
    static QString describe(const QJsonObject &record);
    static QString describe(const QList<QJsonObject> &records);
    // Whether the edit `newer` makes the earlier edit `older` moot: the same
    // favourite, tag or folder set again, or the asset removed.
    static bool overrides(const QJsonObject &newer, const QJsonObject &older);
    // What an edit is of, the same for every edit one may override: the
    // asset's key, or the folder's path as the library compares it.
    static QString subject(const QJsonObject &record);
};
