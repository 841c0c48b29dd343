// The last step of a folder scan: one transaction that replaces the rows of
// the changed folders with the assets and files the grouping assembled.
// Rows go in through statements prepared once, on SQLite's own handle where
// the driver gives it. What it carries of the user's rows is in
// DatabaseScanCarry.cpp.

#include "library/AssetGrouping.h"
#include "library/Database.h"
#include "library/FileRowEncoder.h"
#include "library/SqliteHandle.h"
#include "library/SqliteRowStatement.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <optional>

#include <sqlite3.h>

namespace {

void appendMessage(QStringList *messages, const QString &text)
{
    if (messages)
        messages->append(text);
}

// Inserts rows through multi-row INSERT statements: the statement for a full
// batch is prepared once and re-bound; only the last, partial batch gets a
// statement of its own. Far fewer statement executions than one per row.
class BatchInsert
{
public:
    BatchInsert(const QSqlDatabase &db, const QString &head, int columns, int rowsPerStatement)
        : m_db(db)
        , m_head(head)
        , m_columns(columns)
        , m_rowsPerStatement(rowsPerStatement)
        , m_full(db)
    {
    }

    bool add(const QVariantList &row, QString *error)
    {
        m_pending.append(row);
        if (m_pending.size() < qsizetype(m_columns) * m_rowsPerStatement)
            return true;
        if (!m_fullPrepared) {
            if (!m_full.prepare(statement(m_rowsPerStatement))) {
                *error = m_full.lastError().text();
                return false;
            }
            m_fullPrepared = true;
        }
        return run(m_full, error);
    }

    bool flush(QString *error)
    {
        if (m_pending.isEmpty())
            return true;
        QSqlQuery partial(m_db);
        if (!partial.prepare(statement(int(m_pending.size() / m_columns)))) {
            *error = partial.lastError().text();
            return false;
        }
        return run(partial, error);
    }

    void finish() { m_full.finish(); }

private:
    QString statement(int rows) const
    {
        return QString::fromUtf8(SqliteRowStatement::rowsStatement(m_head.toUtf8(), m_columns, rows));
    }

    bool run(QSqlQuery &query, QString *error)
    {
        for (qsizetype i = 0; i < m_pending.size(); ++i)
            query.bindValue(int(i), m_pending.at(i));
        m_pending.clear();
        if (!query.exec()) {
            *error = query.lastError().text();
            return false;
        }
        return true;
    }

    QSqlDatabase m_db;
    QString m_head;
    int m_columns;
    int m_rowsPerStatement;
    QSqlQuery m_full;
    bool m_fullPrepared = false;
    QVariantList m_pending;
};

} // namespace

bool Database::dropDerivationMarks(sqlite3 *handle, const AssetGrouping &grouping,
                                   QString *error)
{
    const QMap<QString, AssetGrouping::Asset> &assets = grouping.assets();
    // Most scans find none at all (a first scan, a library derived before the
    // marks existed): one look spares a statement per asset.
    {
        QSqlQuery any(m_connection);
        if (!any.exec(QStringLiteral("SELECT EXISTS(SELECT 1 FROM asset_derivations)"))
            || !any.next()) {
            *error = any.lastError().text();
            return false;
        }
        if (!any.value(0).toBool())
            return true;
    }
    static const char kDrop[] = "DELETE FROM asset_derivations WHERE asset_key=?";
    if (handle) {
        SqliteRowStatement drop(handle, QByteArray(kDrop), 1);
        if (!drop.prepare(error))
            return false;
        for (auto it = assets.cbegin(); it != assets.cend(); ++it) {
            drop.add(it.key());
            if (!drop.endRow(error))
                return false;
        }
        return drop.flush(error);
    }
    QSqlQuery drop(m_connection);
    if (!drop.prepare(QString::fromLatin1(kDrop))) {
        *error = drop.lastError().text();
        return false;
    }
    for (auto it = assets.cbegin(); it != assets.cend(); ++it) {
        drop.bindValue(0, it.key());
        if (!drop.exec()) {
            *error = drop.lastError().text();
            return false;
        }
    }
    return true;
}

