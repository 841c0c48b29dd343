/*
 * Reads what deriving tags needs from the library (assets, member files, kept tags, display names)
 * and writes the derived tags, classifications and marks back in one transaction. The keys asked
 * for go through a temporary table that the later statements select from, so fillKeys() runs
 * before them. A write goes beginWrite(), write(), commit(); m_writing is true in between, and a
 * failed step or the destructor rolls back. The data version noted at the read lets beginWrite()
 * tell whether another connection has committed since.
 */
#include "library/DerivedMetadataStore.h"

#include "library/Database.h"
#include "library/RowTexts.h"
#include "library/SqliteHandle.h"
#include "library/SqliteRowStatement.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

namespace {

// Looked up by name on each use. The false keeps Qt from opening a closed connection as a side
// effect of the lookup.
QSqlDatabase connectionOf(const Database &database)
{
    return QSqlDatabase::database(database.connectionName(), false);
}

// Takes a null `error`: the failure is then only logged and reported by the return value.
bool run(QSqlQuery &query, const QString &sql, QString *error)
{
    if (query.exec(sql))
        return true;
    if (error)
        *error = query.lastError().text();
    qWarning() << "Derived rows statement failed:" << query.lastError();
    return false;
}

// "" where a text is null: the columns written here are NOT NULL, and a null
// text is bound as NULL.
QString nonNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// Rows of one INSERT through SQLite's own handle, many to a statement run, or
// one prepared Qt statement per row where the driver gives no handle.
class RowWriter
{
public:
    // A null `handle` selects the Qt path for the writer's whole life. `insertHead` ends at
    // VALUES, and the placeholders are added here: 3 columns give "(?,?,?)".
    RowWriter(const QSqlDatabase &db, sqlite3 *handle, const char *insertHead, int columns)
        : m_query(db)
    {
        if (handle) {
            m_raw.emplace(handle, QByteArray(insertHead), columns, 200);
        } else {
            QString sql = QString::fromLatin1(insertHead) + QLatin1Char('(');
            for (int c = 0; c < columns; ++c)
                sql += c == 0 ? QStringLiteral("?") : QStringLiteral(",?");
            m_sql = sql + QLatin1Char(')');
        }
    }

