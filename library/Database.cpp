#include "library/Database.h"

#include "library/AssetAnalyzer.h"
#include "library/AssetGrouping.h"
#include "library/FolderWalker.h"
#include "library/SqliteConnection.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QScopeGuard>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

const QStringList &schemaStatements()
{
    static const QStringList statements{
        QStringLiteral("PRAGMA foreign_keys=ON"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS folders(id INTEGER PRIMARY KEY,path TEXT "
                       "UNIQUE,created TEXT,managed INTEGER DEFAULT 0)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS assets(id INTEGER PRIMARY KEY,folder_id "
                       "INTEGER,key TEXT,name TEXT,folder TEXT,preview TEXT,preview_alias "
                       "TEXT,preview_source TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS files(id INTEGER PRIMARY KEY,folder_id "
                       "INTEGER,path TEXT,name TEXT,folder TEXT,ext TEXT,type TEXT,channel "
                       "TEXT,alias TEXT,preview_alias TEXT,packed TEXT,packed_channels "
                       "TEXT,normal_variant TEXT,lod INTEGER,udim INTEGER,size INTEGER,key "
                       "TEXT,modified INTEGER DEFAULT 0,settings_signature TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS asset_files(asset_id INTEGER,file_id "
                       "INTEGER)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS favorites(asset_key TEXT PRIMARY "
                       "KEY,created TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS asset_exclusions(asset_key TEXT PRIMARY "
                       "KEY,created TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS tags(id INTEGER PRIMARY "
                       "KEY,normalized_name TEXT UNIQUE NOT NULL,display_name TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS asset_tags(asset_key TEXT NOT NULL,tag_id "
                       "INTEGER NOT NULL,source TEXT NOT NULL,PRIMARY "
                       "KEY(asset_key,tag_id,source),FOREIGN KEY(tag_id) REFERENCES tags(id))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS asset_classifications(asset_key TEXT NOT "
                       "NULL,taxonomy_path TEXT NOT NULL,facet TEXT NOT NULL DEFAULT "
                       "'',taxonomy_signature TEXT NOT NULL,PRIMARY "
                       "KEY(asset_key,taxonomy_path,facet))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS ai_analysis_state(asset_key TEXT PRIMARY "
                       "KEY,input_fingerprint TEXT NOT NULL,model_signature TEXT NOT "
                       "NULL,vector_signature TEXT NOT NULL,completed_at_ms INTEGER NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_assets_key ON assets(key)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_files_folder_path ON "
                       "files(folder_id,path)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_asset_files_asset ON "
                       "asset_files(asset_id)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_asset_files_file ON "
                       "asset_files(file_id)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_asset_tags_asset ON "
                       "asset_tags(asset_key)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_asset_tags_tag ON asset_tags(tag_id)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_classifications_asset ON "
                       "asset_classifications(asset_key)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_classifications_path ON "
                       "asset_classifications(taxonomy_path)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_ai_analysis_state_completed ON "
                       "ai_analysis_state(completed_at_ms)"),
    };
    return statements;
}

QString nowIsoUtc()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString normalizedTag(const QString &tag)
{
    return tag.trimmed().toCaseFolded();
}

// LIKE treats '%' and '_' as wildcards; what the user typed must only ever
// match literally, so those and the escape character itself are escaped.
QString escapedLikePrefix(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 4);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped.append(QLatin1Char('\\'));
        escaped.append(c);
    }
    escaped.append(QLatin1Char('%'));
    return escaped;
}

const QString kInsertTag =
    QStringLiteral("INSERT OR IGNORE INTO tags(normalized_name,display_name) VALUES(?,?)");
const QString kLinkUserTag =
    QStringLiteral("INSERT OR IGNORE INTO asset_tags(asset_key,tag_id,source) SELECT "
                   "?,id,'user' FROM tags WHERE normalized_name=?");
const QString kLinkAiTag =
    QStringLiteral("INSERT OR IGNORE INTO asset_tags(asset_key,tag_id,source) SELECT "
                   "?,id,'ai' FROM tags WHERE normalized_name=?");
const QString kLinkDerivedTag =
    QStringLiteral("INSERT OR IGNORE INTO asset_tags(asset_key,tag_id,source) SELECT "
                   "?,id,? FROM tags WHERE normalized_name=?");

} // namespace

Database::Database(const QString &path)
    : m_filePath(path)
    , m_connectionName(QUuid::createUuid().toString())
{
}

Database::~Database()
{
    if (m_connection.isOpen())
        m_connection.close();
    const bool registered = m_connection.isValid();
    m_connection = QSqlDatabase();
    if (registered)
        QSqlDatabase::removeDatabase(m_connectionName);
}

bool Database::isOpen() const
{
    return m_connection.isValid() && m_connection.isOpen();
}

bool Database::open(QString *error)
{
    if (isOpen())
        return true;

    if (!SqliteConnection::open(m_connection, m_connectionName, m_filePath,
                                QStringLiteral("Unable to create the database directory."), error))
        return false;

    {
        QSqlQuery query(m_connection);
        if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next()) {
            setError(error,
                     QStringLiteral("Database schema error: unable to enable SQLite WAL mode: %1")
                         .arg(query.lastError().text()));
            query.finish();
            m_connection.close();
            return false;
        }
        qInfo().noquote() << "SQLite journal mode:" << query.value(0).toString();
    }

    if (!exec(QStringLiteral("PRAGMA busy_timeout=250"), error)) {
        m_connection.close();
        return false;
    }

    for (const QString &statement : schemaStatements()) {
        QString statementError;
        if (!exec(statement, &statementError)) {
            setError(error, QStringLiteral("Database schema error: %1").arg(statementError));
            m_connection.close();
            return false;
        }
    }

    // Older files lack columns that were added later; add exactly those.
    const auto columnsOf = [this](const QString &table, QStringList *columns, QString *text) {
        QSqlQuery query(m_connection);
        if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
            *text = query.lastError().text();
            return false;
        }
        while (query.next())
            columns->append(query.value(1).toString());
        return true;
    };
    const auto fail = [this, error](const QString &text) {
        setError(error, QStringLiteral("Database schema error: %1").arg(text));
        m_connection.close();
        return false;
    };

    QStringList folderColumns;
    QString text;
    if (!columnsOf(QStringLiteral("folders"), &folderColumns, &text))
        return fail(text);
    if (!folderColumns.contains(QStringLiteral("managed"))
        && !exec(QStringLiteral("ALTER TABLE folders ADD COLUMN managed INTEGER DEFAULT 0"),
                 &text))
        return fail(text);

    QStringList fileColumns;
    if (!columnsOf(QStringLiteral("files"), &fileColumns, &text))
        return fail(text);
    if (!fileColumns.contains(QStringLiteral("modified"))
        && !exec(QStringLiteral("ALTER TABLE files ADD COLUMN modified INTEGER DEFAULT 0"),
                 &text))
        return fail(text);
    if (!fileColumns.contains(QStringLiteral("settings_signature"))
        && !exec(QStringLiteral("ALTER TABLE files ADD COLUMN settings_signature TEXT"), &text))
        return fail(text);

    return true;
}

