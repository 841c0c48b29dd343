// The last step of a folder scan: one transaction that replaces the rows of
// the changed folders with the assets and files the grouping assembled.
// Rows go in through statements prepared once, on SQLite's own handle where
// the driver gives it.

#include "library/AssetGrouping.h"
#include "library/Database.h"
#include "library/SqliteHandle.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
        QString row = QStringLiteral("(?");
        for (int c = 1; c < m_columns; ++c)
            row.append(QStringLiteral(",?"));
        row.append(QLatin1Char(')'));
        QString sql = m_head;
        sql.reserve(m_head.size() + rows * (row.size() + 1));
        for (int r = 0; r < rows; ++r) {
            if (r)
                sql.append(QLatin1Char(','));
            sql.append(row);
        }
        return sql;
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

// One statement on the connection's own SQLite handle, prepared once and
// re-bound per row: the scan writes two rows per file, and Qt's binding
// formats a placeholder name for every value it binds. Values are bound as Qt
// binds them: a null text as NULL, other texts as text, numbers as 64-bit
// integers. Error texts read as Qt's own for the same failure.
class RawStatement
{
public:
    RawStatement(sqlite3 *db, int columns)
        : m_db(db)
        , m_texts(size_t(columns))
    {
    }
    ~RawStatement() { sqlite3_finalize(m_statement); }
    RawStatement(const RawStatement &) = delete;
    RawStatement &operator=(const RawStatement &) = delete;

    bool prepare(const char *sql, QString *error)
    {
        if (sqlite3_prepare_v2(m_db, sql, -1, &m_statement, nullptr) == SQLITE_OK)
            return true;
        *error = failure("Unable to execute statement");
        return false;
    }

    void bind(int column, qint64 value) { sqlite3_bind_int64(m_statement, column + 1, value); }

    void bind(int column, const QString &text)
    {
        if (text.isNull()) {
            sqlite3_bind_null(m_statement, column + 1);
            return;
        }
        // ASCII is the same in UTF-8: narrowed into a buffer kept per column,
        // no conversion inside SQLite and no allocation per value.
        std::string &bytes = m_texts[size_t(column)];
        const qsizetype size = text.size();
        bytes.resize(size_t(size));
        const auto *units = reinterpret_cast<const char16_t *>(text.utf16());
        char *const narrow = bytes.data();
        char16_t any = 0;
        qsizetype i = 0;
#if defined(__SSE2__)
        // Eight units at a time: a bound row carries a few hundred of them.
        __m128i anyWide = _mm_setzero_si128();
        for (; i + 8 <= size; i += 8) {
            const __m128i wide = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
            anyWide = _mm_or_si128(anyWide, wide);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(narrow + i),
                             _mm_packus_epi16(wide, wide));
        }
        alignas(16) char16_t lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), anyWide);
        for (char16_t lane : lanes)
            any |= lane;
#endif
        for (; i < size; ++i) {
            any |= units[i];
            narrow[i] = char(units[i]);
        }
        if (any < 0x80) {
            sqlite3_bind_text(m_statement, column + 1, bytes.data(), int(size), SQLITE_STATIC);
        } else {
            sqlite3_bind_text16(m_statement, column + 1, units, int(size * sizeof(QChar)),
                                SQLITE_TRANSIENT);
        }
    }

    bool run(QString *error)
    {
        const int result = sqlite3_step(m_statement);
        if (result == SQLITE_DONE || result == SQLITE_ROW) {
            sqlite3_reset(m_statement);
            return true;
        }
        sqlite3_reset(m_statement);
        *error = failure("Unable to fetch row");
        return false;
    }

private:
    QString failure(const char *what) const
    {
        return QString::fromUtf8(sqlite3_errmsg(m_db)) + QLatin1Char(' ')
            + QCoreApplication::translate("QSQLiteResult", what);
    }

    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
    std::vector<std::string> m_texts;
};

} // namespace