    // Comes before the first add(). A row is then one add() per column, in the order of the
    // INSERT's column list, closed by endRow(); after the last row come flush() and finish().
    bool prepare(QString *error)
    {
        if (m_raw)
            return m_raw->prepare(error);
        if (m_query.prepare(m_sql))
            return true;
        *error = m_query.lastError().text();
        return false;
    }
    void add(const QString &text)
    {
        // On the Qt path the position is counted in m_bound, so a column left out would shift the
        // ones after it.
        if (m_raw)
            m_raw->add(text);
        else
            m_query.bindValue(m_bound++, text);
    }
    void add(qint64 value)
    {
        if (m_raw)
            m_raw->add(value);
        else
            m_query.bindValue(m_bound++, value);
    }
    // A true result does not yet mean the row is in the table: SQLite's own handle takes many rows
    // to a run, and the last ones go in with flush(). The Qt path executes right here.
    bool endRow(QString *error)
    {
        if (m_raw)
            return m_raw->endRow(error);
        // Reset before the exec, so that the next row starts at the first column whether or not
        // this one succeeds.
        m_bound = 0;
        if (m_query.exec())
            return true;
        *error = m_query.lastError().text();
        return false;
    }
    // The Qt path holds no rows back, so it has nothing to do here.
    bool flush(QString *error) { return m_raw ? m_raw->flush(error) : true; }
    void finish()
    {
        if (m_raw)
            m_raw->finish();
        m_query.finish();
    }

private:
    int m_bound = 0;
    QSqlQuery m_query;
    QString m_sql;
    std::optional<SqliteRowStatement> m_raw;
};

// SQLite changes this number for a connection when another connection commits, not for the
// connection's own commits. -1 stands for a failed read, which beginWrite() takes as a change.
qint64 dataVersion(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA data_version")) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

} // namespace

DerivedMetadataStore::DerivedMetadataStore(Database &database)
    : m_database(database)
{
}

// A write abandoned before commit() must not leave the transaction open, since the connection
// outlives this object and would go on holding the write lock.
DerivedMetadataStore::~DerivedMetadataStore()
{
    if (m_writing)
        rollback();
}

// The form by which tags are matched: " Wood " and "wood" both become "wood", while the display
// name keeps its case.
QString DerivedMetadataStore::normalizedTag(const QString &name)
{
    return name.trimmed().toCaseFolded();
}

// The same names recur across many assets, so each is folded once. The reference points into the
// cache; use it before the next call, which may insert.
const QString &DerivedMetadataStore::NameCache::normalized(const QString &name)
{
    auto found = m_normalized.constFind(name);
    if (found == m_normalized.cend())
        found = m_normalized.insert(name, normalizedTag(name));
    return *found;
}

// Keeps the first of the tags that agree in normalized name and source, with its display form.
// "Wood" and " wood" from one source give one tag shown as "Wood"; the same name from a second
// source stays as a second tag. Names that are blank once trimmed, and sources that are not
// derived, are dropped.
QList<DerivedMetadataStore::Tag> DerivedMetadataStore::storedTags(const QList<TagValue> &tags,
                                                                  NameCache &names)
{
    QList<Tag> stored;
    stored.reserve(tags.size());
    for (const TagValue &tag : tags) {
        const QString &normalized = names.normalized(tag.name);
        if (normalized.isEmpty() || !isDerivedSource(tag.source))
            continue;
        const QString source = tag.source.trimmed();
        const bool known = std::any_of(stored.cbegin(), stored.cend(), [&](const Tag &other) {
            return other.normalized == normalized && other.source == source;
        });
        if (!known)
            stored.append({normalized, tag.name.trimmed(), source});
    }
    return stored;
}

// The counterpart of the DELETE in write(), which spares the sources 'user' and 'ai' in any case.
// Were such a source let through here, its rows would outlive the next derivation as if they were
// kept tags.
bool DerivedMetadataStore::isDerivedSource(const QString &source)
{
    const QString trimmed = source.trimmed();
    return !trimmed.isEmpty() && trimmed.compare(QLatin1String("user"), Qt::CaseInsensitive) != 0
           && trimmed.compare(QLatin1String("ai"), Qt::CaseInsensitive) != 0;
}

// Replaces the whole key list, so statements that select from it must be done before the next
// call. The temp_store setting comes before the table because SQLite drops a connection's
// temporary tables when that setting changes. Keys given twice are stored once.
bool DerivedMetadataStore::fillKeys(const QStringList &keys, QString *error)
{
    const QSqlDatabase db = connectionOf(m_database);
    QSqlQuery query(db);
    // A table of this connection only: its writes take no lock on the
    // library, and it lives in memory, not in a file of its own.
    if (!run(query, QStringLiteral("PRAGMA temp_store=MEMORY"), error)
        || !run(query,
             QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS derivation_keys(key TEXT PRIMARY KEY)"),
             error)
        || !run(query, QStringLiteral("DELETE FROM temp.derivation_keys"), error))
        return false;
    query.finish();
    RowWriter insert(db, sqliteHandle(db), "INSERT OR IGNORE INTO temp.derivation_keys(key) VALUES",
                     1);
    if (!insert.prepare(error))
        return false;
    for (const QString &key : keys) {
        insert.add(key);
        if (!insert.endRow(error))
            return false;
    }
    // Rows may still be held back until here; without the flush the last keys would be missing
    // from the selects that follow.
    const bool flushed = insert.flush(error);
    insert.finish();
    return flushed;
}

// Fills `inputs` for `keys`, clearing it first. On failure it may be left partly filled, so use it
// only when the result is true.
bool DerivedMetadataStore::read(const QSet<QString> &keys, Inputs *inputs, QString *error)
{
    *inputs = {};
    if (!m_database.isOpen()) {
        if (error)
            *error = QStringLiteral("Database is not open.");
        return false;
    }
    const QSqlDatabase db = connectionOf(m_database);
    // Noted before the first select: a commit that lands between the selects then shows as a
    // change in beginWrite(). Noting it afterwards would hide that commit. Inside an own write the
    // earlier version stands.
    if (!m_writing)
        m_readVersion = dataVersion(db);
    if (!fillKeys(QStringList(keys.cbegin(), keys.cend()), error))
        return false;
    const QString wanted = QStringLiteral("(SELECT key FROM temp.derivation_keys)");

    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The assets in Database::assets' order (ties by id); those it lists are
    // the ones with member files, and their flags come from those files, as
    // its aggregates count them.
    if (!run(query,
             QStringLiteral("SELECT a.id,a.key FROM assets a WHERE a.key IN %1 AND NOT EXISTS(SELECT "
                            "1 FROM asset_exclusions e WHERE e.asset_key=a.key) ORDER BY "
                            "lower(a.name),a.id")
                 .arg(wanted),
             error))
        return false;
    QList<AssetSummary> assets;
    while (query.next()) {
        AssetSummary asset;
        asset.id = query.value(0).toLongLong();
        asset.key = query.value(1).toString();
        assets.append(asset);
    }
    query.finish();

    // A hundred thousand rows at a library's first scan: read through
    // SQLite's own handle where the driver gives it, the repeating texts
    // shared, rather than as a value object per column.
    const QString filesSql = QStringLiteral(
        "SELECT af.asset_id,f.name,f.channel,f.packed,f.lod,f.type,f.size,f.preview_alias FROM "
        "asset_files af JOIN files f ON f.id=af.file_id WHERE af.asset_id IN (SELECT id FROM "
        "assets WHERE key IN %1)")
                                 .arg(wanted);
    const QString mesh = QStringLiteral("Mesh");
    const QString texture = QStringLiteral("Texture");
    const QString material = QStringLiteral("Material");
    const QString hdri = QStringLiteral("HDRI");
    struct Flags
    {
        qint64 textures = 0;
        bool mesh = false;
        bool material = false;
        bool hdri = false;
    };
    // By asset id. An id with no entry had no member file, which is how such assets are left out
    // further down.
    QHash<qint64, Flags> flags;
    // The current asset's entries, kept so that a run of rows for one asset costs one lookup. Both
    // pointers lead into hashes that may move their entries on insertion; that is sound because
    // the one place that inserts also renews both.
    qint64 currentId = 0;
    QList<IndexedFile> *files = nullptr;
    Flags *assetFlags = nullptr;
    const auto addFile = [&](qint64 id, IndexedFile file, const QString &type, qint64 size,
                             bool previewAlias) {
        if (!files || id != currentId) {
            currentId = id;
            files = &inputs->files[id];
            assetFlags = &flags[id];
        }
        files->append(std::move(file));
        // The limit is exclusive: 10240 does not count, 10241 does. It bears on meshes and
        // textures, while one material or HDRI file of any size sets its flag. Textures of 20000,
        // 5000 and 20000 bytes, the last a preview alias, make a count of 1. The file itself is
        // listed either way.
        const bool counts = size > 10240;
        if (type == mesh)
            assetFlags->mesh = assetFlags->mesh || counts;
        else if (type == texture)
            assetFlags->textures += counts && !previewAlias ? 1 : 0;
        else if (type == material)
            assetFlags->material = true;
        else if (type == hdri)
            assetFlags->hdri = true;
    };
    // Both branches select the same columns and feed addFile(), so a change to the column order
    // has to be made in both.
    if (sqlite3 *const handle = sqliteHandle(db)) {
        const QByteArray sql = filesSql.toUtf8();
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(handle, sql.constData(), int(sql.size()), &statement, nullptr)
            != SQLITE_OK) {
            if (error)
                *error = QString::fromUtf8(sqlite3_errmsg(handle));
            sqlite3_finalize(statement);
            return false;
        }
        RowTexts texts(statement);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            IndexedFile file;
            file.name = texts.text(1);
            file.channel = texts.shared(2);
            file.packed = texts.shared(3);
            file.lod = sqlite3_column_int64(statement, 4);
            // The byte count tells whether the alias is non-empty without building a string; a
            // NULL gives 0, as does an empty text.
            addFile(sqlite3_column_int64(statement, 0), std::move(file), texts.shared(5),
                    sqlite3_column_int64(statement, 6), sqlite3_column_bytes(statement, 7) > 0);
        }
        // The loop ends on an error as well as at the last row. The message is copied before the
        // finalize, since it belongs to the handle's latest call.
        if (step != SQLITE_DONE && error)
            *error = QString::fromUtf8(sqlite3_errmsg(handle));
        sqlite3_finalize(statement);
        if (step != SQLITE_DONE)
            return false;
    } else {
        if (!run(query, filesSql, error))
            return false;
        while (query.next()) {
            IndexedFile file;
            file.name = query.value(1).toString();
            file.channel = query.value(2).toString();
            file.packed = query.value(3).toString();
            file.lod = query.value(4).toLongLong();
            addFile(query.value(0).toLongLong(), std::move(file), query.value(5).toString(),
                    query.value(6).toLongLong(), !query.value(7).toString().isEmpty());
        }
        query.finish();
    }
    // The query promises no order. Sorting by name makes the list independent of how SQLite walked
    // the tables, except among equal names, which stay in the order read.
    for (QList<IndexedFile> &assetFiles : inputs->files) {
        std::stable_sort(assetFiles.begin(), assetFiles.end(),
                         [](const IndexedFile &a, const IndexedFile &b) { return a.name < b.name; });
    }
    inputs->assets.reserve(assets.size());
    for (AssetSummary &asset : assets) {
        const auto found = flags.constFind(asset.id);
        if (found == flags.cend())
            continue; // no member files: not listed
        asset.textures = found->textures;
        asset.hasMesh = found->mesh;
        asset.hasMaterial = found->material;
        asset.hasHdri = found->hdri;
        inputs->assets.append(asset);
    }

    query.finish();
    return readTagNames(inputs, error);
}