bool Database::exec(const QString &sql, QString *error) const
{
    QSqlQuery query(m_connection);
    if (!query.exec(sql)) {
        setError(error, query.lastError().text());
        qWarning() << "Database statement failed:" << query.lastError();
        return false;
    }
    return true;
}

bool Database::runStatement(QSqlQuery &query, const QString &sql, const QVariantList &values,
                            QString *error) const
{
    if (!query.prepare(sql)) {
        setError(error, query.lastError().text());
        qWarning() << "Database statement failed to prepare:" << query.lastError();
        return false;
    }
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        setError(error, query.lastError().text());
        qWarning() << "Database statement failed:" << query.lastError();
        return false;
    }
    return true;
}

void Database::rollback()
{
    if (!m_connection.rollback())
        qWarning() << "Database rollback failed:" << m_connection.lastError();
}

bool Database::runInTransaction(const QList<QPair<QString, QVariantList>> &statements,
                                const QString &beginMessage, const QString &commitMessage,
                                QString *error)
{
    if (!isOpen() || !m_connection.transaction()) {
        setError(error, beginMessage);
        return false;
    }
    for (const auto &statement : statements) {
        QSqlQuery query(m_connection);
        if (!runStatement(query, statement.first, statement.second, error)) {
            query.finish();
            rollback();
            return false;
        }
    }
    if (!m_connection.commit()) {
        const QString commitError = m_connection.lastError().text();
        rollback();
        setError(error, commitMessage.isEmpty() ? commitError : commitMessage);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Folders, favourites and asset removal

QList<Database::FolderEntry> Database::folders() const
{
    QList<FolderEntry> result;
    if (!isOpen())
        return result;
    QSqlQuery query(m_connection);
    if (!query.exec(QStringLiteral("SELECT id,path FROM folders ORDER BY lower(path)"))) {
        qWarning() << "Reading library folders failed:" << query.lastError();
        return result;
    }
    while (query.next())
        result.append({query.value(0).toLongLong(), query.value(1).toString()});
    return result;
}

QList<Database::FolderEntry> Database::userFolders() const
{
    QList<FolderEntry> result;
    if (!isOpen())
        return result;
    QSqlQuery query(m_connection);
    if (!query.exec(QStringLiteral(
            "SELECT id,path FROM folders WHERE managed=0 ORDER BY lower(path)"))) {
        qWarning() << "Reading user library folders failed:" << query.lastError();
        return result;
    }
    while (query.next())
        result.append({query.value(0).toLongLong(), query.value(1).toString()});
    return result;
}

qint64 Database::addFolder(const QString &path, QString *error)
{
    return addFolderInternal(path, error, false);
}

qint64 Database::addManagedFolder(const QString &path, QString *error)
{
    return addFolderInternal(path, error, true);
}

qint64 Database::addFolderInternal(const QString &path, QString *error, bool managed)
{
    if (!isOpen()) {
        setError(error, QStringLiteral("Database is not open."));
        return 0;
    }
    const QString normalized = path.isEmpty()
        ? QString()
        : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (normalized.isEmpty()) {
        setError(error, QStringLiteral("Library folder path is empty."));
        return 0;
    }
    const QFileInfo info(normalized);
    if (info.exists() && !info.isDir()) {
        setError(error, QStringLiteral("Library path is not a folder."));
        return 0;
    }

    QSqlQuery lookup(m_connection);
    if (!runStatement(lookup, QStringLiteral("SELECT id FROM folders WHERE lower(path)=lower(?)"),
                      {normalized}, error))
        return 0;
    if (lookup.next()) {
        const qint64 id = lookup.value(0).toLongLong();
        lookup.finish();
        if (!managed) {
            setError(error, QStringLiteral("Library folder already exists."));
            return 0;
        }
        QSqlQuery update(m_connection);
        if (!runStatement(update, QStringLiteral("UPDATE folders SET managed=1 WHERE id=?"),
                          {id}, error))
            return 0;
        return id;
    }
    lookup.finish();

    QSqlQuery insert(m_connection);
    if (!runStatement(insert,
                      QStringLiteral("INSERT INTO folders(path,created,managed) VALUES(?,?,?)"),
                      {normalized, nowIsoUtc(), managed ? 1 : 0}, error))
        return 0;
    return insert.lastInsertId().toLongLong();
}

bool Database::removeFolder(qint64 folderId, QString *error)
{
    if (!isOpen()) {
        setError(error, QStringLiteral("Database is not open."));
        return false;
    }
    const QVariantList id{folderId};
    return runInTransaction(
        {
            {QStringLiteral("DELETE FROM asset_tags WHERE asset_key IN (SELECT key FROM assets "
                            "WHERE folder_id=?)"),
             id},
            {QStringLiteral("DELETE FROM asset_classifications WHERE asset_key IN (SELECT key "
                            "FROM assets WHERE folder_id=?)"),
             id},
            {QStringLiteral("DELETE FROM ai_analysis_state WHERE asset_key IN (SELECT key FROM "
                            "assets WHERE folder_id=?)"),
             id},
            {QStringLiteral("DELETE FROM asset_files WHERE asset_id IN (SELECT id FROM assets "
                            "WHERE folder_id=?) OR file_id IN (SELECT id FROM files WHERE "
                            "folder_id=?)"),
             {folderId, folderId}},
            {QStringLiteral("DELETE FROM assets WHERE folder_id=?"), id},
            {QStringLiteral("DELETE FROM files WHERE folder_id=?"), id},
            {QStringLiteral("DELETE FROM folders WHERE id=?"), id},
        },
        QStringLiteral("Unable to start database transaction."),
        QStringLiteral("Unable to commit folder removal."), error);
}

bool Database::setFavorite(const QString &assetKey, bool favorite, QString *error)
{
    if (!isOpen()) {
        setError(error, QStringLiteral("Database is not open."));
        return false;
    }
    QSqlQuery query(m_connection);
    if (favorite)
        return runStatement(
            query,
            QStringLiteral("INSERT OR REPLACE INTO favorites(asset_key,created) VALUES(?,?)"),
            {assetKey, nowIsoUtc()}, error);
    return runStatement(query, QStringLiteral("DELETE FROM favorites WHERE asset_key=?"),
                        {assetKey}, error);
}

bool Database::removeAsset(const QString &assetKey, QString *error)
{
    if (!isOpen()) {
        setError(error, QStringLiteral("Database is not open."));
        return false;
    }
    const QString key = assetKey.trimmed();
    if (key.isEmpty()) {
        setError(error, QStringLiteral("Asset identity is empty."));
        return false;
    }
    const QVariantList k{key};
    return runInTransaction(
        {
            {QStringLiteral(
                 "INSERT OR REPLACE INTO asset_exclusions(asset_key,created) VALUES(?,?)"),
             {key, nowIsoUtc()}},
            {QStringLiteral("DELETE FROM asset_tags WHERE asset_key=?"), k},
            {QStringLiteral("DELETE FROM asset_classifications WHERE asset_key=?"), k},
            {QStringLiteral("DELETE FROM ai_analysis_state WHERE asset_key=?"), k},
            {QStringLiteral("DELETE FROM favorites WHERE asset_key=?"), k},
            {QStringLiteral(
                 "DELETE FROM asset_files WHERE asset_id IN (SELECT id FROM assets WHERE key=?)"),
             k},
            {QStringLiteral("DELETE FROM assets WHERE key=?"), k},
        },
        QStringLiteral("Unable to start asset removal transaction."),
        QStringLiteral("Unable to commit asset removal."), error);
}

// ---------------------------------------------------------------------------
// Asset and file queries

QList<AssetSummary> Database::assets() const
{
    QList<AssetSummary> result;
    if (!isOpen())
        return result;

    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT a.id,a.key,a.name,a.folder,a.preview,a.preview_alias,a.preview_source,"
            "SUM(CASE WHEN f.type='Mesh' AND f.size>10240 THEN 1 ELSE 0 END),"
            "SUM(CASE WHEN f.type='Texture' AND COALESCE(f.preview_alias,'')='' AND "
            "f.size>10240 THEN 1 ELSE 0 END),"
            "SUM(CASE WHEN f.type='Archive' AND f.size>10240 THEN 1 ELSE 0 END),"
            "MAX(CASE WHEN f.type='Mesh' AND f.size>10240 THEN 1 ELSE 0 END),"
            "MAX(CASE WHEN f.type='Material' THEN 1 ELSE 0 END),"
            "MAX(CASE WHEN f.type='HDRI' THEN 1 ELSE 0 END),"
            "MAX(CASE WHEN f.lod>=0 THEN 1 ELSE 0 END),"
            "MAX(CASE WHEN COALESCE(f.packed,'')<>'' AND COALESCE(f.preview_alias,'')='' THEN 1 "
            "ELSE 0 END),"
            "EXISTS(SELECT 1 FROM favorites fav WHERE fav.asset_key=a.key) "
            "FROM assets a JOIN asset_files af ON af.asset_id=a.id JOIN files f ON "
            "f.id=af.file_id WHERE NOT EXISTS(SELECT 1 FROM asset_exclusions e WHERE "
            "e.asset_key=a.key) GROUP BY a.id ORDER BY lower(a.name)"))) {
        qWarning() << "Reading library assets failed:" << query.lastError();
        return result;
    }
    QHash<qint64, qsizetype> positionById;
    while (query.next()) {
        AssetSummary asset;
        asset.id = query.value(0).toLongLong();
        asset.key = query.value(1).toString();
        asset.name = query.value(2).toString();
        asset.folder = query.value(3).toString();
        asset.preview = query.value(4).toString();
        asset.previewAlias = query.value(5).toString();
        asset.previewSource = query.value(6).toString();
        asset.meshes = query.value(7).toLongLong();
        asset.textures = query.value(8).toLongLong();
        asset.archives = query.value(9).toLongLong();
        asset.hasMesh = query.value(10).toLongLong() != 0;
        asset.hasMaterial = query.value(11).toLongLong() != 0;
        asset.hasHdri = query.value(12).toLongLong() != 0;
        asset.hasLod = query.value(13).toLongLong() != 0;
        asset.hasPacked = query.value(14).toLongLong() != 0;
        asset.favorite = query.value(15).toLongLong() != 0;
        positionById.insert(asset.id, result.size());
        result.append(asset);
    }
    query.finish();

    QSqlQuery members(m_connection);
    members.setForwardOnly(true);
    if (!members.exec(QStringLiteral(
            "SELECT af.asset_id,f.path,f.name,f.preview_alias,f.type FROM asset_files af JOIN "
            "files f ON f.id=af.file_id ORDER BY af.asset_id,f.name"))) {
        qWarning() << "Reading library asset files failed:" << members.lastError();
        return result;
    }
    while (members.next()) {
        const auto position = positionById.constFind(members.value(0).toLongLong());
        if (position == positionById.constEnd())
            continue;
        AssetSummary &asset = result[*position];
        asset.fileNames.append(members.value(2).toString());
        const QString type = members.value(4).toString();
        if (members.value(3).toString().isEmpty()
            && (type == QLatin1String("Texture") || type == QLatin1String("HDRI"))) {
            const QStringList labels =
                AssetAnalyzer::resolutionTokens(QFileInfo(members.value(1).toString()));
            for (const QString &label : labels) {
                if (!asset.resolutions.contains(label))
                    asset.resolutions.append(label);
            }
        }
    }
    return result;
}

