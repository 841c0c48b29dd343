/*
 * Stores the online catalog in an SQLite file: assets, creators, types, the RSS entries already
 * seen and key/value sync state. open() has to succeed first; it creates or completes the schema,
 * and until then reads give empty results and writes fail. Assets are merged row by row, so sparse
 * records never blank out stored fields, while creators and types are replaced as whole lists.
 * Writes that take several statements run in one transaction and are rolled back on failure. Each
 * object owns one named Qt connection, which its destructor unregisters.
 */
#include "online/OnlineCatalogDatabase.h"

#include "library/SqliteConnection.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace {

// The ASCII unit separator joins an asset's tags into one column. It must not occur inside a tag,
// which would come back as two.
const QChar TagSeparator(0x1f);

// Run in this order at each open. IF NOT EXISTS makes repeats harmless but also leaves an existing
// table's columns as they are, so a column added here needs its own upgrade step in open(), as
// external_id has. The indexes come after the tables they refer to.
const char *const SchemaStatements[] = {
    "PRAGMA foreign_keys=ON",
    "CREATE TABLE IF NOT EXISTS online_assets(catalog_source TEXT NOT NULL,catalog_asset_id INTEGER NOT NULL,"
    "creator_slug TEXT,creator_name TEXT,asset_name TEXT,asset_type_slug TEXT,asset_type_name TEXT,license TEXT,"
    "original_url TEXT,thumbnail_url TEXT,description TEXT,tags TEXT,asset_date TEXT,first_seen TEXT NOT NULL,"
    "last_seen TEXT NOT NULL,PRIMARY KEY(catalog_source,catalog_asset_id))",
    "CREATE TABLE IF NOT EXISTS online_creators(slug TEXT PRIMARY KEY,display_name TEXT NOT NULL,license_url TEXT,"
    "description TEXT,external_id INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS online_types(slug TEXT PRIMARY KEY,display_name TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS online_rss_seen(guid TEXT PRIMARY KEY,seen_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS online_sync_state(key TEXT PRIMARY KEY,value TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_online_assets_name ON online_assets(asset_name COLLATE NOCASE)",
    "CREATE INDEX IF NOT EXISTS idx_online_assets_creator ON online_assets(creator_slug)",
    "CREATE INDEX IF NOT EXISTS idx_online_assets_type ON online_assets(asset_type_slug)",
    "CREATE INDEX IF NOT EXISTS idx_online_assets_search ON online_assets(asset_name,creator_name,asset_type_name,"
    "description)",
};