// Relies on the key table as fillKeys() left it. Tags kept from the user or the AI are read for
// those keys alone, the display names for the whole library, so that a derived name can be matched
// to a tag already there.
bool DerivedMetadataStore::readTagNames(Inputs *inputs, QString *error)
{
    QSqlQuery query(connectionOf(m_database));
    query.setForwardOnly(true);
    if (!run(query,
             QStringLiteral("SELECT at.asset_key,t.display_name FROM asset_tags at JOIN tags t ON "
                            "t.id=at.tag_id WHERE at.asset_key IN (SELECT key FROM temp.derivation_keys) "
                            "AND (lower(at.source)='user' OR lower(at.source)='ai')"),
             error))
        return false;
    while (query.next())
        inputs->keptTagNames[query.value(0).toString()].append(query.value(1).toString());
    query.finish();

    if (!run(query, QStringLiteral("SELECT normalized_name,display_name FROM tags"), error))
        return false;
    while (query.next())
        inputs->tagDisplayNames.insert(query.value(0).toString(), query.value(1).toString());
    return true;
}

// For callers of readTagsOnly(), which notes no version itself. Call it before reading anything
// the results will rest on; otherwise beginWrite() compares with an older version or none.
void DerivedMetadataStore::noteReadStart()
{
    if (!m_writing && m_database.isOpen())
        m_readVersion = dataVersion(connectionOf(m_database));
}

