// Library folders inside library folders: adding a folder around existing
// ones takes them in, and folders found nested (an older version let them
// be added, a restore may carry one over) are taken into the outermost one.
// A file lies in one library folder only, so it is shown in one asset.

#include "library/Database.h"
#include "library/FolderNesting.h"
#include "library/PathKeys.h"

#include <QDateTime>
#include <QDebug>
#include <QMap>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

QList<QPair<QString, QVariantList>> Database::takeInStatements(qint64 innerId,
                                                              const QString &outerPath)
{
    const QVariantList id{innerId};
    const QString outer = QStringLiteral("(SELECT id FROM folders WHERE path=?)");
    // What is keyed by asset key (favourites, exclusions, tags of every
    // source, classifications and their marks, AI state) stays. Most keys do
    // not hang on the library folder, and the outer folder's scan writes the
    // same files' assets under them again; those that do (an HDRI family
    // named by the library folder itself, a source layout right below it)
    // are moved to the keys that scan gives the same files. For that, the
    // inner folder is remembered with the key each of its files had.
    return {
        {QStringLiteral("INSERT OR IGNORE INTO taken_in_keys(folder_id,path,asset_key) SELECT "
                        "%1,f.path,a.key FROM files f JOIN asset_files af ON af.file_id=f.id JOIN "
                        "assets a ON a.id=af.asset_id WHERE f.folder_id=?")
             .arg(outer),
         {outerPath, innerId}},
        {QStringLiteral("INSERT OR IGNORE INTO taken_in_folders(folder_id,root) SELECT %1,path "
                        "FROM folders WHERE id=?")
             .arg(outer),
         {outerPath, innerId}},
        // Folders it had taken in itself, not yet matched, go with it.
        {QStringLiteral("INSERT OR IGNORE INTO taken_in_keys(folder_id,path,asset_key) SELECT "
                        "%1,path,asset_key FROM taken_in_keys WHERE folder_id=?")
             .arg(outer),
         {outerPath, innerId}},
        {QStringLiteral("INSERT OR IGNORE INTO taken_in_folders(folder_id,root) SELECT %1,root "
                        "FROM taken_in_folders WHERE folder_id=?")
             .arg(outer),
         {outerPath, innerId}},
        {QStringLiteral("DELETE FROM taken_in_keys WHERE folder_id=?"), id},
        {QStringLiteral("DELETE FROM taken_in_folders WHERE folder_id=?"), id},
        {QStringLiteral("DELETE FROM asset_files WHERE asset_id IN (SELECT id FROM assets WHERE "
                        "folder_id=?) OR file_id IN (SELECT id FROM files WHERE folder_id=?)"),
         {innerId, innerId}},
        {QStringLiteral("DELETE FROM assets WHERE folder_id=?"), id},
        {QStringLiteral("DELETE FROM files WHERE folder_id=?"), id},
        {QStringLiteral("DELETE FROM scanned_folders WHERE folder_id=?"), id},
        {QStringLiteral("DELETE FROM grouped_folders WHERE folder_id=?"), id},
        // Until the outer folder's scan has found the inner one's files
        // again, its rows are not what its files make: a quit before then
        // leaves it to be regrouped at the next start.
        {QStringLiteral("DELETE FROM grouped_folders WHERE folder_id=%1").arg(outer),
         {outerPath}},
        {QStringLiteral("INSERT OR IGNORE INTO mount_points(folder_id,path) SELECT %1,path FROM "
                        "mount_points WHERE folder_id=?")
             .arg(outer),
         {outerPath, innerId}},
        {QStringLiteral("DELETE FROM mount_points WHERE folder_id=?"), id},
        // A user's folder taken into a download's folder must stay in the
        // user's list.
        {QStringLiteral("UPDATE folders SET managed=0 WHERE path=? AND (SELECT managed FROM "
                        "folders WHERE id=?)=0"),
         {outerPath, innerId}},
        {QStringLiteral("DELETE FROM folders WHERE id=?"), id},
    };
}