// The fifteen placeholders are filled by position in upsertAssets, so column list and binding
// order must change together. On a key conflict a field is overwritten only by a non-empty value:
// a stored license "CC0" survives an incoming "" but gives way to "CC-BY". first_seen is absent
// from the update and so keeps the time of the first insert, while last_seen moves on each time.
const char *const UpsertStatement =
    "INSERT INTO online_assets(catalog_source,catalog_asset_id,creator_slug,creator_name,asset_name,asset_type_slug,"
    "asset_type_name,license,original_url,thumbnail_url,description,tags,asset_date,first_seen,last_seen) "
    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(catalog_source,catalog_asset_id) DO UPDATE SET "
    "creator_slug=CASE WHEN excluded.creator_slug<>'' THEN excluded.creator_slug ELSE online_assets.creator_slug END,"
    "creator_name=CASE WHEN excluded.creator_name<>'' THEN excluded.creator_name ELSE online_assets.creator_name END,"
    "asset_name=CASE WHEN excluded.asset_name<>'' THEN excluded.asset_name ELSE online_assets.asset_name END,"
    "asset_type_slug=CASE WHEN excluded.asset_type_slug<>'' THEN excluded.asset_type_slug "
    "ELSE online_assets.asset_type_slug END,"
    "asset_type_name=CASE WHEN excluded.asset_type_name<>'' THEN excluded.asset_type_name "
    "ELSE online_assets.asset_type_name END,"
    "license=CASE WHEN excluded.license<>'' THEN excluded.license ELSE online_assets.license END,"
    "original_url=CASE WHEN excluded.original_url<>'' THEN excluded.original_url ELSE online_assets.original_url END,"
    "thumbnail_url=CASE WHEN excluded.thumbnail_url<>'' THEN excluded.thumbnail_url "
    "ELSE online_assets.thumbnail_url END,"
    "description=CASE WHEN excluded.description<>'' THEN excluded.description ELSE online_assets.description END,"
    "tags=CASE WHEN excluded.tags<>'' THEN excluded.tags ELSE online_assets.tags END,"
    "asset_date=CASE WHEN excluded.asset_date<>'' THEN excluded.asset_date ELSE online_assets.asset_date END,"
    "last_seen=excluded.last_seen";

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString nowText()
{
    // UTC in ISO form, so stored times sort chronologically as plain text.
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// Texts are bound as texts even when null, so the merge's "<>''" test sees
// an empty value and keeps what is stored.
QVariant text(const QString &value)
{
    // The empty text also satisfies the NOT NULL columns, such as display_name and the sync
    // state's value, which a bound NULL would violate.
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

} // namespace

// Opens nothing yet. The random connection name keeps two objects on the same path from sharing an
// entry in Qt's global connection registry.
OnlineCatalogDatabase::OnlineCatalogDatabase(const QString &path)
    : m_path(path)
    , m_connectionName(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

OnlineCatalogDatabase::~OnlineCatalogDatabase()
{
    if (m_connection.isOpen())
        m_connection.close();
    // Read before the member is cleared, since afterwards it would say false. removeDatabase
    // expects no remaining QSqlDatabase handle on the connection, so the member has to be emptied
    // before the name is removed.
    const bool registered = m_connection.isValid();
    m_connection = QSqlDatabase();
    if (registered)
        QSqlDatabase::removeDatabase(m_connectionName);
}

bool OnlineCatalogDatabase::isOpen() const
{
    return m_connection.isValid() && m_connection.isOpen();
}

bool OnlineCatalogDatabase::open(QString *error)
{
    if (isOpen())
        return true;
    if (!SqliteConnection::open(m_connection, m_connectionName, m_path,
                                QStringLiteral("Unable to create the online catalog directory."), error))
        return false;

    // The message is copied first, because replacing the query discards it. The query is then
    // finished and detached so that no statement is still alive when the connection closes.
    const auto failClosed = [this, error](QSqlQuery &query) {
        setError(error, query.lastError().text());
        query.finish();
        query = QSqlQuery();
        m_connection.close();
        return false;
    };

    // Same journaling as the library database: readers never block the writer.
    {
        QSqlQuery query(m_connection);
        if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
            return failClosed(query);
        // A statement meeting another connection's lock retries for up to 250 ms before it fails
        // as busy.
        if (!query.exec(QStringLiteral("PRAGMA busy_timeout=250")))
            return failClosed(query);
    }

    for (const char *statement : SchemaStatements) {
        QSqlQuery query(m_connection);
        if (!query.exec(QString::fromLatin1(statement)))
            return failClosed(query);
    }

    // An online_creators table that already existed may lack external_id, as CREATE TABLE IF NOT
    // EXISTS does not touch it. In the rows of table_info, column 1 is the column name.
    bool hasExternalId = false;
    {
        QSqlQuery query(m_connection);
        if (query.exec(QStringLiteral("PRAGMA table_info(online_creators)"))) {
            while (query.next()) {
                if (query.value(1).toString() == QLatin1String("external_id"))
                    hasExternalId = true;
            }
        }
    }
    if (hasExternalId)
        return true;
    QSqlQuery query(m_connection);
    // SQLite accepts a NOT NULL column on an existing table only with a non-null default. Rows
    // already present get 0, the value for an unknown id.
    if (!query.exec(QStringLiteral("ALTER TABLE online_creators ADD COLUMN external_id INTEGER NOT NULL DEFAULT 0")))
        return failClosed(query);
    return true;
}

// Also 0 when the database is closed or the query fails, so 0 does not prove an empty catalog.
int OnlineCatalogDatabase::assetCount() const
{
    if (!isOpen())
        return 0;
    QSqlQuery query(m_connection);
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM online_assets")) || !query.next())
        return 0;
    return query.value(0).toInt();
}

// Values are read by position, so the SELECT list and the indices below must change together.
// Names sort without regard to ASCII case, and the id settles ties to keep the order repeatable.
QList<OnlineCatalogAsset> OnlineCatalogDatabase::assets() const
{
    QList<OnlineCatalogAsset> result;
    if (!isOpen())
        return result;
    QSqlQuery query(m_connection);
    // Rows are read once from front to back, so Qt need not cache them for stepping backwards.
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT catalog_asset_id,catalog_source,creator_slug,creator_name,asset_name,asset_type_slug,"
            "asset_type_name,license,original_url,thumbnail_url,description,tags,asset_date FROM online_assets "
            "ORDER BY lower(asset_name),catalog_asset_id")))
        return result;
    while (query.next()) {
        OnlineCatalogAsset asset;
        asset.catalogAssetId = query.value(0).toLongLong();
        asset.catalogSource = query.value(1).toString();
        asset.creatorSlug = query.value(2).toString();
        asset.creatorName = query.value(3).toString();
        asset.assetName = query.value(4).toString();
        asset.assetTypeSlug = query.value(5).toString();
        asset.assetTypeName = query.value(6).toString();
        asset.license = query.value(7).toString();
        asset.originalUrl = query.value(8).toString();
        asset.thumbnailUrl = query.value(9).toString();
        asset.description = query.value(10).toString();
        // Skipping empty parts turns an empty column into an empty list; a plain split would give
        // one empty tag.
        asset.tags = query.value(11).toString().split(TagSeparator, Qt::SkipEmptyParts);
        asset.assetDate = query.value(12).toString();
        result.append(asset);
    }
    return result;
}