// Clears all of `inputs`, not just the tag names, so takeAssets() has to come after it.
bool DerivedMetadataStore::readTagsOnly(const QSet<QString> &keys, Inputs *inputs, QString *error)
{
    *inputs = {};
    if (!m_database.isOpen()) {
        if (error)
            *error = QStringLiteral("Database is not open.");
        return false;
    }
    return fillKeys(QStringList(keys.cbegin(), keys.cend()), error) && readTagNames(inputs, error);
}

// Stands in for the asset part of read() when the rows are at hand. It keeps their order and
// leaves inputs->files empty.
void DerivedMetadataStore::takeAssets(const QSet<QString> &keys, const QList<AssetSummary> &rows,
                                      Inputs *inputs)
{
    // The library's rows are listed exactly as read() lists the keys' assets
    // (member files, no exclusion, by name then id), with the same flags.
    inputs->assets.clear();
    inputs->files.clear();
    for (const AssetSummary &row : rows) {
        if (keys.contains(row.key))
            inputs->assets.append(row);
    }
}

// On true the transaction is open and must end in commit() or rollback(). `*changedSinceRead` is
// set only then; on false it is left as it was.
bool DerivedMetadataStore::beginWrite(int waitMs, bool *changedSinceRead, QString *error)
{
    const QSqlDatabase db = connectionOf(m_database);
    QSqlQuery query(db);
    // Workers may wait for the lock far longer than the window's connection
    // should: a scan's write beside a pass holds it for a second or two.
    int previousWait = -1;
    if (query.exec(QStringLiteral("PRAGMA busy_timeout")) && query.next())
        previousWait = query.value(0).toInt();
    query.finish();
    // The wait is only ever raised: with 5000 in force, a waitMs of 30000 applies for the BEGIN
    // and is then put back to 5000, while a waitMs of 1000 changes nothing.
    if (waitMs > previousWait)
        query.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(waitMs));
    // IMMEDIATE takes the write lock now rather than at the first write. No other connection can
    // commit after that, so the version compared below stays true until this transaction ends.
    const bool begun = run(query, QStringLiteral("BEGIN IMMEDIATE"), error);
    if (waitMs > previousWait && previousWait >= 0)
        query.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(previousWait));
    if (!begun)
        return false;
    m_writing = true;
    // Another connection's commit since the read moved the library on:
    // what was read may be stale.
    const qint64 version = dataVersion(db);
    *changedSinceRead = version < 0 || m_readVersion < 0 || version != m_readVersion;
    return true;
}