QList<IndexedFile> Database::files(qint64 assetId) const
{
    QList<IndexedFile> result;
    if (!isOpen())
        return result;
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    if (!runStatement(query,
                      QStringLiteral("SELECT f.path,f.name,f.folder,f.ext,f.type,f.channel,f.alias,"
                                     "f.preview_alias,f.packed,f.packed_channels,f.normal_variant,"
                                     "f.lod,f.udim,f.size FROM asset_files af JOIN files f ON "
                                     "f.id=af.file_id WHERE af.asset_id=? ORDER BY f.name"),
                      {assetId}, nullptr))
        return result;
    while (query.next()) {
        IndexedFile file;
        file.path = query.value(0).toString();
        file.name = query.value(1).toString();
        file.folder = query.value(2).toString();
        file.extension = query.value(3).toString();
        file.type = query.value(4).toString();
        file.channel = query.value(5).toString();
        file.alias = query.value(6).toString();
        file.previewAlias = query.value(7).toString();
        file.packed = query.value(8).toString();
        file.packedChannels = query.value(9).toString();
        file.normalVariant = query.value(10).toString();
        file.lod = query.value(11).toLongLong();
        file.udim = query.value(12).toLongLong();
        file.size = query.value(13).toLongLong();
        file.isPreview = !file.previewAlias.isEmpty();
        result.append(file);
    }
    return result;
}