QList<OnlineCatalogCreator> OnlineCatalogDatabase::creators() const
{
    QList<OnlineCatalogCreator> result;
    if (!isOpen())
        return result;
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    // A closed database or failed query gives an empty list, the same as a table without creators.
    if (!query.exec(QStringLiteral("SELECT slug,display_name,license_url,description,external_id FROM online_creators "
                                   "ORDER BY lower(display_name)")))
        return result;
    while (query.next()) {
        OnlineCatalogCreator creator;
        creator.slug = query.value(0).toString();
        creator.displayName = query.value(1).toString();
        creator.licenseUrl = query.value(2).toString();
        creator.description = query.value(3).toString();
        creator.externalId = query.value(4).toLongLong();
        result.append(creator);
    }
    return result;
}

QList<OnlineCatalogType> OnlineCatalogDatabase::types() const
{
    QList<OnlineCatalogType> result;
    if (!isOpen())
        return result;
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT slug,display_name FROM online_types ORDER BY lower(display_name)")))
        return result;
    while (query.next())
        result.append(OnlineCatalogType{query.value(0).toString(), query.value(1).toString()});
    return result;
}

// Returns how many records of the batch were inserted or updated, or 0 if the transaction failed,
// in which case nothing of the batch remains. With MaxAssets - 1 rows stored and a batch of new,
// new, known, the first is inserted, the second refused and the third updated: the result is 2 and
// skipped is 1.
int OnlineCatalogDatabase::upsertAssets(const QList<OnlineCatalogAsset> &assets, int *skipped, QString *error)
{
    if (skipped)
        *skipped = 0;
    if (!isOpen()) {
        setError(error, QStringLiteral("The online catalog database is not open."));
        return 0;
    }
    if (!m_connection.transaction()) {
        setError(error, m_connection.lastError().text());
        return 0;
    }

    // Counted once inside the transaction and then kept up to date by hand, which spares a COUNT
    // for each record.
    int stored = assetCount();
    // One time for the batch, so its records share the same last_seen.
    const QString now = nowText();
    int refused = 0;
    bool failed = false;
    {
        // Both queries live in this block so that they are destroyed before the commit or rollback
        // below.
        QSqlQuery exists(m_connection);
        QSqlQuery write(m_connection);
        // If the first prepare fails the second is not attempted, so the error is taken from
        // whichever query has one.
        failed = !exists.prepare(QStringLiteral(
                     "SELECT 1 FROM online_assets WHERE catalog_source=? AND catalog_asset_id=?"))
            || !write.prepare(QString::fromLatin1(UpsertStatement));
        if (failed)
            setError(error, exists.lastError().isValid() ? exists.lastError().text() : write.lastError().text());

        for (qsizetype i = 0; !failed && i < assets.size(); ++i) {
            const OnlineCatalogAsset &asset = assets.at(i);
            exists.addBindValue(text(asset.catalogSource));
            exists.addBindValue(asset.catalogAssetId);
            if (!exists.exec()) {
                setError(error, exists.lastError().text());
                failed = true;
                break;
            }
            // The lookup sees rows written earlier in this transaction, so a key repeated within
            // the batch counts as known the second time. finish() then releases the statement for
            // the next round.
            const bool known = exists.next();
            exists.finish();

            // At the limit only new keys are turned away; known ones are still refreshed, as they
            // add no row.
            if (stored >= MaxAssets && !known) {
                ++refused;
                continue;
            }
            // Same order as the columns in UpsertStatement. The time is bound twice, for
            // first_seen and last_seen; the former takes effect only on an insert.
            for (const QVariant &value :
                 {text(asset.catalogSource), QVariant(asset.catalogAssetId), text(asset.creatorSlug),
                  text(asset.creatorName), text(asset.assetName), text(asset.assetTypeSlug),
                  text(asset.assetTypeName), text(asset.license), text(asset.originalUrl),
                  text(asset.thumbnailUrl), text(asset.description), text(asset.tags.join(TagSeparator)),
                  text(asset.assetDate), QVariant(now), QVariant(now)})
                write.addBindValue(value);
            if (!write.exec()) {
                setError(error, write.lastError().text());
                failed = true;
                break;
            }
            write.finish();
            if (!known)
                ++stored;
        }
    }
    if (failed) {
        m_connection.rollback();
        return 0;
    }
    if (!m_connection.commit()) {
        // The commit error is read before the rollback, which can replace the connection's last
        // error.
        setError(error, m_connection.lastError().text());
        m_connection.rollback();
        return 0;
    }
    if (skipped)
        *skipped = refused;
    return int(assets.size()) - refused;
}