// Replaces the derived rows of every key in `results`. Needs beginWrite() first, and on success
// leaves the transaction open for commit(). Any failure after that check rolls everything back, so
// a library never keeps half of a batch.
bool DerivedMetadataStore::write(const QList<Derived> &results, const QString &taxonomySignature,
                                 QString *error)
{
    const QSqlDatabase db = connectionOf(m_database);
    sqlite3 *const handle = sqliteHandle(db);
    const auto fail = [this] {
        rollback();
        return false;
    };
    if (!m_writing) {
        if (error)
            *error = QStringLiteral("Unable to start database transaction.");
        return false;
    }

    // A key listed twice (two library folders that hold one folder) keeps
    // its last entry, as writing the entries one after the other leaves it.
    QHash<QString, qsizetype> lastEntry;
    lastEntry.reserve(results.size());
    for (qsizetype i = 0; i < results.size(); ++i)
        lastEntry.insert(results.at(i).key, i);
    if (!fillKeys(lastEntry.keys(), error))
        return fail();
    {
        // Old rows go first, so tags no longer derived disappear. Links from the user or the AI
        // stay; classifications are removed whatever their origin.
        QSqlQuery query(db);
        const QString written = QStringLiteral("(SELECT key FROM temp.derivation_keys)");
        if (!run(query,
                 QStringLiteral("DELETE FROM asset_tags WHERE asset_key IN %1 AND "
                                "lower(source)<>'user' AND lower(source)<>'ai'")
                     .arg(written),
                 error)
            || !run(query,
                    QStringLiteral("DELETE FROM asset_classifications WHERE asset_key IN %1")
                        .arg(written),
                    error))
            return fail();
    }

    QHash<QString, qint64> tagIds;
    // Run a second time after new tags are inserted, because SQLite assigns their ids.
    const auto readTagIds = [&db, &tagIds, error] {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!run(query, QStringLiteral("SELECT normalized_name,id FROM tags"), error))
            return false;
        while (query.next())
            tagIds.insert(query.value(0).toString(), query.value(1).toLongLong());
        return true;
    };
    if (!readTagIds())
        return fail();

    // New tag rows first, in the order the names first appear: a name new to
    // the library keeps the display form of its first appearance, as when
    // each asset was written after the one before.
    {
        RowWriter insertTags(db, handle, "INSERT OR IGNORE INTO tags(normalized_name,display_name) VALUES", 2);
        if (!insertTags.prepare(error))
            return fail();
        bool inserted = false;
        for (const Derived &result : results) {
            for (const Tag &tag : result.tags) {
                if (tagIds.contains(tag.normalized))
                    continue;
                // The 0 is a placeholder that keeps the name's next appearance from being inserted
                // again. The second readTagIds() overwrites it with the real id before any link is
                // built.
                tagIds.insert(tag.normalized, 0);
                insertTags.add(tag.normalized);
                insertTags.add(tag.display);
                if (!insertTags.endRow(error))
                    return fail();
                inserted = true;
            }
        }
        // The rows must be in the table before the ids are read again; a tag still held back would
        // keep the placeholder 0 in its links.
        const bool flushed = insertTags.flush(error);
        insertTags.finish();
        if (!flushed || (inserted && !readTagIds()))
            return fail();
    }

    // The rows go in in the order of their tables' keys: each index then
    // grows at its end instead of taking rows all over.
    struct Link
    {
        QString key;
        qint64 tagId;
        QString source;
        bool operator<(const Link &other) const
        {
            return std::tie(key, tagId, source) < std::tie(other.key, other.tagId, other.source);
        }
    };
    struct Classification
    {
        QString key;
        QString path;
        QString facet;
        bool operator<(const Classification &other) const
        {
            return std::tie(key, path, facet) < std::tie(other.key, other.path, other.facet);
        }
    };
    // Gathered over all assets before writing, since the sort has to span the whole batch.
    std::vector<Link> linkRows;
    std::vector<Classification> classificationRows;
    QStringList writtenKeys;
    writtenKeys.reserve(lastEntry.size());
    for (qsizetype i = 0; i < results.size(); ++i) {
        const Derived &result = results.at(i);
        // With results for A, B, A, lastEntry holds A at 2 and B at 1, so entry 0 is passed over
        // here.
        if (lastEntry.value(result.key) != i)
            continue;
        writtenKeys.append(result.key);
        for (const Tag &tag : result.tags)
            linkRows.push_back({result.key, tagIds.value(tag.normalized), tag.source});
        for (const AssetClassification &row : result.classifications) {
            // A classification whose path is blank once trimmed is skipped; a missing facet is
            // stored as "".
            const QString path = row.taxonomyPath.trimmed();
            if (!path.isEmpty())
                classificationRows.push_back({result.key, path, nonNull(row.facet.trimmed())});
        }
    }
    std::sort(linkRows.begin(), linkRows.end());
    std::sort(classificationRows.begin(), classificationRows.end());
    writtenKeys.sort();

    // The three writers are open side by side, each with its own statement, and none is needed
    // before the sorted rows are ready.
    RowWriter links(db, handle, "INSERT OR IGNORE INTO asset_tags(asset_key,tag_id,source) VALUES", 3);
    RowWriter classifications(db, handle,
                              "INSERT OR REPLACE INTO asset_classifications(asset_key,taxonomy_path,"
                              "facet,taxonomy_signature) VALUES",
                              4);
    RowWriter marks(db, handle,
                    "INSERT OR REPLACE INTO asset_derivations(asset_key,taxonomy_signature) VALUES", 2);
    if (!links.prepare(error) || !classifications.prepare(error) || !marks.prepare(error))
        return fail();
    const QString signature = nonNull(taxonomySignature);
    for (const Link &row : linkRows) {
        links.add(row.key);
        links.add(row.tagId);
        links.add(row.source);
        if (!links.endRow(error))
            return fail();
    }
    for (const Classification &row : classificationRows) {
        classifications.add(row.key);
        classifications.add(row.path);
        classifications.add(row.facet);
        classifications.add(signature);
        if (!classifications.endRow(error))
            return fail();
    }
    // A key that got no tags and no classifications is marked too. Without the mark
    // underivedKeys() would return it again on every pass.
    for (const QString &key : std::as_const(writtenKeys)) {
        marks.add(key);
        marks.add(signature);
        if (!marks.endRow(error))
            return fail();
    }
    // Each writer may still hold its last rows, and all of them have to be in before commit(). The
    // first failure skips the remaining flushes, as everything is rolled back anyway.
    const bool flushed = links.flush(error) && classifications.flush(error) && marks.flush(error);
    links.finish();
    classifications.finish();
    marks.finish();
    if (!flushed)
        return fail();
    return true;
}