bool Database::markFolderScanned(qint64 folderId, bool completed, QString *error)
{
    // A folder removed meanwhile gets no mark: its id may be given to a
    // folder added later. A scan that could not list everything leaves a
    // completed mark as it is, and otherwise says the scan is to be resumed.
    QSqlQuery mark(m_connection);
    return runStatement(
        mark,
        QStringLiteral("INSERT OR %1 INTO scanned_folders(folder_id,scanned) SELECT ?,? WHERE "
                       "EXISTS(SELECT 1 FROM folders WHERE id=?)")
            .arg(completed ? QStringLiteral("REPLACE") : QStringLiteral("IGNORE")),
        {folderId,
         completed ? QDateTime::currentDateTimeUtc().toString(Qt::ISODate)
                   : QString::fromLatin1(kIncompleteScanMark),
         folderId},
        error);
}

bool Database::markFolderGrouped(qint64 folderId, const QString &signature, QString *error)
{
    QSqlQuery mark(m_connection);
    return runStatement(mark,
                        QStringLiteral("INSERT OR REPLACE INTO grouped_folders(folder_id,"
                                       "settings_signature) SELECT ?,? WHERE EXISTS(SELECT 1 FROM "
                                       "folders WHERE id=?)"),
                        {folderId, signature, folderId}, error);
}

bool Database::rememberMountPoints(qint64 folderId, const QStringList &mountPoints,
                                   QString *error)
{
    for (const QString &path : mountPoints) {
        QSqlQuery remember(m_connection);
        if (!runStatement(remember,
                          QStringLiteral("INSERT OR IGNORE INTO mount_points(folder_id,path) "
                                         "SELECT ?,? WHERE EXISTS(SELECT 1 FROM folders WHERE "
                                         "id=?)"),
                          {folderId, path, folderId}, error))
            return false;
    }
    return true;
}