bool Database::clearGeneratedCache(QString *error)
{
    return runInTransaction(
        {
            {QStringLiteral("DELETE FROM asset_tags WHERE lower(source)<>'user'"), {}},
            {QStringLiteral("DELETE FROM asset_classifications"), {}},
            {QStringLiteral("DELETE FROM ai_analysis_state"), {}},
            {QStringLiteral("UPDATE files SET settings_signature=''"), {}},
            {QStringLiteral("UPDATE assets SET preview='',preview_alias='',preview_source=''"),
             {}},
        },
        QStringLiteral("Unable to start cache cleanup."),
        QStringLiteral("Unable to finish cache cleanup."), error);
}

// ---------------------------------------------------------------------------
// Tags, classifications and AI analysis state

QList<TagValue> Database::tagsForAsset(const QString &assetKey) const
{
    QList<TagValue> result;
    if (!isOpen() || assetKey.isEmpty())
        return result;
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    if (!runStatement(query,
                      QStringLiteral("SELECT t.display_name,at.source FROM asset_tags at JOIN tags "
                                     "t ON t.id=at.tag_id WHERE at.asset_key=? ORDER BY "
                                     "lower(t.display_name),at.source"),
                      {assetKey}, nullptr))
        return result;
    while (query.next())
        result.append({query.value(0).toString(), query.value(1).toString()});
    return result;
}

bool Database::linkTag(const QString &linkSql, const QVariantList &linkValues,
                       const QString &normalized, const QString &display, QString *error)
{
    QSqlQuery insert(m_connection);
    if (!runStatement(insert, kInsertTag, {normalized, display}, error))
        return false;
    QSqlQuery link(m_connection);
    return runStatement(link, linkSql, linkValues, error);
}

bool Database::addUserTag(const QString &assetKey, const QString &tag, QString *error)
{
    const QString normalized = normalizedTag(tag);
    if (!isOpen() || assetKey.isEmpty() || normalized.isEmpty()) {
        setError(error, QStringLiteral("Asset key and tag are required."));
        return false;
    }
    return runInTransaction({{kInsertTag, {normalized, tag.trimmed()}},
                             {kLinkUserTag, {assetKey, normalized}}},
                            QStringLiteral("Unable to start database transaction."),
                            QStringLiteral("Unable to commit tag changes."), error);
}

bool Database::removeUserTag(const QString &assetKey, const QString &tag, QString *error)
{
    const QString normalized = normalizedTag(tag);
    if (!isOpen() || assetKey.isEmpty() || normalized.isEmpty()) {
        setError(error, QStringLiteral("Asset key and tag are required."));
        return false;
    }
    QSqlQuery query(m_connection);
    return runStatement(query,
                        QStringLiteral("DELETE FROM asset_tags WHERE asset_key=? AND "
                                       "source='user' AND tag_id IN (SELECT id FROM tags WHERE "
                                       "normalized_name=?)"),
                        {assetKey, normalized}, error);
}

bool Database::replaceDerivedTagsForAsset(const QString &assetKey, const QList<TagValue> &tags,
                                          QString *error)
{
    if (!isOpen() || assetKey.isEmpty()) {
        setError(error, QStringLiteral("Asset key is required."));
        return false;
    }
    QList<QPair<QString, QVariantList>> statements{
        {QStringLiteral("DELETE FROM asset_tags WHERE asset_key=? AND lower(source)<>'user' AND "
                        "lower(source)<>'ai'"),
         {assetKey}}};
    for (const TagValue &tag : tags) {
        const QString normalized = normalizedTag(tag.name);
        const QString source = tag.source.trimmed();
        if (normalized.isEmpty() || source.isEmpty()
            || source.compare(QLatin1String("user"), Qt::CaseInsensitive) == 0
            || source.compare(QLatin1String("ai"), Qt::CaseInsensitive) == 0)
            continue;
        statements.append({kInsertTag, {normalized, tag.name.trimmed()}});
        statements.append({kLinkDerivedTag, {assetKey, source, normalized}});
    }
    return runInTransaction(statements, QStringLiteral("Unable to start database transaction."),
                            QStringLiteral("Unable to commit derived tags."), error);
}

bool Database::replaceAiTagsForAsset(const QString &assetKey, const QList<TagValue> &tags,
                                     QString *error)
{
    if (!isOpen() || assetKey.isEmpty()) {
        setError(error, QStringLiteral("Asset key is required."));
        return false;
    }
    QList<QPair<QString, QVariantList>> statements{
        {QStringLiteral("DELETE FROM asset_tags WHERE asset_key=? AND lower(source)=lower(?)"),
         {assetKey, QStringLiteral("ai")}}};
    for (const TagValue &tag : tags) {
        const QString normalized = normalizedTag(tag.name);
        if (normalized.isEmpty())
            continue;
        statements.append({kInsertTag, {normalized, tag.name.trimmed()}});
        statements.append({kLinkAiTag, {assetKey, normalized}});
    }
    return runInTransaction(statements, QStringLiteral("Unable to start database transaction."),
                            QStringLiteral("Unable to commit AI tags."), error);
}