// A failed commit is rolled back here, so either way no transaction is left open and a new
// beginWrite() is needed. With none begun it returns false and leaves `error` alone.
bool DerivedMetadataStore::commit(QString *error)
{
    if (!m_writing)
        return false;
    QSqlDatabase db = connectionOf(m_database);
    if (!db.commit()) {
        // Copied before the rollback, which may replace the connection's last error.
        const QString text = db.lastError().text();
        rollback();
        if (error)
            *error = text.isEmpty() ? QStringLiteral("Unable to commit derived tags.") : text;
        return false;
    }
    m_writing = false;
    return true;
}

// Does nothing without an open write, so callers may use it after write() or commit() has already
// rolled back.
void DerivedMetadataStore::rollback()
{
    if (!m_writing)
        return;
    // Cleared before the attempt, so a rollback that fails is logged once and not tried again by
    // the destructor.
    m_writing = false;
    QSqlDatabase db = connectionOf(m_database);
    if (!db.rollback())
        qWarning() << "Derived rows rollback failed:" << db.lastError();
}

// An asset counts as derived only under the very signature given: after the taxonomy's signature
// changes, marks under the old one no longer match and their keys come back. Excluded assets and
// those without files are included. The set is also empty when the database is closed or the query
// fails, the latter with a warning.
QSet<QString> DerivedMetadataStore::underivedKeys(const Database &database,
                                                  const QString &taxonomySignature)
{
    QSet<QString> keys;
    if (!database.isOpen())
        return keys;
    QSqlQuery query(connectionOf(database));
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral(
            "SELECT a.key FROM assets a WHERE NOT EXISTS(SELECT 1 FROM asset_derivations d "
            "WHERE d.asset_key=a.key AND d.taxonomy_signature=?)"))) {
        qWarning() << "Reading underived assets failed:" << query.lastError();
        return keys;
    }
    query.addBindValue(taxonomySignature);
    if (!query.exec()) {
        qWarning() << "Reading underived assets failed:" << query.lastError();
        return keys;
    }
    while (query.next())
        keys.insert(query.value(0).toString());
    return keys;
}