bool Database::writeScan(qint64 folderId, const AssetGrouping &grouping, QStringList *messages,
                         QStringList *removedKeys)
{
    if (!m_connection.transaction()) {
        appendMessage(messages, QStringLiteral("Unable to start scan transaction."));
        return false;
    }
    QString error;
    const auto fail = [&]() {
        qWarning() << "Writing scan results failed:" << error;
        appendMessage(messages, error);
        rollback();
        return false;
    };

    const QStringList folders = grouping.changedFolders().values();
    const QMap<QString, AssetGrouping::Asset> &assets = grouping.assets();

    // The changed folders go into a temporary table that the statements below
    // select from: binding them all into IN lists would meet SQLite's limit of
    // 32766 bound values once a scan changes more than about 16000 folders.
    for (const QString &sql :
         {QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS scan_changed_folders(path TEXT PRIMARY "
                         "KEY)"),
          QStringLiteral("DELETE FROM temp.scan_changed_folders")}) {
        QSqlQuery query(m_connection);
        if (!runStatement(query, sql, {}, &error))
            return fail();
    }
    sqlite3 *const handle = sqliteHandle(m_connection);
    if (handle) {
        RawStatement insertFolder(handle, 1);
        if (!insertFolder.prepare(
                "INSERT OR IGNORE INTO temp.scan_changed_folders(path) VALUES(?)", &error))
            return fail();
        for (const QString &folder : folders) {
            insertFolder.bind(0, folder);
            if (!insertFolder.run(&error))
                return fail();
        }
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
    const QString changed = QStringLiteral("(SELECT path FROM temp.scan_changed_folders)");

    // Unlink and drop the rows of the changed folders, then find the assets
    // of those folders that no longer exist.
    QList<qint64> staleIds;
    QStringList staleKeys;
    {
        // Two statements, not one with OR: each side then uses its index on
        // asset_files instead of visiting every link of the database.
        QSqlQuery unlinkAssets(m_connection);
        if (!runStatement(unlinkAssets,
                          QStringLiteral("DELETE FROM asset_files WHERE asset_id IN (SELECT id FROM "
                                         "assets WHERE folder_id=? AND folder IN %1)")
                              .arg(changed),
                          {folderId}, &error))
            return fail();
        QSqlQuery unlinkFiles(m_connection);
        if (!runStatement(unlinkFiles,
                          QStringLiteral("DELETE FROM asset_files WHERE file_id IN (SELECT id FROM "
                                         "files WHERE folder_id=? AND folder IN %1)")
                              .arg(changed),
                          {folderId}, &error))
            return fail();
        QSqlQuery drop(m_connection);
        if (!runStatement(drop,
                          QStringLiteral("DELETE FROM files WHERE folder_id=? AND folder IN %1")
                              .arg(changed),
                          {folderId}, &error))
            return fail();
        QSqlQuery stale(m_connection);
        stale.setForwardOnly(true);
        if (!runStatement(stale,
                          QStringLiteral("SELECT id,key FROM assets WHERE folder_id=? AND folder "
                                         "IN %1")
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

    {
        QSqlQuery dropState(m_connection);
        QSqlQuery dropAsset(m_connection);
        const bool prepared =
            dropState.prepare(QStringLiteral("DELETE FROM ai_analysis_state WHERE "
                                             "asset_key=(SELECT key FROM assets WHERE id=?)"))
            && dropAsset.prepare(QStringLiteral("DELETE FROM assets WHERE id=?"));
        if (!prepared) {
            error = dropState.lastError().isValid() ? dropState.lastError().text()
                                                     : dropAsset.lastError().text();
            return fail();
        }
        for (qint64 id : std::as_const(staleIds)) {
            dropState.bindValue(0, id);
            if (!dropState.exec()) {
                error = dropState.lastError().text();
                return fail();
            }
            dropAsset.bindValue(0, id);
            if (!dropAsset.exec()) {
                error = dropAsset.lastError().text();
                return fail();
            }
        }
    }

    // File rows get their ids here, as SQLite would give them (one above the
    // largest), so that rows and links can be inserted many to a statement.
    qint64 nextFileId = 1;
    {
        QSqlQuery maxId(m_connection);
        if (!maxId.exec(QStringLiteral("SELECT COALESCE(MAX(id),0)+1 FROM files"))
            || !maxId.next()) {
            error = maxId.lastError().text();
            return fail();
        }
        nextFileId = maxId.value(0).toLongLong();
    }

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
    static const char kInsertFile[] =
        "INSERT INTO files(id,folder_id,path,name,folder,ext,type,channel,alias,preview_alias,"
        "packed,packed_channels,normal_variant,lod,udim,size,key,modified,settings_signature) "
        "VALUES";
    static const char kInsertLink[] = "INSERT INTO asset_files VALUES";
    BatchInsert insertFiles(m_connection, QString::fromLatin1(kInsertFile), 19, 50);
    BatchInsert insertLinks(m_connection, QString::fromLatin1(kInsertLink), 2, 400);
    // With the SQLite handle at hand, rows go through statements prepared once
    // on it; otherwise through the multi-row inserts above.
    std::optional<RawStatement> rawFile;
    std::optional<RawStatement> rawLink;
    std::optional<RawStatement> rawInsertAsset;
    std::optional<RawStatement> rawUpdateAsset;
    if (handle) {
        rawInsertAsset.emplace(handle, 7);
        rawUpdateAsset.emplace(handle, 6);
        if (!rawInsertAsset->prepare("INSERT INTO assets(folder_id,key,name,folder,preview,"
                                     "preview_alias,preview_source) VALUES(?,?,?,?,?,?,?)",
                                     &error)
            || !rawUpdateAsset->prepare("UPDATE assets SET name=?,folder=?,preview=?,"
                                        "preview_alias=?,preview_source=? WHERE id=?",
                                        &error))
            return fail();
        rawFile.emplace(handle, 19);
        rawLink.emplace(handle, 2);
        if (!rawFile->prepare(QByteArray(kInsertFile)
                                  .append("(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
                                  .constData(),
                              &error)
            || !rawLink->prepare(QByteArray(kInsertLink).append("(?,?)").constData(), &error))
            return fail();
    }

    const auto writeFile = [&](const IndexedFile &file, qint64 *fileId) {
        *fileId = nextFileId++;
        if (rawFile) {
            RawStatement &row = *rawFile;
            row.bind(0, *fileId);
            row.bind(1, folderId);
            row.bind(2, file.path);
            row.bind(3, file.name);
            row.bind(4, file.folder);
            row.bind(5, file.extension);
            row.bind(6, file.type);
            row.bind(7, file.channel);
            row.bind(8, file.alias);
            row.bind(9, file.previewAlias);
            row.bind(10, file.packed);
            row.bind(11, file.packedChannels);
            row.bind(12, file.normalVariant);
            row.bind(13, file.lod);
            row.bind(14, file.udim);
            row.bind(15, file.size);
            row.bind(16, file.assetKey);
            row.bind(17, file.modified);
            row.bind(18, file.settingsSignature);
            return row.run(&error);
        }
        return insertFiles.add({*fileId,           folderId,          file.path,
                                file.name,         file.folder,       file.extension,
                                file.type,         file.channel,      file.alias,
                                file.previewAlias, file.packed,       file.packedChannels,
                                file.normalVariant, file.lod,         file.udim,
                                file.size,         file.assetKey,     file.modified,
                                file.settingsSignature},
                               &error);
    };
    const auto writeLink = [&](qint64 assetId, qint64 fileId) {
        if (rawLink) {
            rawLink->bind(0, assetId);
            rawLink->bind(1, fileId);
            return rawLink->run(&error);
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
            RawStatement &row = *rawUpdateAsset;
            row.bind(0, asset.name);
            row.bind(1, asset.folder);
            row.bind(2, asset.preview);
            row.bind(3, asset.previewAlias);
            row.bind(4, asset.previewSource);
            row.bind(5, assetId);
            if (!row.run(&error))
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
            RawStatement &row = *rawInsertAsset;
            row.bind(0, folderId);
            row.bind(1, asset.key);
            row.bind(2, asset.name);
            row.bind(3, asset.folder);
            row.bind(4, asset.preview);
            row.bind(5, asset.previewAlias);
            row.bind(6, asset.previewSource);
            if (!row.run(&error))
                return fail();
            assetId = sqlite3_last_insert_rowid(handle);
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
    if (!insertFiles.flush(&error) || !insertLinks.flush(&error))
        return fail();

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
        qWarning() << "Committing scan results failed:" << m_connection.lastError();
        rollback();
        appendMessage(messages, QStringLiteral("Unable to commit scan results."));
        return false;
    }
    if (removedKeys)
        *removedKeys = std::move(staleKeys);
    return true;
}