qint64 Database::addFolderAround(const QString &path, bool managed,
                                 const QList<FolderEntry> &enclosed, QStringList *takenIn,
                                 QString *error)
{
    QList<QPair<QString, QVariantList>> statements{
        {QStringLiteral("INSERT INTO folders(path,created,managed) VALUES(?,?,?)"),
         {path, QDateTime::currentDateTimeUtc().toString(Qt::ISODate), managed ? 1 : 0}}};
    for (const FolderEntry &inner : enclosed)
        statements.append(takeInStatements(inner.first, path));
    if (!runInTransaction(statements, QStringLiteral("Unable to start database transaction."),
                          QString(), error))
        return 0;
    QSqlQuery lookup(m_connection);
    if (!runStatement(lookup, QStringLiteral("SELECT id FROM folders WHERE path=?"), {path}, error)
        || !lookup.next())
        return 0;
    if (takenIn) {
        for (const FolderEntry &inner : enclosed)
            takenIn->append(inner.second);
    }
    return lookup.value(0).toLongLong();
}

bool Database::takeInNestedFolders(QStringList *takenIn, QString *error)
{
    if (!isOpen()) {
        if (error)
            *error = QStringLiteral("Database is not open.");
        return false;
    }
    const auto pairs = FolderNesting::nested(folders());
    if (pairs.isEmpty())
        return true;
    QList<QPair<QString, QVariantList>> statements;
    for (const auto &[inner, outer] : pairs)
        statements.append(takeInStatements(inner.first, outer.second));
    if (!runInTransaction(statements, QStringLiteral("Unable to start database transaction."),
                          QString(), error))
        return false;
    for (const auto &[inner, outer] : pairs) {
        qInfo().noquote() << "Library folder" << inner.second << "taken into" << outer.second;
        if (takenIn)
            takenIn->append(inner.second + QStringLiteral(" -> ") + outer.second);
    }
    return true;
}

bool Database::takenInRoots(qint64 folderId, QStringList *roots, QString *error) const
{
    // A file opened read-only may be an earlier version's, without the
    // table; nothing can be moved there.
    if (m_readOnly)
        return true;
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    if (!runStatement(query,
                      QStringLiteral("SELECT root FROM taken_in_folders WHERE folder_id=? ORDER BY "
                                     "root"),
                      {folderId}, error))
        return false;
    while (query.next())
        roots->append(query.value(0).toString());
    return true;
}

bool Database::moveTakenInRows(qint64 folderId, const QHash<QString, QStringList> &regrouped,
                               bool listedWhole, UserRowMoves *moves, QString *error)
{
    QStringList roots;
    if (!takenInRoots(folderId, &roots, error))
        return false;
    if (roots.isEmpty())
        return true;
    QStringList rootKeys;
    for (const QString &root : roots)
        rootKeys.append(PathKeys::key(root));
    const auto belowARoot = [&rootKeys](const QString &path) {
        const QString key = PathKeys::key(path);
        return std::any_of(rootKeys.cbegin(), rootKeys.cend(),
                           [&key](const QString &root) { return PathKeys::isBelow(key, root); });
    };

    // The keys each file had: as its asset was stored, and as the former
    // library folder groups it now (the only account of a removed asset).
    QHash<QString, QStringList> oldKeys = regrouped;
    {
        QSqlQuery query(m_connection);
        query.setForwardOnly(true);
        if (!runStatement(query,
                          QStringLiteral("SELECT path,asset_key FROM taken_in_keys WHERE "
                                         "folder_id=?"),
                          {folderId}, error))
            return false;
        while (query.next()) {
            QStringList &keys = oldKeys[query.value(0).toString()];
            const QString key = query.value(1).toString();
            if (!keys.contains(key))
                keys.append(key);
        }
    }
    // And every removal that remembers a file below them: their files' rows
    // went when they were taken in, which a removed asset's keys alone do
    // not tell.
    {
        QSet<QString> removedKeys;
        if (!readRemovedKeys(&removedKeys, error))
            return false;
        for (const QString &root : std::as_const(roots)) {
            QList<QPair<QString, QString>> remembered;
            if (!readRemovedFilesBelow(root, &remembered, error))
                return false;
            for (const auto &[path, key] : std::as_const(remembered)) {
                QStringList &keys = oldKeys[path];
                if (removedKeys.contains(key) && !keys.contains(key))
                    keys.append(key);
            }
        }
    }
    // The keys the folder's files have now, and each key's files.
    QHash<QString, QString> newKeyOf;
    QHash<QString, QStringList> filesOf;
    {
        QSqlQuery query(m_connection);
        query.setForwardOnly(true);
        if (!runStatement(query,
                          QStringLiteral("SELECT f.path,a.key FROM files f JOIN asset_files af ON "
                                         "af.file_id=f.id JOIN assets a ON a.id=af.asset_id WHERE "
                                         "f.folder_id=?"),
                          {folderId}, error))
            return false;
        while (query.next()) {
            const QString path = query.value(0).toString();
            const QString key = query.value(1).toString();
            filesOf[key].append(path);
            if (belowARoot(path))
                newKeyOf.insert(path, key);
        }
    }
    // Every key the former library folders' files had is gone with them:
    // whatever key the outer folder gives a file takes its rows.
    UserRowMoves result;
    if (!carryUserRows(folderId, oldKeys, newKeyOf, filesOf, {}, &result, error))
        return false;
    if (listedWhole) {
        for (const QString &sql : {QStringLiteral("DELETE FROM taken_in_keys WHERE folder_id=?"),
                                   QStringLiteral("DELETE FROM taken_in_folders WHERE folder_id=?")}) {
            QSqlQuery query(m_connection);
            if (!runStatement(query, sql, {folderId}, error))
                return false;
        }
    }
    qInfo().noquote() << "Library folders taken in:" << roots.join(QStringLiteral(", "))
                      << "- the user's rows follow their files to" << result.changed.size()
                      << "keys,"
                      << result.removed.size() << "keys removed with them";
    if (moves) {
        moves->changed.unite(result.changed);
        moves->removed.append(result.removed);
    }
    return true;
}

