// What a folder scan carries of the user's rows: the keys the files of the
// rewritten folders had before (their assets' keys, and the removals that
// remember them), the files a removed key holds back, and the user's rows
// following the files whose key changed. All inside the scan's transaction
// (see DatabaseScanWrite.cpp).

#include "library/AssetGrouping.h"
#include "library/Database.h"
#include "library/SqliteRowStatement.h"

#include <QDebug>
#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

bool Database::readRemovedKeys(QSet<QString> *keys, QString *error) const
{
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    if (!runStatement(query, QStringLiteral("SELECT asset_key FROM asset_exclusions"), {}, error))
        return false;
    while (query.next())
        keys->insert(query.value(0).toString());
    return true;
}

bool Database::readKeysBeforeWrite(qint64 folderId, QHash<QString, QStringList> *oldKeys,
                                   QString *error) const
{
    const auto add = [oldKeys](const QString &path, const QString &key) {
        QStringList &keys = (*oldKeys)[path];
        if (!keys.contains(key))
            keys.append(key);
    };
    // The files of the rewritten folders, each found by its path's range in
    // the (folder_id, path) index: a folder's own files lie between
    // "<folder>/" and "<folder>0" ('0' follows '/'). Driven from the few
    // changed folders, a one-file rescan reads a handful of rows, not every
    // file of the library folder.
    const QString inChanged = QStringLiteral(
        "temp.scan_changed_folders c CROSS JOIN files f ON f.folder_id=? AND "
        "f.path>(CASE WHEN substr(c.path,-1)='/' THEN c.path ELSE c.path||'/' END) AND "
        "f.path<(CASE WHEN substr(c.path,-1)='/' THEN substr(c.path,1,length(c.path)-1)||'0' "
        "ELSE c.path||'0' END) AND f.folder=c.path");

    // The files of the changed folders that the user's removals remember,
    // found by path whether or not a row of them is left (a rewrite drops
    // the rows of a removed asset's files, which it does not write): a file
    // keeps its removal whatever became of its row. Driven from the changed
    // folders, as above; a folder's own files only.
    QHash<QString, QStringList> removedHolding;
    {
        QSqlQuery query(m_connection);
        query.setForwardOnly(true);
        if (!runStatement(
                query,
                QStringLiteral("SELECT r.path,r.asset_key FROM temp.scan_changed_folders c "
                               "CROSS JOIN removed_asset_files r ON r.path>%1 AND "
                               "r.path<(CASE WHEN substr(c.path,-1)='/' THEN "
                               "substr(c.path,1,length(c.path)-1)||'0' ELSE c.path||'0' END) AND "
                               "instr(substr(r.path,length(%1)+1),'/')=0")
                    .arg(QStringLiteral("(CASE WHEN substr(c.path,-1)='/' THEN c.path ELSE "
                                        "c.path||'/' END)")),
                {}, error))
            return false;
        while (query.next())
            removedHolding[query.value(0).toString()].append(query.value(1).toString());
    }
    QSet<QString> removedKeys;
    if (!readRemovedKeys(&removedKeys, error))
        return false;

    // The asset each file is linked to; an unlinked file not remembered
    // stands for its removed asset by the key it was itself read under,
    // which names that asset unless a mesh folder took the file in, only
    // where the removal remembers no file at all (made by a version that
    // kept none): a removal that remembers its files names every one of
    // them, and an unlinked file it does not name was loose, not removed.
    QSet<QString> remembering;
    const auto remembersFiles = [&](const QString &key, bool *remembers) {
        if (remembering.contains(key)) {
            *remembers = true;
            return true;
        }
        QSqlQuery any(m_connection);
        if (!runStatement(any,
                          QStringLiteral("SELECT EXISTS(SELECT 1 FROM removed_asset_files WHERE "
                                         "asset_key=?)"),
                          {key}, error)
            || !any.next())
            return false;
        *remembers = any.value(0).toBool();
        if (*remembers)
            remembering.insert(key);
        return true;
    };
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    if (!runStatement(query,
                      QStringLiteral("SELECT f.path,a.key,f.key FROM %1 LEFT JOIN asset_files af "
                                     "ON af.file_id=f.id LEFT JOIN assets a ON a.id=af.asset_id")
                          .arg(inChanged),
                      {folderId}, error))
        return false;
    while (query.next()) {
        const QString path = query.value(0).toString();
        if (!query.value(1).isNull()) {
            add(path, query.value(1).toString());
            continue;
        }
        const QString own = query.value(2).toString();
        if (removedHolding.contains(path) || !removedKeys.contains(own))
            continue;
        bool remembers = false;
        if (!remembersFiles(own, &remembers))
            return false;
        if (!remembers)
            add(path, own);
    }
    // And every removal that remembers the file, beside the asset it is in
    // now (maps of a removed set a new mesh took in): should that asset
    // lose its other files, the removal holds again. A removal undone since
    // (a key no longer removed) says nothing.
    for (auto it = removedHolding.cbegin(); it != removedHolding.cend(); ++it) {
        for (const QString &key : *it) {
            if (removedKeys.contains(key))
                add(it.key(), key);
        }
    }
    return true;
}