bool Database::writeScan(qint64 folderId, const AssetGrouping &grouping, bool listedWhole,
                         const QStringList &mountPoints, const QString &signature,
                         QStringList *messages, QStringList *removedKeys,
                         const QHash<QString, QStringList> *takenInKeys, UserRowMoves *moves)
{
    // The write lock is taken (or waited for) at the start: a deferred
    // transaction that has read cannot write any more once another connection
    // (a derivation pass beside the scan) committed meanwhile, however long
    // it waits.
    {
        QSqlQuery begin(m_connection);
        if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            // Told apart: another connection's lock lets the scan run again.
            noteFailure(begin.lastError());
            qWarning() << "Starting the scan transaction failed:" << begin.lastError();
            appendMessage(messages, QStringLiteral("Unable to start scan transaction."));
            return false;
        }
    }
    QString error;
    const auto fail = [&]() {
        qWarning() << "Writing scan results failed:" << error;
        appendMessage(messages, error);
        rollback();
        return false;
    };
    // The folder may have been removed while it was walked: its rows would
    // be stored under an id no folder has, where no removal reaches them.
    {
        QSqlQuery folder(m_connection);
        if (!runStatement(folder, QStringLiteral("SELECT 1 FROM folders WHERE id=?"), {folderId},
                          &error))
            return fail();
        if (!folder.next()) {
            folder.finish();
            rollback();
            appendMessage(messages,
                          QStringLiteral("Library folder no longer exists in the database."));
            return false;
        }
    }

    const QStringList folders = grouping.changedFolders().values();
    const QMap<QString, AssetGrouping::Asset> &assets = grouping.assets();

    sqlite3 *const handle = sqliteHandle(m_connection);
    // A library folder without stored rows (its first scan) has nothing to
    // unlink, drop or find stale: the statements below would only fill and
    // read a table of every folder of the library for nothing.
    // Files the user removed are looked up by path even then: their rows
    // may be gone (a folder taken in, a rewrite that held them back).
    bool anyStored = true;
    bool anyRemoved = true;
    {
        QSqlQuery query(m_connection);
        if (!runStatement(query,
                          QStringLiteral("SELECT EXISTS(SELECT 1 FROM files WHERE folder_id=?) OR "
                                         "EXISTS(SELECT 1 FROM assets WHERE folder_id=?),"
                                         "EXISTS(SELECT 1 FROM removed_asset_files)"),
                          {folderId, folderId}, &error))
            return fail();
        if (!query.next()) {
            error = query.lastError().text();
            return fail();
        }
        anyStored = query.value(0).toBool();
        anyRemoved = query.value(1).toBool();
    }
    QList<qint64> staleIds;
    QStringList staleKeys;
    QHash<QString, QStringList> oldKeys;
    if (anyStored || anyRemoved) {
        // The changed folders go into a temporary table that the statements
        // below select from: binding them all into IN lists would meet
        // SQLite's limit of 32766 bound values once a scan changes more than
        // about 16000 folders.
        for (const QString &sql :
             {QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS scan_changed_folders(path TEXT "
                             "PRIMARY KEY)"),
              QStringLiteral("DELETE FROM temp.scan_changed_folders")}) {
            QSqlQuery query(m_connection);
            if (!runStatement(query, sql, {}, &error))
                return fail();
        }
        if (handle) {
            SqliteRowStatement insertFolders(
                handle, "INSERT OR IGNORE INTO temp.scan_changed_folders(path) VALUES", 1,
                200);
            if (!insertFolders.prepare(&error))
                return fail();
            for (const QString &folder : folders) {
                insertFolders.add(folder);
                if (!insertFolders.endRow(&error))
                    return fail();
            }
            if (!insertFolders.flush(&error))
                return fail();
        } else {
            BatchInsert insertFolders(
                m_connection,
                QStringLiteral("INSERT OR IGNORE INTO temp.scan_changed_folders(path) VALUES"), 1,
                500);
            for (const QString &folder : folders) {
                if (!insertFolders.add({folder}, &error))
                    return fail();
            }
            if (!insertFolders.flush(&error))
                return fail();
        }
        // The keys the files had, before their rows go: a file that gets
        // another key takes the user's rows of its old one along.
        if (!readKeysBeforeWrite(folderId, &oldKeys, &error))
            return fail();
    }
    if (anyStored) {
        const QString changed = QStringLiteral("(SELECT path FROM temp.scan_changed_folders)");
        // Unlink and drop the rows of the changed folders, then find the
        // assets of those folders that no longer exist.
        {
            // Two statements, not one with OR: each side then uses its index
            // on asset_files instead of visiting every link of the database.
            QSqlQuery unlinkAssets(m_connection);
            if (!runStatement(unlinkAssets,
                              QStringLiteral("DELETE FROM asset_files WHERE asset_id IN "
                                             "(SELECT id FROM assets WHERE folder_id=? AND "
                                             "folder IN %1)")
                                  .arg(changed),
                              {folderId}, &error))
                return fail();
            QSqlQuery unlinkFiles(m_connection);
            if (!runStatement(unlinkFiles,
                              QStringLiteral("DELETE FROM asset_files WHERE file_id IN "
                                             "(SELECT id FROM files WHERE folder_id=? AND "
                                             "folder IN %1)")
                                  .arg(changed),
                              {folderId}, &error))
                return fail();
            QSqlQuery drop(m_connection);
            if (!runStatement(drop,
                              QStringLiteral("DELETE FROM files WHERE folder_id=? AND "
                                             "folder IN %1")
                                  .arg(changed),
                              {folderId}, &error))
                return fail();
            QSqlQuery stale(m_connection);
            stale.setForwardOnly(true);
            if (!runStatement(stale,
                              QStringLiteral("SELECT id,key FROM assets WHERE folder_id=? "
                                             "AND folder IN %1")
                                  .arg(changed),
                              {folderId}, &error))
                return fail();
            while (stale.next()) {
                const QString key = stale.value(1).toString();
                if (!assets.contains(key)) {
                    staleIds.append(stale.value(0).toLongLong());
                    staleKeys.append(key);
                }
            }
        }
    }

    {
        QSqlQuery dropAsset(m_connection);
        if (!dropAsset.prepare(QStringLiteral("DELETE FROM assets WHERE id=?"))) {
            error = dropAsset.lastError().text();
            return fail();
        }
        for (qint64 id : std::as_const(staleIds)) {
            dropAsset.bindValue(0, id);
            if (!dropAsset.exec()) {
                error = dropAsset.lastError().text();
                return fail();
            }
        }
    }
    // File rows, and new asset rows through the handle, get their ids here,
    // as SQLite would give them (one above the largest), so that rows and
    // links can be inserted many to a statement.
    qint64 nextFileId = 1;
    qint64 nextAssetId = 1;
    {
        QSqlQuery maxId(m_connection);
        if (!maxId.exec(QStringLiteral("SELECT (SELECT COALESCE(MAX(id),0)+1 FROM files),"
                                       "(SELECT COALESCE(MAX(id),0)+1 FROM assets)"))
            || !maxId.next()) {
            error = maxId.lastError().text();
            return fail();
        }
        nextFileId = maxId.value(0).toLongLong();
        nextAssetId = maxId.value(1).toLongLong();
    }
    const qint64 firstNewFileId = nextFileId;

    // The statements below run once per asset: prepared once, bound per row.
    QSqlQuery findAsset(m_connection);
    findAsset.setForwardOnly(true);
    QSqlQuery updateAsset(m_connection);
    QSqlQuery insertAsset(m_connection);
    const bool prepared =
        findAsset.prepare(
            QStringLiteral("SELECT key,id FROM assets WHERE folder_id=? ORDER BY id"))
        && updateAsset.prepare(QStringLiteral("UPDATE assets SET name=?,folder=?,preview=?,"
                                              "preview_alias=?,preview_source=? WHERE id=?"))
        && insertAsset.prepare(QStringLiteral("INSERT INTO assets(folder_id,key,name,folder,"
                                              "preview,preview_alias,preview_source) "
                                              "VALUES(?,?,?,?,?,?,?)"));
    if (!prepared) {
        for (const QSqlQuery *query : {&findAsset, &updateAsset, &insertAsset}) {
            if (query->lastError().isValid()) {
                error = query->lastError().text();
                break;
            }
        }
        return fail();
    }
    findAsset.bindValue(0, folderId);
    static const char kInsertLink[] = "INSERT INTO asset_files VALUES";
    BatchInsert insertFiles(m_connection, QString::fromLatin1(FileRowEncoder::insertHead()),
                            FileRowEncoder::kColumns, 50);
    BatchInsert insertLinks(m_connection, QString::fromLatin1(kInsertLink), 2, 400);
    // With the SQLite handle at hand, rows go through statements prepared once
    // on it, new assets, file rows and links many to a run; otherwise through
    // the multi-row inserts above.
    std::optional<SqliteRowStatement> rawFile;
    std::optional<SqliteRowStatement> rawLink;
    std::optional<SqliteRowStatement> rawInsertAsset;
    std::optional<SqliteRowStatement> rawUpdateAsset;
    if (handle) {
        rawInsertAsset.emplace(handle,
                               "INSERT INTO assets(id,folder_id,key,name,folder,preview,"
                               "preview_alias,preview_source) VALUES",
                               8, 50);
        rawUpdateAsset.emplace(handle,
                               "UPDATE assets SET name=?,folder=?,preview=?,"
                               "preview_alias=?,preview_source=? WHERE id=?",
                               6);
        rawFile.emplace(handle, FileRowEncoder::insertHead(), FileRowEncoder::kColumns, 50);
        rawLink.emplace(handle, kInsertLink, 2, 400);
        if (!rawInsertAsset->prepare(&error) || !rawUpdateAsset->prepare(&error)
            || !rawFile->prepare(&error) || !rawLink->prepare(&error))
            return fail();
    }

    // A group held back under a removed key may span folders this scan did
    // not rewrite (an HDRI's thumbnail elsewhere): the rows of its files
    // there are still stored, so they are not written again.
    QList<const IndexedFile *> heldToWrite;
    {
        QSqlQuery storedRow(m_connection);
        storedRow.setForwardOnly(true);
        const bool check = anyStored && !grouping.heldBackFiles().isEmpty();
        if (check
            && !storedRow.prepare(QStringLiteral(
                "SELECT 1 FROM files WHERE folder_id=? AND path=? LIMIT 1"))) {
            error = storedRow.lastError().text();
            return fail();
        }
        for (const QList<const IndexedFile *> &held : grouping.heldBackFiles()) {
            for (const IndexedFile *file : held) {
                if (check) {
                    storedRow.bindValue(0, folderId);
                    storedRow.bindValue(1, file->path);
                    if (!storedRow.exec()) {
                        error = storedRow.lastError().text();
                        return fail();
                    }
                    const bool stored = storedRow.next();
                    storedRow.finish();
                    if (stored)
                        continue;
                }
                heldToWrite.append(file);
            }
        }
    }

    // Through the handle, the file rows are made on a thread of their own in
    // the order of the loop below, which gives the same ids, and run after it.
    std::optional<FileRowEncoder> encoder;
    if (rawFile) {
        std::vector<const IndexedFile *> ordered;
        for (const AssetGrouping::Asset &asset : assets)
            ordered.insert(ordered.end(), asset.files.cbegin(), asset.files.cend());
        ordered.insert(ordered.end(), grouping.looseFiles().cbegin(),
                       grouping.looseFiles().cend());
        ordered.insert(ordered.end(), heldToWrite.cbegin(), heldToWrite.cend());
        encoder.emplace(std::move(ordered), nextFileId, folderId, *rawFile);
    }
    const auto writeFile = [&](const IndexedFile &file, qint64 *fileId) {
        *fileId = nextFileId++;
        if (encoder)
            return true;
        QVariantList values;
        values.reserve(FileRowEncoder::kColumns);
        FileRowEncoder::forEachValue(file, *fileId, folderId,
                                     [&values](const auto &value) { values.append(QVariant(value)); });
        return insertFiles.add(values, &error);
    };
    const auto writeLink = [&](qint64 assetId, qint64 fileId) {
        if (rawLink) {
            rawLink->add(assetId);
            rawLink->add(fileId);
            return rawLink->endRow(&error);
        }
        return insertLinks.add({assetId, fileId}, &error);
    };

    // The ids of the folder's remaining assets by key, read at once instead of
    // one lookup per asset; the first row of a key is the one a lookup finds.
    QHash<QString, qint64> existingIds;
    if (!findAsset.exec()) {
        error = findAsset.lastError().text();
        return fail();
    }
    while (findAsset.next()) {
        const QString key = findAsset.value(0).toString();
        if (!existingIds.contains(key))
            existingIds.insert(key, findAsset.value(1).toLongLong());
    }
    findAsset.finish();

    for (const AssetGrouping::Asset &asset : assets) {
        const auto existing = existingIds.constFind(asset.key);
        const bool exists = existing != existingIds.constEnd();
        qint64 assetId = exists ? *existing : 0;
        if (exists && rawUpdateAsset) {
            SqliteRowStatement &row = *rawUpdateAsset;
            row.add(asset.name);
            row.add(asset.folder);
            row.add(asset.preview);
            row.add(asset.previewAlias);
            row.add(asset.previewSource);
            row.add(assetId);
            if (!row.endRow(&error))
                return fail();
        } else if (exists) {
            const QVariantList values{asset.name,         asset.folder,        asset.preview,
                                      asset.previewAlias, asset.previewSource, assetId};
            for (int i = 0; i < values.size(); ++i)
                updateAsset.bindValue(i, values.at(i));
            if (!updateAsset.exec()) {
                error = updateAsset.lastError().text();
                return fail();
            }
        } else if (rawInsertAsset) {
            assetId = nextAssetId++;
            SqliteRowStatement &row = *rawInsertAsset;
            row.add(assetId);
            row.add(folderId);
            row.add(asset.key);
            row.add(asset.name);
            row.add(asset.folder);
            row.add(asset.preview);
            row.add(asset.previewAlias);
            row.add(asset.previewSource);
            if (!row.endRow(&error))
                return fail();
        } else {
            const QVariantList values{folderId,      asset.key,          asset.name,
                                      asset.folder,  asset.preview,      asset.previewAlias,
                                      asset.previewSource};
            for (int i = 0; i < values.size(); ++i)
                insertAsset.bindValue(i, values.at(i));
            if (!insertAsset.exec()) {
                error = insertAsset.lastError().text();
                return fail();
            }
            assetId = insertAsset.lastInsertId().toLongLong();
        }
        for (const IndexedFile *file : asset.files) {
            qint64 fileId = 0;
            if (!writeFile(*file, &fileId) || !writeLink(assetId, fileId))
                return fail();
        }
    }
    for (const IndexedFile *file : grouping.looseFiles()) {
        qint64 fileId = 0;
        if (!writeFile(*file, &fileId))
            return fail();
    }
    // The files of a key the user removed stay stored, unlinked, as the
    // removal left them: a later scan then knows them (reused, not analysed
    // and rewritten every time), and the layout they give their folders (a
    // second mesh, a textures folder that is not empty) is read from the
    // rows as the grouping saw it, so their deletion regroups the folder.
    for (const IndexedFile *file : std::as_const(heldToWrite)) {
        qint64 fileId = 0;
        if (!writeFile(*file, &fileId))
            return fail();
    }
    if (!insertFiles.flush(&error) || !insertLinks.flush(&error))
        return fail();
    if (rawLink && (!rawInsertAsset->flush(&error) || !rawLink->flush(&error)))
        return fail();
    if (encoder) {
        while (SqliteRowStatement::Rows *rows = encoder->next()) {
            const bool ran = rawFile->run(*rows, &error);
            encoder->done(rows);
            if (!ran)
                return fail();
        }
        encoder.reset();
    }
    // A file held back in a folder this scan did not rewrite keeps its
    // unlinked row there; written again now (its removal let go, its group
    // regrouped), that stale row goes, as a full scan has one row a file.
    if (anyStored) {
        QSqlQuery dropStale(m_connection);
        if (!runStatement(dropStale,
                          QStringLiteral("DELETE FROM files WHERE id IN (SELECT o.id FROM files n "
                                         "JOIN files o ON o.folder_id=n.folder_id AND "
                                         "o.path=n.path AND o.id<? WHERE n.folder_id=? AND "
                                         "n.id>=? AND NOT EXISTS(SELECT 1 FROM asset_files "
                                         "WHERE file_id=o.id))"),
                          {firstNewFileId, folderId, firstNewFileId}, &error))
            return fail();
    }

    // The rewritten assets' derived tags and classifications are now out of
    // date: their marks go in this transaction, so that a derivation cut
    // short after the commit is picked up again at the next start. And the
    // folder's scan has completed once, leaving every row of it analysed and
    // grouped under the scan's settings.
    if (!dropDerivationMarks(handle, grouping, &error)
        || !markFolderScanned(folderId, listedWhole, &error)
        || !markFolderGrouped(folderId, signature, &error)
        || !rememberMountPoints(folderId, mountPoints, &error))
        return fail();
    // The files held back as the user removed their asset's key are that
    // removal's too: they keep it should their key change later, once their
    // rows are gone.
    if (!rememberHeldBackFiles(handle, grouping, &error))
        return fail();
    // The user's rows follow files that changed key (rules that group
    // otherwise, a preview joining a set, a folder joining a mesh folder):
    // matched by path, before what went with the old keys is dropped.
    if (!oldKeys.isEmpty() && !carryScanUserRows(folderId, oldKeys, grouping, moves, &error))
        return fail();
    // The rows of library folders taken into this one follow their files,
    // which have their keys in this folder now.
    if (takenInKeys) {
        if (!moveTakenInRows(folderId, *takenInKeys, listedWhole, moves, &error))
            return fail();
    }
    // What was derived for the assets that went (their derived tags, their
    // classifications and the marks of both, their AI state) goes with them,
    // unless another library folder still lists the key; the user's and the
    // tagger's tags stay, keyed by the asset key. Derived again should the
    // key come back.
    if (!staleKeys.isEmpty()) {
        const QString unlisted = QStringLiteral(" AND NOT EXISTS(SELECT 1 FROM assets WHERE key=?)");
        for (const QString &sql :
             {QStringLiteral("DELETE FROM asset_tags WHERE asset_key=? AND lower(source)<>'user' "
                             "AND lower(source)<>'ai'"),
              QStringLiteral("DELETE FROM asset_classifications WHERE asset_key=?"),
              QStringLiteral("DELETE FROM asset_derivations WHERE asset_key=?"),
              QStringLiteral("DELETE FROM ai_analysis_state WHERE asset_key=?")}) {
            QSqlQuery drop(m_connection);
            if (!drop.prepare(sql + unlisted)) {
                error = drop.lastError().text();
                return fail();
            }
            for (const QString &key : std::as_const(staleKeys)) {
                drop.bindValue(0, key);
                drop.bindValue(1, key);
                if (!drop.exec()) {
                    error = drop.lastError().text();
                    return fail();
                }
            }
        }
    }


    // Let go of the prepared statements before committing.
    for (QSqlQuery *query : {&findAsset, &updateAsset, &insertAsset})
        query->finish();
    insertFiles.finish();
    insertLinks.finish();
    rawFile.reset();
    rawLink.reset();
    rawInsertAsset.reset();
    rawUpdateAsset.reset();
    if (!m_connection.commit()) {
        const QSqlError failure = m_connection.lastError();
        qWarning() << "Committing scan results failed:" << failure;
        rollback();
        // A full disk is said as such by the scan; anything else as before.
        appendMessage(messages, isDiskFull(failure.text())
                                    ? failure.text()
                                    : QStringLiteral("Unable to commit scan results."));
        return false;
    }
    if (removedKeys)
        *removedKeys = std::move(staleKeys);
    return true;
}