bool Database::carryUserRows(qint64 folderId, const QHash<QString, QStringList> &oldKeys,
                             const QHash<QString, QString> &newKeyOf,
                             const QHash<QString, QStringList> &filesOf,
                             const QSet<QString> &keysBefore, UserRowMoves *moves,
                             QString *error)
{
    QSet<QString> excluded;
    if (!readRemovedKeys(&excluded, error))
        return false;
    const auto namesAnAsset = [this](const QString &key, bool *names, QString *failure) {
        QSqlQuery query(m_connection);
        if (!runStatement(query, QStringLiteral("SELECT EXISTS(SELECT 1 FROM assets WHERE key=?)"),
                          {key}, failure)
            || !query.next())
            return false;
        *names = query.value(0).toBool();
        return true;
    };

    // Old key to new key, each pair once, in a fixed order.
    QMap<QString, QSet<QString>> targets;
    for (auto it = newKeyOf.cbegin(); it != newKeyOf.cend(); ++it) {
        for (const QString &old : oldKeys.value(it.key())) {
            if (old != it.value())
                targets[old].insert(it.value());
        }
    }
    // An old key that still names an asset keeps its rows; only keys that
    // are new (split off it) get copies of them.
    QSet<QString> stillNamed;
    for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
        bool names = filesOf.contains(it.key());
        if (!names && !namesAnAsset(it.key(), &names, error))
            return false;
        if (names)
            stillNamed.insert(it.key());
    }
    const QStringList copies{
        QStringLiteral("INSERT OR IGNORE INTO favorites(asset_key,created) SELECT ?,created FROM "
                        "favorites WHERE asset_key=?"),
        QStringLiteral("INSERT OR IGNORE INTO asset_tags(asset_key,tag_id,source) SELECT "
                        "?,tag_id,source FROM asset_tags WHERE asset_key=? AND lower(source) IN "
                        "('user','ai')"),
        QStringLiteral("INSERT OR IGNORE INTO asset_classifications(asset_key,taxonomy_path,"
                        "facet,taxonomy_signature) SELECT ?,taxonomy_path,facet,"
                        "taxonomy_signature FROM asset_classifications WHERE asset_key=?"),
        QStringLiteral("INSERT OR IGNORE INTO ai_analysis_state(asset_key,input_fingerprint,"
                        "model_signature,vector_signature,completed_at_ms) SELECT ?,"
                        "input_fingerprint,model_signature,vector_signature,completed_at_ms FROM "
                        "ai_analysis_state WHERE asset_key=?"),
    };
    UserRowMoves result;
    for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
        // A removed key's rows are hidden with its files and carry nothing:
        // the removal was the user's last word on those files, and a set
        // they join that is shown is a new one (its files are not all
        // removed ones), unmarked. The rows stay on their key.
        if (excluded.contains(it.key()))
            continue;
        QStringList sorted(it->cbegin(), it->cend());
        std::sort(sorted.begin(), sorted.end());
        for (const QString &target : std::as_const(sorted)) {
            if (stillNamed.contains(it.key()) && keysBefore.contains(target))
                continue;
            for (const QString &copy : copies) {
                QSqlQuery query(m_connection);
                if (!runStatement(query, copy, {target, it.key()}, error))
                    return false;
                if (query.numRowsAffected() > 0)
                    result.changed.insert(target);
            }
        }
    }

    // An asset all of whose files made assets the user removed is not
    // shown: the removal keeps out its files by path wherever they are
    // grouped, and no removal goes to the key they have now (a set of other
    // files made later under that key is shown). One that holds other files
    // too is shown (its files are not all the user's removal). The files
    // are remembered with the removal they came from, for later scans.
    QStringList removedTargets;
    for (auto it = filesOf.cbegin(); it != filesOf.cend(); ++it) {
        if (excluded.contains(it.key()))
            continue;
        const bool allRemoved =
            std::all_of(it->cbegin(), it->cend(), [&](const QString &path) {
                const QStringList keys = newKeyOf.contains(path) ? oldKeys.value(path)
                                                                 : QStringList();
                return std::any_of(keys.cbegin(), keys.cend(),
                                   [&](const QString &key) { return excluded.contains(key); });
            });
        if (allRemoved)
            removedTargets.append(it.key());
    }
    std::sort(removedTargets.begin(), removedTargets.end());
    for (const QString &key : std::as_const(removedTargets)) {
        for (const QString &path : filesOf.value(key)) {
            for (const QString &old : oldKeys.value(path)) {
                if (!excluded.contains(old))
                    continue;
                QSqlQuery remember(m_connection);
                if (!runStatement(remember,
                                  QStringLiteral("INSERT OR IGNORE INTO removed_asset_files("
                                                 "path,asset_key) VALUES(?,?)"),
                                  {path, old}, error))
                    return false;
            }
        }
        for (const QString &sql :
             {QStringLiteral("DELETE FROM asset_files WHERE asset_id IN (SELECT id FROM assets "
                             "WHERE folder_id=? AND key=?)"),
              QStringLiteral("DELETE FROM assets WHERE folder_id=? AND key=?")}) {
            QSqlQuery query(m_connection);
            if (!runStatement(query, sql, {folderId, key}, error))
                return false;
        }
        result.changed.remove(key);
        result.removed.append(key);
    }

    // What was derived for keys no asset has any more goes; the favourite,
    // the user's and the tagger's tags stay on the key, to apply again
    // should an asset of that key come back. A key that still names an
    // asset (of this or another library folder) keeps everything.
    for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
        if (stillNamed.contains(it.key()))
            continue;
        for (const QString &sql :
             {QStringLiteral("DELETE FROM asset_classifications WHERE asset_key=?"),
              QStringLiteral("DELETE FROM ai_analysis_state WHERE asset_key=?"),
              QStringLiteral("DELETE FROM asset_derivations WHERE asset_key=?"),
              QStringLiteral("DELETE FROM asset_tags WHERE asset_key=? AND lower(source)<>'user' "
                             "AND lower(source)<>'ai'")}) {
            QSqlQuery query(m_connection);
            if (!runStatement(query,
                              sql + QStringLiteral(" AND NOT EXISTS(SELECT 1 FROM assets WHERE "
                                                   "key=?)"),
                              {it.key(), it.key()}, error))
                return false;
        }
    }
    // The keys that got rows are derived again: their tags are new to them.
    for (const QString &key : std::as_const(result.changed)) {
        QSqlQuery query(m_connection);
        if (!runStatement(query, QStringLiteral("DELETE FROM asset_derivations WHERE asset_key=?"),
                          {key}, error))
            return false;
    }
    if (moves) {
        moves->changed.unite(result.changed);
        moves->removed.append(result.removed);
    }
    return true;
}

bool Database::moveTakenInRowsAlone(qint64 folderId, const QHash<QString, QStringList> &regrouped,
                                    bool listedWhole, UserRowMoves *moves, QString *error)
{
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"), error))
        return false;
    if (!moveTakenInRows(folderId, regrouped, listedWhole, moves, error)) {
        rollback();
        return false;
    }
    if (!m_connection.commit()) {
        noteFailure(m_connection.lastError());
        if (error)
            *error = m_connection.lastError().text();
        rollback();
        return false;
    }
    return true;
}