bool Database::replaceAiTagsAndAnalysisState(const QString &assetKey, const QList<TagValue> &tags,
                                             const QString &inputFingerprint,
                                             const QString &modelSignature,
                                             const QString &vectorSignature, QString *error)
{
    if (!isOpen() || assetKey.isEmpty() || inputFingerprint.isEmpty() || modelSignature.isEmpty()
        || vectorSignature.isEmpty()) {
        setError(error, QStringLiteral("Asset key, input fingerprint, model signature, and "
                                       "vector signature are required."));
        return false;
    }
    QList<QPair<QString, QVariantList>> statements{
        {QStringLiteral("DELETE FROM asset_tags WHERE asset_key=? AND lower(source)=lower(?)"),
         {assetKey, QStringLiteral("ai")}}};
    for (const TagValue &tag : tags) {
        const QString normalized = normalizedTag(tag.name);
        if (normalized.isEmpty())
            continue;
        statements.append({kInsertTag, {normalized, tag.name.trimmed()}});
        statements.append({kLinkAiTag, {assetKey, normalized}});
    }
    statements.append(
        {QStringLiteral("INSERT OR REPLACE INTO ai_analysis_state(asset_key,input_fingerprint,"
                        "model_signature,vector_signature,completed_at_ms) VALUES(?,?,?,?,?)"),
         {assetKey, inputFingerprint, modelSignature, vectorSignature,
          qint64(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch())}});
    return runInTransaction(statements, QStringLiteral("Unable to start database transaction."),
                            QStringLiteral("Unable to commit AI analysis state."), error);
}

std::optional<AiAnalysisState> Database::aiAnalysisStateForAsset(const QString &assetKey) const
{
    if (!isOpen() || assetKey.isEmpty())
        return std::nullopt;
    QSqlQuery query(m_connection);
    if (!runStatement(query,
                      QStringLiteral("SELECT input_fingerprint,model_signature,vector_signature,"
                                     "completed_at_ms FROM ai_analysis_state WHERE asset_key=?"),
                      {assetKey}, nullptr))
        return std::nullopt;
    if (!query.next())
        return std::nullopt;
    AiAnalysisState state;
    state.assetKey = assetKey;
    state.inputFingerprint = query.value(0).toString();
    state.modelSignature = query.value(1).toString();
    state.vectorSignature = query.value(2).toString();
    state.completedAtMs = query.value(3).toLongLong();
    return state;
}

bool Database::aiAnalysisStateIsCurrent(const QString &assetKey, const QString &inputFingerprint,
                                        const QString &modelSignature,
                                        const QString &vectorSignature) const
{
    if (inputFingerprint.isEmpty() || modelSignature.isEmpty() || vectorSignature.isEmpty())
        return false;
    const std::optional<AiAnalysisState> state = aiAnalysisStateForAsset(assetKey);
    return state && state->inputFingerprint == inputFingerprint
        && state->modelSignature == modelSignature && state->vectorSignature == vectorSignature;
}

bool Database::clearAiAnalysisStateForAsset(const QString &assetKey, QString *error)
{
    if (!isOpen() || assetKey.isEmpty()) {
        setError(error, QStringLiteral("Asset key is required."));
        return false;
    }
    QSqlQuery query(m_connection);
    return runStatement(query, QStringLiteral("DELETE FROM ai_analysis_state WHERE asset_key=?"),
                        {assetKey}, error);
}

bool Database::clearAiAnalysisStateForFolder(qint64 folderId, QString *error)
{
    if (folderId <= 0 || !isOpen()) {
        setError(error, QStringLiteral("A valid folder is required."));
        return false;
    }
    QSqlQuery query(m_connection);
    return runStatement(query,
                        QStringLiteral("DELETE FROM ai_analysis_state WHERE asset_key IN (SELECT "
                                       "key FROM assets WHERE folder_id=?)"),
                        {folderId}, error);
}

bool Database::clearAllAiAnalysisState(QString *error)
{
    if (!isOpen()) {
        setError(error, QStringLiteral("Database is not open."));
        return false;
    }
    QSqlQuery query(m_connection);
    return runStatement(query, QStringLiteral("DELETE FROM ai_analysis_state"), {}, error);
}

bool Database::clearAiTagsForAsset(const QString &assetKey, QString *error)
{
    if (!isOpen() || assetKey.isEmpty()) {
        setError(error, QStringLiteral("Asset key is required."));
        return false;
    }
    return runInTransaction(
        {{QStringLiteral("DELETE FROM asset_tags WHERE asset_key=? AND lower(source)=lower(?)"),
          {assetKey, QStringLiteral("ai")}},
         {QStringLiteral("DELETE FROM ai_analysis_state WHERE asset_key=?"), {assetKey}}},
        QStringLiteral("Unable to start database transaction."),
        QStringLiteral("Unable to commit AI tag removal."), error);
}

bool Database::clearAiTagsForFolder(qint64 folderId, QString *error)
{
    if (folderId <= 0 || !isOpen()) {
        setError(error, QStringLiteral("A valid folder is required."));
        return false;
    }
    return runInTransaction(
        {{QStringLiteral("DELETE FROM asset_tags WHERE lower(source)=lower(?) AND asset_key IN "
                         "(SELECT key FROM assets WHERE folder_id=?)"),
          {QStringLiteral("ai"), folderId}},
         {QStringLiteral("DELETE FROM ai_analysis_state WHERE asset_key IN (SELECT key FROM "
                         "assets WHERE folder_id=?)"),
          {folderId}}},
        QStringLiteral("Unable to start database transaction."),
        QStringLiteral("Unable to commit AI tag removal."), error);
}