// Deleting and inserting share one transaction, so other connections see either the old list or
// the new one. A slug that occurs twice violates the primary key and brings the old list back; an
// empty list leaves the table empty.
bool OnlineCatalogDatabase::replaceCreators(const QList<OnlineCatalogCreator> &creators, QString *error)
{
    if (!isOpen() || !m_connection.transaction())
        return false;
    bool failed = false;
    {
        QSqlQuery query(m_connection);
        if (!query.exec(QStringLiteral("DELETE FROM online_creators"))
            || !query.prepare(QStringLiteral("INSERT INTO online_creators(slug,display_name,license_url,description,"
                                             "external_id) VALUES(?,?,?,?,?)"))) {
            setError(error, query.lastError().text());
            failed = true;
        }
        // Values are bound by position in the order of the INSERT columns. A failure ends the loop
        // through its condition.
        for (qsizetype i = 0; !failed && i < creators.size(); ++i) {
            const OnlineCatalogCreator &creator = creators.at(i);
            query.addBindValue(text(creator.slug));
            query.addBindValue(text(creator.displayName));
            query.addBindValue(text(creator.licenseUrl));
            query.addBindValue(text(creator.description));
            query.addBindValue(creator.externalId);
            if (!query.exec()) {
                setError(error, query.lastError().text());
                failed = true;
            }
        }
    }
    if (failed) {
        m_connection.rollback();
        return false;
    }
    if (!m_connection.commit()) {
        m_connection.rollback();
        return false;
    }
    return true;
}