bool Database::rememberHeldBackFiles(sqlite3 *handle, const AssetGrouping &grouping,
                                     QString *error)
{
    // Only for a removal that remembers no file (made by a version that
    // kept none): it takes the files it holds back, which stood for it by
    // their key. A removal that remembers its files named every one of them
    // as the user removed it; a file new to its key is hidden while the key
    // is, and never counts as removed itself.
    QMap<QString, QList<const IndexedFile *>> held;
    for (auto it = grouping.heldBackFiles().cbegin(); it != grouping.heldBackFiles().cend();
         ++it) {
        QSqlQuery any(m_connection);
        if (!runStatement(any,
                          QStringLiteral("SELECT EXISTS(SELECT 1 FROM removed_asset_files WHERE "
                                         "asset_key=?)"),
                          {it.key()}, error)
            || !any.next())
            return false;
        if (!any.value(0).toBool())
            held.insert(it.key(), *it);
    }
    if (held.isEmpty())
        return true;
    static const char kRemember[] =
        "INSERT OR IGNORE INTO removed_asset_files(path,asset_key) VALUES(?,?)";
    if (handle) {
        SqliteRowStatement remember(handle, QByteArray(kRemember), 2);
        if (!remember.prepare(error))
            return false;
        for (auto it = held.cbegin(); it != held.cend(); ++it) {
            for (const IndexedFile *file : *it) {
                remember.add(file->path);
                remember.add(it.key());
                if (!remember.endRow(error))
                    return false;
            }
        }
        return remember.flush(error);
    }
    QSqlQuery remember(m_connection);
    if (!remember.prepare(QString::fromLatin1(kRemember))) {
        *error = remember.lastError().text();
        return false;
    }
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        for (const IndexedFile *file : *it) {
            remember.bindValue(0, file->path);
            remember.bindValue(1, it.key());
            if (!remember.exec()) {
                *error = remember.lastError().text();
                return false;
            }
        }
    }
    return true;
}

bool Database::carryScanUserRows(qint64 folderId, const QHash<QString, QStringList> &oldKeys,
                                 const AssetGrouping &grouping, UserRowMoves *moves, QString *error)
{
    // Only assets holding a file that had another key can take rows or a
    // removal: the rest keep theirs by key, as they are.
    QHash<QString, QString> newKeyOf;
    QHash<QString, QStringList> filesOf;
    for (const AssetGrouping::Asset &asset : grouping.assets()) {
        bool keyChanged = false;
        for (const IndexedFile *file : asset.files) {
            const auto old = oldKeys.constFind(file->path);
            if (old == oldKeys.constEnd())
                continue;
            newKeyOf.insert(file->path, asset.key);
            keyChanged = keyChanged || old->size() != 1 || old->first() != asset.key;
        }
        if (!keyChanged)
            continue;
        QStringList &paths = filesOf[asset.key];
        for (const IndexedFile *file : asset.files)
            paths.append(file->path);
    }
    if (filesOf.isEmpty())
        return true;
    QSet<QString> keysBefore;
    for (const QStringList &keys : oldKeys)
        keysBefore.unite(QSet<QString>(keys.cbegin(), keys.cend()));
    UserRowMoves result;
    if (!carryUserRows(folderId, oldKeys, newKeyOf, filesOf, keysBefore, &result, error))
        return false;
    if (!result.changed.isEmpty() || !result.removed.isEmpty())
        qInfo().noquote() << "Files given other keys: the user's rows follow them to"
                          << result.changed.size() << "keys," << result.removed.size()
                          << "keys removed with them";
    if (moves) {
        moves->changed.unite(result.changed);
        moves->removed.append(result.removed);
    }
    return true;
}