bool Database::clearAllAiTags(QString *error)
{
    if (!isOpen()) {
        setError(error, QStringLiteral("Database is not open."));
        return false;
    }
    return runInTransaction(
        {{QStringLiteral("DELETE FROM asset_tags WHERE lower(source)=lower(?)"),
          {QStringLiteral("ai")}},
         {QStringLiteral("DELETE FROM ai_analysis_state"), {}}},
        QStringLiteral("Unable to start database transaction."),
        QStringLiteral("Unable to commit AI tag removal."), error);
}

bool Database::replaceClassificationsForAsset(const QString &assetKey,
                                              const QList<AssetClassification> &classifications,
                                              const QString &taxonomySignature, QString *error)
{
    if (!isOpen() || assetKey.isEmpty()) {
        setError(error, QStringLiteral("Asset key is required."));
        return false;
    }
    QList<QPair<QString, QVariantList>> statements{
        {QStringLiteral("DELETE FROM asset_classifications WHERE asset_key=?"), {assetKey}}};
    for (const AssetClassification &classification : classifications) {
        const QString path = classification.taxonomyPath.trimmed();
        if (path.isEmpty())
            continue;
        statements.append(
            {QStringLiteral("INSERT OR REPLACE INTO asset_classifications(asset_key,"
                            "taxonomy_path,facet,taxonomy_signature) VALUES(?,?,?,?)"),
             {assetKey, path, classification.facet.trimmed(), taxonomySignature}});
    }
    return runInTransaction(statements, QStringLiteral("Unable to start database transaction."),
                            QStringLiteral("Unable to commit classifications."), error);
}

QList<AssetClassification> Database::classificationsForAsset(const QString &assetKey) const
{
    QList<AssetClassification> result;
    if (!isOpen() || assetKey.isEmpty())
        return result;
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    if (!runStatement(query,
                      QStringLiteral("SELECT taxonomy_path,facet,taxonomy_signature FROM "
                                     "asset_classifications WHERE asset_key=? ORDER BY "
                                     "taxonomy_path,facet"),
                      {assetKey}, nullptr))
        return result;
    while (query.next())
        result.append({query.value(0).toString(), query.value(1).toString(),
                       query.value(2).toString()});
    return result;
}

QStringList Database::tagsMatching(const QString &text, int limit) const
{
    QStringList result;
    if (!isOpen() || limit <= 0)
        return result;
    const QString normalized = normalizedTag(text);
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    if (!runStatement(query,
                      QStringLiteral("SELECT display_name FROM tags WHERE normalized_name LIKE ? "
                                     "ESCAPE '\\' ORDER BY CASE WHEN normalized_name=? THEN 0 "
                                     "ELSE 1 END,lower(display_name) LIMIT ?"),
                      {escapedLikePrefix(normalized), normalized, limit}, nullptr))
        return result;
    while (query.next())
        result.append(query.value(0).toString());
    return result;
}

// ---------------------------------------------------------------------------
// Folder scan