// Works like replaceCreators: the old types go only if each new one could be inserted, and a
// repeated slug undoes the whole replacement.
bool OnlineCatalogDatabase::replaceTypes(const QList<OnlineCatalogType> &types, QString *error)
{
    if (!isOpen() || !m_connection.transaction())
        return false;
    bool failed = false;
    {
        QSqlQuery query(m_connection);
        if (!query.exec(QStringLiteral("DELETE FROM online_types"))
            || !query.prepare(QStringLiteral("INSERT INTO online_types(slug,display_name) VALUES(?,?)"))) {
            setError(error, query.lastError().text());
            failed = true;
        }
        for (qsizetype i = 0; !failed && i < types.size(); ++i) {
            query.addBindValue(text(types.at(i).slug));
            query.addBindValue(text(types.at(i).displayName));
            if (!query.exec()) {
                setError(error, query.lastError().text());
                failed = true;
            }
        }
    }
    if (failed) {
        m_connection.rollback();
        return false;
    }
    if (!m_connection.commit()) {
        m_connection.rollback();
        return false;
    }
    return true;
}

// False also covers a closed database and a failed query, so true is the only definite answer.
bool OnlineCatalogDatabase::hasSeenRss(const QString &guid) const
{
    if (!isOpen())
        return false;
    QSqlQuery query(m_connection);
    if (!query.prepare(QStringLiteral("SELECT 1 FROM online_rss_seen WHERE guid=?")))
        return false;
    query.addBindValue(text(guid));
    return query.exec() && query.next();
}

bool OnlineCatalogDatabase::markRssSeen(const QString &guid, QString *error)
{
    if (!isOpen()) {
        setError(error, QStringLiteral("The online catalog database is not open."));
        return false;
    }
    QSqlQuery query(m_connection);
    // OR IGNORE makes marking a guid again succeed without a change, so seen_at keeps the first
    // time.
    if (!query.prepare(QStringLiteral("INSERT OR IGNORE INTO online_rss_seen(guid,seen_at) VALUES(?,?)"))) {
        setError(error, query.lastError().text());
        return false;
    }
    query.addBindValue(text(guid));
    query.addBindValue(nowText());
    if (!query.exec()) {
        setError(error, query.lastError().text());
        return false;
    }
    return true;
}

// A key that was never set, a closed database and a failed query give the same null text.
QString OnlineCatalogDatabase::syncState(const QString &key) const
{
    if (!isOpen())
        return {};
    QSqlQuery query(m_connection);
    if (!query.prepare(QStringLiteral("SELECT value FROM online_sync_state WHERE key=?")))
        return {};
    query.addBindValue(text(key));
    if (!query.exec() || !query.next())
        return {};
    return query.value(0).toString();
}

bool OnlineCatalogDatabase::setSyncState(const QString &key, const QString &value, QString *error)
{
    if (!isOpen()) {
        setError(error, QStringLiteral("The online catalog database is not open."));
        return false;
    }
    QSqlQuery query(m_connection);
    // Inserts the key or overwrites its value in one statement, so no prior lookup is needed.
    if (!query.prepare(QStringLiteral("INSERT INTO online_sync_state(key,value) VALUES(?,?) "
                                      "ON CONFLICT(key) DO UPDATE SET value=excluded.value"))) {
        setError(error, query.lastError().text());
        return false;
    }
    query.addBindValue(text(key));
    query.addBindValue(text(value));
    if (!query.exec()) {
        setError(error, query.lastError().text());
        return false;
    }
    return true;
}

// Empties assets, seen RSS entries and sync state together; creators and types stay. If the guids
// outlived the assets, hasSeenRss would go on reporting entries as seen although their assets are
// gone.
bool OnlineCatalogDatabase::clearCatalog(QString *error)
{
    if (!isOpen() || !m_connection.transaction())
        return false;
    bool failed = false;
    {
        QSqlQuery query(m_connection);
        for (const char *statement :
             {"DELETE FROM online_assets", "DELETE FROM online_rss_seen", "DELETE FROM online_sync_state"}) {
            if (!query.exec(QString::fromLatin1(statement))) {
                setError(error, query.lastError().text());
                failed = true;
                break;
            }
        }
    }
    // One failed DELETE restores the tables already emptied, so the three never get out of step.
    if (failed) {
        m_connection.rollback();
        return false;
    }
    if (!m_connection.commit()) {
        m_connection.rollback();
        return false;
    }
    return true;
}