namespace {

void appendMessage(QStringList *messages, const QString &text)
{
    if (messages)
        messages->append(text);
}

// Hands out one shared copy of texts that repeat across many rows (folders,
// kinds, channels, signatures), so a large library is held once in memory.
class TextPool
{
public:
    QString operator()(const QString &text)
    {
        if (text.isEmpty())
            return text;
        const auto it = m_texts.constFind(text);
        if (it != m_texts.constEnd())
            return *it;
        m_texts.insert(text);
        return text;
    }

private:
    QSet<QString> m_texts;
};

IndexedFile storedFileFromRow(const QSqlQuery &query, TextPool &pool)
{
    IndexedFile file;
    file.path = query.value(0).toString();
    file.name = query.value(1).toString();
    file.folder = pool(query.value(2).toString());
    file.extension = pool(query.value(3).toString());
    file.type = pool(query.value(4).toString());
    file.channel = pool(query.value(5).toString());
    file.alias = pool(query.value(6).toString());
    file.previewAlias = pool(query.value(7).toString());
    file.packed = pool(query.value(8).toString());
    file.packedChannels = pool(query.value(9).toString());
    file.normalVariant = pool(query.value(10).toString());
    file.lod = query.value(11).toLongLong();
    file.udim = query.value(12).toLongLong();
    file.size = query.value(13).toLongLong();
    file.assetKey = query.value(14).toString();
    file.modified = query.value(15).toLongLong();
    file.settingsSignature = pool(query.value(16).toString());
    file.isPreview = !file.previewAlias.isEmpty();
    return file;
}

// Runs `work(0 .. count-1)` on up to four threads; small jobs stay on the
// calling thread.
void parallelFor(size_t count, const std::function<void(size_t)> &work)
{
    const size_t threads = count < 64 ? 1 : size_t(qBound(1, QThread::idealThreadCount(), 4));
    if (threads == 1) {
        for (size_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::atomic<size_t> next{0};
    const auto run = [&] {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            work(i);
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back(run);
    run();
    for (std::thread &helper : helpers)
        helper.join();
}

} // namespace

int Database::scan(qint64 folderId, const Settings &settings, QStringList *messages)
{
    QElapsedTimer total;
    total.start();
    m_lastScanKeys.clear();
    m_lastScanRemovedKeys.clear();

    if (!isOpen()) {
        appendMessage(messages, QStringLiteral("Database is not open."));
        return 0;
    }

    QString folderPath;
    {
        QSqlQuery query(m_connection);
        QString error;
        if (!runStatement(query, QStringLiteral("SELECT path,managed FROM folders WHERE id=?"),
                          {folderId}, &error)) {
            appendMessage(messages, error);
            return 0;
        }
        if (!query.next()) {
            appendMessage(messages,
                          QStringLiteral("Library folder no longer exists in the database."));
            return 0;
        }
        folderPath = query.value(0).toString();
    }
    const QDir folderDir(folderPath);
    if (!folderDir.exists()) {
        appendMessage(messages, QStringLiteral("Library folder is missing: %1").arg(folderPath));
        return 0;
    }
    if (!folderDir.isReadable()) {
        appendMessage(messages,
                      QStringLiteral("Library folder is not readable: %1").arg(folderPath));
        return 0;
    }

    const QString signature = AssetAnalyzer::settingsSignature(settings);

    // The walk touches only the file system, the stored rows only the
    // database: the walk runs on a helper thread while this thread reads.
    std::vector<FolderWalker::Entry> entries;
    std::thread walker([&entries, &folderPath, &settings] {
        entries = FolderWalker::walk(folderPath, settings.ignoredTokens,
                                     qBound(1, QThread::idealThreadCount(), 4));
    });
    auto joinWalker = qScopeGuard([&walker] { walker.join(); });

    // What the previous scan stored, by path key; a later row wins.
    QList<IndexedFile> storedFiles;
    QHash<QString, qsizetype> storedByPath;
    {
        QSqlQuery query(m_connection);
        query.setForwardOnly(true);
        QString error;
        if (!runStatement(query,
                          QStringLiteral("SELECT path,name,folder,ext,type,channel,alias,"
                                         "preview_alias,packed,packed_channels,normal_variant,lod,"
                                         "udim,size,key,modified,settings_signature FROM files "
                                         "WHERE folder_id=?"),
                          {folderId}, &error)) {
            appendMessage(messages, error);
            return 0;
        }
        TextPool pool;
        while (query.next()) {
            IndexedFile file = storedFileFromRow(query, pool);
            const QString key = AssetGrouping::pathKey(file.path);
            const auto existing = storedByPath.constFind(key);
            if (existing != storedByPath.constEnd()) {
                storedFiles[*existing] = std::move(file);
            } else {
                storedByPath.insert(key, storedFiles.size());
                storedFiles.append(std::move(file));
            }
        }
    }

    QSet<QString> excludedKeys;
    {
        QSqlQuery query(m_connection);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT asset_key FROM asset_exclusions"))) {
            qWarning() << "Reading asset exclusions failed:" << query.lastError();
            appendMessage(messages, query.lastError().text());
            return 0;
        }
        while (query.next())
            excludedKeys.insert(query.value(0).toString());
    }
    walker.join();
    joinWalker.dismiss();

    // Reuse what did not change; analyse the rest.
    TextPool folders; // and other texts that repeat from file to file
    // Filled in walk order, then closed up over the files analysis drops: one
    // list of records, not a second copy of them.
    QList<IndexedFile> walkedFiles(qsizetype(entries.size()));
    IndexedFile *const walked = walkedFiles.data();
    std::vector<char> indexed(entries.size(), 1); // not vector<bool>: written from several threads
    std::vector<size_t> toAnalyse;
    // Only needed to find stored files that are gone: a first scan has none.
    QSet<QString> seenPaths;
    if (!storedByPath.isEmpty())
        seenPaths.reserve(qsizetype(entries.size()));
    QMap<QString, QString> changedFolders;
    const auto markChanged = [&changedFolders](const QString &folder) {
        changedFolders.insert(AssetGrouping::pathKey(folder),
                              folder.startsWith(QLatin1Char('/'))
                                  ? folder
                                  : QFileInfo(folder).absoluteFilePath());
    };
    QString lastMarked;
    for (size_t i = 0; i < entries.size(); ++i) {
        const FolderWalker::Entry &entry = entries[i];
        const QString key = AssetGrouping::pathKey(entry.path);
        if (!storedByPath.isEmpty())
            seenPaths.insert(key);
        const qsizetype slash = entry.path.lastIndexOf(QLatin1Char('/'));
        const QString folder = folders(slash > 0 ? entry.path.left(slash) : QStringLiteral("/"));
        const auto stored = storedByPath.constFind(key);
        if (stored != storedByPath.constEnd()) {
            const IndexedFile &previous = storedFiles.at(*stored);
            if (previous.size == entry.size && previous.modified == entry.modified
                && previous.settingsSignature == signature) {
                // Keep the stored texts where they are equal: shared, not copied.
                IndexedFile &file = walked[i];
                file = previous;
                if (file.path != entry.path)
                    file.path = entry.path;
                if (QStringView(entry.path).mid(slash + 1) != file.name)
                    file.name = entry.path.mid(slash + 1);
                if (file.folder != folder)
                    file.folder = folder;
                file.modified = entry.modified;
                continue;
            }
        }
        // Files of one folder come together: mark it once, not per file.
        if (!lastMarked.isSharedWith(folder)) {
            markChanged(folder);
            lastMarked = folder;
        }
        toAnalyse.push_back(i);
    }
    // The analysis is pure and reentrant: spread it over a few threads.
    parallelFor(toAnalyse.size(), [&](size_t n) {
        const size_t i = toAnalyse[n];
        const FolderWalker::Entry &entry = entries[i];
        walked[i] = AssetAnalyzer::analyze(QFileInfo(entry.path), entry.size, entry.modified,
                                           settings);
        indexed[i] = !walked[i].type.isEmpty();
    });
    for (auto stored = storedByPath.cbegin(); stored != storedByPath.cend(); ++stored) {
        if (!seenPaths.contains(stored.key()))
            markChanged(storedFiles.at(stored.value()).folder);
    }
    const qint64 walkNs = total.nsecsElapsed();
    qsizetype kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!indexed[i])
            continue;
        IndexedFile &file = walked[i];
        if (file.settingsSignature == signature)
            file.settingsSignature = signature;
        file.folder = folders(file.folder);
        file.extension = folders(file.extension);
        file.type = folders(file.type);
        file.channel = folders(file.channel);
        file.packedChannels = folders(file.packedChannels);
        if (qsizetype(i) != kept)
            walked[kept] = std::move(file);
        ++kept;
    }
    walkedFiles.resize(kept);
    std::vector<FolderWalker::Entry>().swap(entries);

    AssetGrouping grouping(folderPath, settings, walkedFiles, storedFiles, changedFolders);
    grouping.findMeshFolders();
    // A source layout comes and goes with its "textures" folder, which may
    // hold no indexed file to mark: compare the stored mesh assets' folders.
    const QList<QPair<QString, QString>> sourceFolders = grouping.sourceFolderAssetFolders();
    if (!sourceFolders.isEmpty()) {
        QSqlQuery query(m_connection);
        query.setForwardOnly(true);
        if (!query.prepare(QStringLiteral(
                "SELECT DISTINCT a.folder FROM files f JOIN asset_files af ON af.file_id=f.id "
                "JOIN assets a ON a.id=af.asset_id WHERE f.folder_id=? AND f.path>? AND "
                "f.path<? AND f.folder=? AND f.type='Mesh' AND f.size>?"))) {
            appendMessage(messages, query.lastError().text());
            return 0;
        }
        for (const auto &[source, assetFolder] : sourceFolders) {
            // The folder's files as a range of the (folder_id, path) index.
            query.bindValue(0, folderId);
            query.bindValue(1, source + QLatin1Char('/'));
            query.bindValue(2, source + QLatin1Char('0'));
            query.bindValue(3, source);
            query.bindValue(4, settings.sizeThreshold);
            if (!query.exec()) {
                appendMessage(messages, query.lastError().text());
                return 0;
            }
            while (query.next()) {
                if (query.value(0).toString() != assetFolder) {
                    grouping.markFolderChanged(source);
                    break;
                }
            }
            query.finish();
        }
    }

    const QList<QPair<QString, QStringList>> meshFolders = grouping.meshFolderMembers();
    if (!meshFolders.isEmpty()) {
        // Folders holding stored textures, materials or previews of an asset
        // without a qualifying mesh: a texture set stored before its mesh was
        // recognised is absorbed into the mesh asset. One statement answers
        // for every mesh folder of the library folder at once.
        QSqlQuery query(m_connection);
        query.setForwardOnly(true);
        QString error;
        if (!runStatement(
                query,
                QStringLiteral(
                    "SELECT DISTINCT f.folder FROM asset_files af JOIN files f ON "
                    "f.id=af.file_id WHERE f.folder_id=? AND (f.type IN ('Texture','Material') OR "
                    "COALESCE(f.preview_alias,'')<>'') AND af.asset_id NOT IN (SELECT "
                    "mesh_af.asset_id FROM asset_files mesh_af JOIN files mesh_f ON "
                    "mesh_f.id=mesh_af.file_id WHERE mesh_f.type='Mesh' AND mesh_f.size>?)"),
                {folderId, settings.sizeThreshold}, &error)) {
            appendMessage(messages, error);
            return 0;
        }
        QSet<QString> meshlessFolders;
        while (query.next())
            meshlessFolders.insert(query.value(0).toString());
        for (const auto &entry : meshFolders) {
            const bool hit = std::any_of(entry.second.cbegin(), entry.second.cend(),
                                         [&](const QString &m) { return meshlessFolders.contains(m); });
            if (hit)
                grouping.markMeshFolderAffected(entry.first);
        }
    }
    // What the stored assets span: a rewrite touching one of their folders
    // takes in all of them, so no stored asset is left half rebuilt.
    QList<QStringList> storedAssetFolders;
    if (grouping.needsWidening()) {
        QString error;
        if (!readStoredAssetFolders(folderId, &storedAssetFolders, &error)) {
            appendMessage(messages, error);
            return 0;
        }
    }
    grouping.widen(storedAssetFolders);

    const auto countAssets = [this, folderId](QString *error) -> std::optional<int> {
        QSqlQuery query(m_connection);
        if (!runStatement(query, QStringLiteral("SELECT COUNT(*) FROM assets WHERE folder_id=?"),
                          {folderId}, error)
            || !query.next()) {
            if (error && error->isEmpty())
                *error = query.lastError().text();
            return std::nullopt;
        }
        return query.value(0).toInt();
    };

    if (grouping.changedFolders().isEmpty()) {
        QString error;
        const std::optional<int> count = countAssets(&error);
        if (!count) {
            appendMessage(messages, error);
            return 0;
        }
        qInfo() << "Rescan database no-change ns:" << total.nsecsElapsed()
                << "walk ns:" << walkNs;
        return *count;
    }

    // A stored HDRI thumbnail row carries the alias its group gave it, not
    // its own. Grouping so far reads neither; before assembly places the
    // files of the rewritten folders, those rows are analysed again so that
    // they are placed as a fresh file would be.
    const QString thumbnailAlias = AssetGrouping::hdriThumbnailAlias();
    for (IndexedFile &file : walkedFiles) {
        if (file.previewAlias == thumbnailAlias
            && grouping.changedFolders().contains(AssetGrouping::pathKey(file.folder)))
            file = AssetAnalyzer::analyze(QFileInfo(file.path), file.size, file.modified,
                                          settings);
    }
    grouping.assemble(excludedKeys);
    QElapsedTimer writeTimer;
    writeTimer.start();
    QStringList removedKeys;
    if (!writeScan(folderId, grouping, messages, &removedKeys))
        return 0;
    qInfo() << "Rescan database write ns:" << writeTimer.nsecsElapsed() << "walk ns:" << walkNs
            << "total ns:" << total.nsecsElapsed();

    m_lastScanKeys = grouping.assets().keys();
    m_lastScanRemovedKeys = std::move(removedKeys);
    QString error;
    const std::optional<int> count = countAssets(&error);
    if (!count) {
        appendMessage(messages, error);
        return int(grouping.assets().size());
    }
    return *count;
}

bool Database::readStoredAssetFolders(qint64 folderId, QList<QStringList> *assetFolders,
                                      QString *error) const
{
    QHash<qint64, QStringList> byAsset;
    TextPool pool;
    const auto add = [&](qint64 assetId, const QString &folder) {
        if (folder.isEmpty())
            return;
        QStringList &folders = byAsset[assetId];
        if (!folders.contains(folder))
            folders.append(pool(folder));
    };
    QSqlQuery assets(m_connection);
    assets.setForwardOnly(true);
    if (!runStatement(assets, QStringLiteral("SELECT id,folder FROM assets WHERE folder_id=?"),
                      {folderId}, error))
        return false;
    while (assets.next())
        add(assets.value(0).toLongLong(), assets.value(1).toString());
    QSqlQuery links(m_connection);
    links.setForwardOnly(true);
    if (!runStatement(links,
                      QStringLiteral("SELECT af.asset_id,f.folder FROM asset_files af JOIN files f "
                                     "ON f.id=af.file_id WHERE f.folder_id=?"),
                      {folderId}, error))
        return false;
    while (links.next())
        add(links.value(0).toLongLong(), links.value(1).toString());
    assetFolders->reserve(byAsset.size());
    for (auto it = byAsset.cbegin(); it != byAsset.cend(); ++it) {
        if (it->size() > 1)
            assetFolders->append(*it);
    }
    return true;
}
