/*
 * Checks the SQLite-backed catalog store from the outside: rows go in through its public methods
 * and come back either through its getters or through raw SQL on the same connection. Qt Test
 * calls init() before each test function, so each one starts with an empty temporary directory and
 * no rows carry over. A test constructs its own store object and has to open it before writes can
 * succeed. Between them the tests pin the row cap, the merge rules, the rollback after a failed
 * write and the answers of a store that is not open.
 */
#include <QTest>

#include "online/OnlineCatalogDatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

namespace {

// Fills license, description, creator and tags with fixed values so that a later update with empty
// fields has something to preserve. With no name given, id 5 becomes "Asset 5".
OnlineCatalogAsset catalogAsset(qint64 id, const QString &name = {})
{
    OnlineCatalogAsset asset;
    asset.catalogAssetId = id;
    asset.assetName = name.isEmpty() ? QStringLiteral("Asset %1").arg(id) : name;
    asset.creatorSlug = QStringLiteral("polyhaven");
    asset.license = QStringLiteral("CC0");
    asset.description = QStringLiteral("first description");
    asset.tags = {QStringLiteral("rock")};
    return asset;
}

QList<OnlineCatalogAsset> range(qint64 first, qint64 count)
{
    QList<OnlineCatalogAsset> assets;
    for (qint64 id = first; id < first + count; ++id)
        assets.append(catalogAsset(id));
    return assets;
}

// Runs a statement on the store's own connection, looked up by name. The false argument keeps Qt
// from opening a closed connection behind the test's back. A failing statement only prints a
// warning, so the caller has to notice the missing rows.
QSqlQuery sql(const OnlineCatalogDatabase &db, const QString &statement)
{
    QSqlQuery query(QSqlDatabase::database(db.connectionName(), false));
    if (!query.exec(statement))
        qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
    return query;
}

// Returns the first column of the first row as text, which is why counts are compared with strings
// such as "1". No row, a failed statement and NULL all give an empty string.
QString single(const OnlineCatalogDatabase &db, const QString &statement)
{
    QSqlQuery query = sql(db, statement);
    return query.next() ? query.value(0).toString() : QString();
}

} // namespace

class TestOnlineCatalogDatabase : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void freshFile();
    void oldCreatorsTableMigrates();
    void unusablePaths();
    void capWith2999Plus3();
    void capReachedUpdatesOnly();
    void mergeKeepsStoredValues();
    void sameAssetTwice();
    void failedWriteLeavesTableAsBefore();
    void tagsRoundTrip();
    void creatorsAndTypes();
    void rssAndSyncState();
    void clearKeepsCreatorsAndTypes();
    void closedDatabaseAnswersFailure();

private:
    // The "sub" directory does not exist after init(), so open() has to create it before SQLite
    // can create the file.
    QString dbPath() const { return m_dir->filePath(QStringLiteral("sub/online-catalog.sqlite3")); }
    // Held by pointer so that init() can swap in a new directory; replacing or destroying it
    // deletes the old one with its files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestOnlineCatalogDatabase::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestOnlineCatalogDatabase::freshFile()
{
    // Declared outside the block because the name is needed once more after the store object is
    // gone.
    QString connectionName;
    {
        OnlineCatalogDatabase db(dbPath());
        connectionName = db.connectionName();
        // 36 characters is a UUID of 32 hex digits and 4 hyphens; the form with braces would have
        // 38.
        QCOMPARE(connectionName.size(), 36);
        QVERIFY(!connectionName.startsWith('{'));
        QString error;
        QVERIFY2(db.open(&error), qPrintable(error));
        QVERIFY(db.open()); // again: already open

        // The prefix patterns leave out SQLite's own entries, such as the sqlite_autoindex_ ones
        // it makes for primary keys. The list is compared exactly, so a table or index added to
        // the schema with these prefixes must be added here too.
        QSqlQuery objects = sql(db, "SELECT type,name FROM sqlite_master WHERE name LIKE 'online_%' OR name LIKE "
                                    "'idx_online_%' ORDER BY type,name");
        QStringList names;
        while (objects.next())
            names.append(objects.value(0).toString() + ':' + objects.value(1).toString());
        QCOMPARE(names, (QStringList{"index:idx_online_assets_creator", "index:idx_online_assets_name",
                                     "index:idx_online_assets_search", "index:idx_online_assets_type",
                                     "table:online_assets", "table:online_creators", "table:online_rss_seen",
                                     "table:online_sync_state", "table:online_types"}));
        QCOMPARE(single(db, "PRAGMA journal_mode").toLower(), QStringLiteral("wal"));
        QCOMPARE(db.assetCount(), 0);
        QVERIFY(db.assets().isEmpty() && db.creators().isEmpty() && db.types().isEmpty());
        QVERIFY(!db.hasSeenRss(QStringLiteral("g")));
        QVERIFY(db.syncState(QStringLiteral("full_sync_at")).isEmpty());

        // Two objects on one file are two connections.
        OnlineCatalogDatabase second(dbPath());
        // The names must differ because adding a Qt connection under a name already in use
        // replaces the earlier one, which would cut off the first object.
        QVERIFY(second.connectionName() != connectionName);
        QVERIFY(second.open());
    }
    // The query and both stores were destroyed at the end of the block, the query before the store
    // it reads from. After that the connection must no longer be registered with Qt.
    QVERIFY(!QSqlDatabase::contains(connectionName));
}

// Builds a file whose creators table has four columns and no place for the external id, then
// expects open() to upgrade it without losing the row.
void TestOnlineCatalogDatabase::oldCreatorsTableMigrates()
{
    // Here the directory is made by hand, since the SQLite driver creates a file but not its
    // parent directories.
    QDir().mkpath(QFileInfo(dbPath()).absolutePath());
    {
        // Both Qt handles live inside this block because removeDatabase() expects that no database
        // or query object still uses the connection.
        QSqlDatabase old = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        old.setDatabaseName(dbPath());
        QVERIFY(old.open());
        QSqlQuery query(old);
        QVERIFY(query.exec("CREATE TABLE online_creators(slug TEXT PRIMARY KEY,display_name TEXT NOT NULL,"
                           "license_url TEXT,description TEXT)"));
        QVERIFY(query.exec("INSERT INTO online_creators VALUES('polyhaven','Poly Haven','https://l','d')"));
        old.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));

    OnlineCatalogDatabase db(dbPath());
    QString error;
    QVERIFY2(db.open(&error), qPrintable(error));
    const QList<OnlineCatalogCreator> creators = db.creators();
    QCOMPARE(creators.size(), 1);
    QCOMPARE(creators.at(0).slug, QStringLiteral("polyhaven"));
    QCOMPARE(creators.at(0).licenseUrl, QStringLiteral("https://l"));
    // A row written before the upgrade has no external id and reads as 0.
    QCOMPARE(creators.at(0).externalId, 0);
    // Reading 0 could come from a default alone; storing 77 and getting it back shows that the
    // table can now hold the value.
    QVERIFY(db.replaceCreators({{"a", "A", {}, {}, 77}}));
    QCOMPARE(db.creators().at(0).externalId, 77);
}

void TestOnlineCatalogDatabase::unusablePaths()
{
    // A path under a file.
    QFile blocker(m_dir->filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.write("x");
    blocker.close();
    {
        // The parent of this path is a regular file, so the directory cannot be created and open()
        // stops with its own message before SQLite is involved.
        OnlineCatalogDatabase db(m_dir->filePath("file/catalog.sqlite3"));
        QString error;
        QVERIFY(!db.open(&error));
        QCOMPARE(error, QStringLiteral("Unable to create the online catalog directory."));
        QVERIFY(!db.isOpen());
    }
    // A file that is not SQLite: refused, and left as it was.
    const QString garbagePath = m_dir->filePath("garbage.sqlite3");
    QFile garbage(garbagePath);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    // 30 bytes repeated 200 times make 6000, well past SQLite's 100-byte header. SQLite checks the
    // header on first access and not when the file is opened, so open() must touch the content to
    // be able to refuse it.
    const QByteArray bytes = QByteArray("this is not a database at all ").repeated(200);
    garbage.write(bytes);
    garbage.close();
    {
        OnlineCatalogDatabase db(garbagePath);
        QString error;
        QVERIFY(!db.open(&error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!db.isOpen());
        // After a refused open the object still answers: reads give zero and writes report
        // failure.
        QCOMPARE(db.assetCount(), 0);
        QCOMPARE(db.upsertAssets(range(1, 2), nullptr, &error), 0);
        QVERIFY(!db.setSyncState("k", "v"));
    }
    // The store is already destroyed here, so the comparison also covers anything its destructor
    // might have written.
    QVERIFY(garbage.open(QIODevice::ReadOnly));
    QCOMPARE(garbage.readAll(), bytes);
}

// Fills the table to one below the cap of 3000 and then offers three new assets. The one free
// place goes to the first in list order, 5000, while 5001 and 5002 are reported as skipped and not
// as an error.
void TestOnlineCatalogDatabase::capWith2999Plus3()
{
    OnlineCatalogDatabase db(dbPath());
    QVERIFY(db.open());
    // Starts at -1 so that a 0 afterwards proves the call wrote the counter.
    int skipped = -1;
    QCOMPARE(db.upsertAssets(range(1, 2999), &skipped), 2999);
    QCOMPARE(skipped, 0);
    QString error;
    QCOMPARE(db.upsertAssets(range(5000, 3), &skipped, &error), 1);
    QCOMPARE(skipped, 2);
    QCOMPARE(db.assetCount(), 3000);
    QCOMPARE(single(db, "SELECT COUNT(*) FROM online_assets WHERE catalog_asset_id>=5000"), QStringLiteral("1"));
    QCOMPARE(single(db, "SELECT catalog_asset_id FROM online_assets WHERE catalog_asset_id>=5000"),
             QStringLiteral("5000"));
    // Without a counter the refused assets are still not counted as written.
    QCOMPARE(db.upsertAssets(range(6000, 2)), 0);
}

// With 3000 rows stored, known ids can still be updated. A refused asset does not end the batch:
// 20 comes after the refused 9001 and is written all the same, giving 2 written and 3 skipped.
void TestOnlineCatalogDatabase::capReachedUpdatesOnly()
{
    OnlineCatalogDatabase db(dbPath());
    QVERIFY(db.open());
    QCOMPARE(db.upsertAssets(range(1, 3000)), 3000);

    QList<OnlineCatalogAsset> mixed{catalogAsset(10, "Renamed ten"), catalogAsset(9001), catalogAsset(20, "Renamed"),
                                    catalogAsset(9002), catalogAsset(9003)};
    int skipped = 0;
    QCOMPARE(db.upsertAssets(mixed, &skipped), 2);
    QCOMPARE(skipped, 3);
    QCOMPARE(db.assetCount(), 3000);
    QCOMPARE(single(db, "SELECT asset_name FROM online_assets WHERE catalog_asset_id=10"),
             QStringLiteral("Renamed ten"));
    QCOMPARE(single(db, "SELECT COUNT(*) FROM online_assets WHERE catalog_asset_id>9000"), QStringLiteral("0"));
}

// An upsert of a known asset overwrites a stored value only where the new record has text; empty
// fields leave the old value in place.
void TestOnlineCatalogDatabase::mergeKeepsStoredValues()
{
    OnlineCatalogDatabase db(dbPath());
    QVERIFY(db.open());
    QCOMPARE(db.upsertAssets({catalogAsset(7, "Old name")}), 1);
    // Stored times have whole seconds, so two writes in quick succession could carry the same one.
    // Moving both back to the year 2000 makes it visible that first_seen stays and last_seen
    // advances.
    sql(db, "UPDATE online_assets SET first_seen='2000-01-01T00:00:00Z',last_seen='2000-01-01T00:00:00Z'");

    OnlineCatalogAsset update;
    update.catalogAssetId = 7;
    update.assetName = QStringLiteral("New name");
    update.thumbnailUrl = QStringLiteral("https://t/7.png");
    update.rssGuid = QStringLiteral("guid-7"); // never stored
    // license, description, creator and tags empty: the stored ones stay.
    QCOMPARE(db.upsertAssets({update}), 1);

    const QList<OnlineCatalogAsset> assets = db.assets();
    QCOMPARE(assets.size(), 1);
    const OnlineCatalogAsset &stored = assets.at(0);
    QCOMPARE(stored.assetName, QStringLiteral("New name"));
    QCOMPARE(stored.thumbnailUrl, QStringLiteral("https://t/7.png"));
    QCOMPARE(stored.license, QStringLiteral("CC0"));
    QCOMPARE(stored.description, QStringLiteral("first description"));
    QCOMPARE(stored.creatorSlug, QStringLiteral("polyhaven"));
    QCOMPARE(stored.tags, QStringList{"rock"});
    // The update never set a source, so this is the default that the record type itself supplies.
    QCOMPARE(stored.catalogSource, QStringLiteral("trovex"));
    QVERIFY(stored.rssGuid.isEmpty());
    QCOMPARE(single(db, "SELECT first_seen FROM online_assets"), QStringLiteral("2000-01-01T00:00:00Z"));
    const QString lastSeen = single(db, "SELECT last_seen FROM online_assets");
    // Comparing as text works because these UTC times have a fixed width with the largest unit
    // first.
    QVERIFY(lastSeen > QStringLiteral("2000-01-01T00:00:00Z"));
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(lastSeen).hasMatch());

    // Same id under another source is another asset.
    OnlineCatalogAsset other = catalogAsset(7);
    // An asset is identified by source and id together, so id 7 from a second source adds a row
    // instead of updating the first.
    other.catalogSource = QStringLiteral("elsewhere");
    QCOMPARE(db.upsertAssets({other}), 1);
    QCOMPARE(db.assetCount(), 2);
}

void TestOnlineCatalogDatabase::sameAssetTwice()
{
    OnlineCatalogDatabase db(dbPath());
    QVERIFY(db.open());
    int skipped = -1;
    // The return value counts list entries written, not rows: the first entry inserts, the second
    // updates the same row, so 2 is returned for 1 row and the later name wins.
    QCOMPARE(db.upsertAssets({catalogAsset(3, "First"), catalogAsset(3, "Second")}, &skipped), 2);
    QCOMPARE(skipped, 0);
    QCOMPARE(db.assetCount(), 1);
    QCOMPARE(db.assets().at(0).assetName, QStringLiteral("Second"));

    // At the cap, a new asset listed twice is refused twice.
    OnlineCatalogDatabase full(m_dir->filePath("full.sqlite3"));
    QVERIFY(full.open());
    QCOMPARE(full.upsertAssets(range(1, 2999)), 2999);
    // The first 9000 takes the last free place and the second one updates that row, so both count
    // as written. 9001 then meets a full table and is the single skip.
    QCOMPARE(full.upsertAssets({catalogAsset(9000), catalogAsset(9000), catalogAsset(9001)}, &skipped), 2);
    QCOMPARE(skipped, 1);
    QCOMPARE(full.assetCount(), 3000);
}

// A batch is all or nothing. A trigger makes the third of four entries fail, after the first has
// changed a row and the second has added one; both changes must be undone.
void TestOnlineCatalogDatabase::failedWriteLeavesTableAsBefore()
{
    OnlineCatalogDatabase db(dbPath());
    QVERIFY(db.open());
    QCOMPARE(db.upsertAssets(range(1, 3)), 3);
    // ABORT takes back only the statement that raised it and leaves the transaction open, so
    // undoing the earlier entries is up to the store's own rollback.
    sql(db, "CREATE TRIGGER refuse BEFORE INSERT ON online_assets WHEN NEW.catalog_asset_id=13 "
            "BEGIN SELECT RAISE(ABORT,'refused by trigger'); END");

    int skipped = -1;
    QString error;
    const QList<OnlineCatalogAsset> list{catalogAsset(1, "Changed"), catalogAsset(12), catalogAsset(13),
                                         catalogAsset(14)};
    QCOMPARE(db.upsertAssets(list, &skipped, &error), 0);
    QVERIFY2(error.contains(QStringLiteral("refused by trigger")), qPrintable(error));
    QCOMPARE(db.assetCount(), 3);
    QCOMPARE(db.assets().at(0).assetName, QStringLiteral("Asset 1"));

    // The connection is usable afterwards.
    sql(db, "DROP TRIGGER refuse");
    // The same list now goes through: id 1 is updated and 12, 13 and 14 are added, so 3 rows
    // become 6.
    QCOMPARE(db.upsertAssets(list, &skipped, &error), 4);
    QCOMPARE(db.assetCount(), 6);
}

void TestOnlineCatalogDatabase::tagsRoundTrip()
{
    OnlineCatalogDatabase db(dbPath());
    QVERIFY(db.open());
    OnlineCatalogAsset asset = catalogAsset(1);
    // Empty tags are dropped on the way, so three entries come back as two.
    asset.tags = {QStringLiteral("wood"), QString(), QStringLiteral("bark")};
    OnlineCatalogAsset none = catalogAsset(2);
    none.tags.clear();
    OnlineCatalogAsset bad = catalogAsset(3);
    // A tag containing the control character U+001F does not survive as one tag: it comes back as
    // "a" and "b".
    bad.tags = {QStringLiteral("a") + QChar(0x1f) + QStringLiteral("b")};
    QCOMPARE(db.upsertAssets({asset, none, bad}), 3);
    const QList<OnlineCatalogAsset> back = db.assets();
    QCOMPARE(back.at(0).tags, (QStringList{"wood", "bark"}));
    QVERIFY(back.at(1).tags.isEmpty());
    QCOMPARE(back.at(2).tags, (QStringList{"a", "b"}));
    // Order by folded name, then id.
    OnlineCatalogAsset upper = catalogAsset(0, "asset 1");
    upper.catalogAssetId = 10;
    QCOMPARE(db.upsertAssets({upper}), 1);
    const QList<OnlineCatalogAsset> ordered = db.assets();
    QCOMPARE(ordered.at(0).catalogAssetId, 1);
    QCOMPARE(ordered.at(1).catalogAssetId, 10);
}

void TestOnlineCatalogDatabase::creatorsAndTypes()
{
    OnlineCatalogDatabase db(dbPath());
    QVERIFY(db.open());
    OnlineCatalogCreator unnamed;
    unnamed.slug = QStringLiteral("zeta"); // a missing name is stored as empty, not refused
    // Creators come back sorted by folded display name: the empty name of "zeta", then "alpha",
    // then "Beta". Byte order would place "Beta" before "alpha".
    QVERIFY(db.replaceCreators({{"b", "Beta", "https://l", "d", 9}, unnamed, {"a", "alpha", {}, {}, 0}}));
    QList<OnlineCatalogCreator> creators = db.creators();
    QCOMPARE(creators.size(), 3);
    QCOMPARE(creators.at(0).slug, QStringLiteral("zeta"));
    QCOMPARE(creators.at(1).slug, QStringLiteral("a"));
    QCOMPARE(creators.at(2).externalId, 9);

    // A duplicate slug fails the whole replacement: the old rows stay.
    QString error;
    QVERIFY(!db.replaceCreators({{"x", "X", {}, {}, 0}, {"x", "Y", {}, {}, 0}}, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(db.creators().size(), 3);

    // An empty list is a valid replacement and empties the table.
    QVERIFY(db.replaceCreators({}));
    QVERIFY(db.creators().isEmpty());

    QVERIFY(db.replaceTypes({{"hdri", "HDRI"}, {"3d-model", "3D model"}}));
    QCOMPARE(db.types().at(0).slug, QStringLiteral("3d-model"));
    // Types follow the same rule as creators: a repeated slug rejects the whole list and the two
    // earlier rows remain.
    QVERIFY(!db.replaceTypes({{"a", "A"}, {"a", "B"}}, &error));
    QCOMPARE(db.types().size(), 2);
}

void TestOnlineCatalogDatabase::rssAndSyncState()
{
    OnlineCatalogDatabase db(dbPath());
    QVERIFY(db.open());
    QVERIFY(!db.hasSeenRss(QStringLiteral("guid-1")));
    QVERIFY(db.markRssSeen(QStringLiteral("guid-1")));
    QVERIFY(db.hasSeenRss(QStringLiteral("guid-1")));
    // The stored time is moved back so that the next mark would show if it overwrote it. Marking a
    // known guid succeeds but keeps the time it was first seen.
    sql(db, "UPDATE online_rss_seen SET seen_at='2000-01-01T00:00:00Z'");
    QVERIFY(db.markRssSeen(QStringLiteral("guid-1")));
    QCOMPARE(single(db, "SELECT seen_at FROM online_rss_seen"), QStringLiteral("2000-01-01T00:00:00Z"));
    // A guid that looks like SQL is just text.
    const QString tricky = QStringLiteral("x'); DROP TABLE online_assets; --");
    QVERIFY(db.markRssSeen(tricky));
    QVERIFY(db.hasSeenRss(tricky));

    QVERIFY(db.syncState(QStringLiteral("rss_checked_at")).isEmpty());
    QVERIFY(db.setSyncState(QStringLiteral("rss_checked_at"), QStringLiteral("1")));
    // Setting a key again replaces its value, so one row remains and the last value counts.
    QVERIFY(db.setSyncState(QStringLiteral("rss_checked_at"), QStringLiteral("2")));
    QCOMPARE(db.syncState(QStringLiteral("rss_checked_at")), QStringLiteral("2"));
    QCOMPARE(single(db, "SELECT COUNT(*) FROM online_sync_state"), QStringLiteral("1"));
}

// Clearing removes what a sync gathers, namely assets, seen guids and sync times, while the
// creator and type lists stay.
void TestOnlineCatalogDatabase::clearKeepsCreatorsAndTypes()
{
    OnlineCatalogDatabase db(dbPath());
    QVERIFY(db.open());
    QCOMPARE(db.upsertAssets(range(1, 5)), 5);
    QVERIFY(db.replaceCreators({{"a", "A", {}, {}, 1}}));
    QVERIFY(db.replaceTypes({{"hdri", "HDRI"}}));
    QVERIFY(db.markRssSeen(QStringLiteral("g")));
    QVERIFY(db.setSyncState(QStringLiteral("full_sync_at"), QStringLiteral("t")));

    QVERIFY(db.clearCatalog());
    QCOMPARE(db.assetCount(), 0);
    QVERIFY(!db.hasSeenRss(QStringLiteral("g")));
    QVERIFY(db.syncState(QStringLiteral("full_sync_at")).isEmpty());
    QCOMPARE(db.creators().size(), 1);
    QCOMPARE(db.types().size(), 1);
}

// The store is never opened here. Writes report failure and reads come back empty, so callers need
// no separate check before asking.
void TestOnlineCatalogDatabase::closedDatabaseAnswersFailure()
{
    OnlineCatalogDatabase db(dbPath());
    int skipped = -1;
    QCOMPARE(db.upsertAssets(range(1, 2), &skipped), 0);
    // The counter is reset even though nothing ran; a closed store is not reported as assets
    // refused by the cap.
    QCOMPARE(skipped, 0);
    // An empty list succeeds on an open store, so the failure here comes from the closed state
    // alone.
    QVERIFY(!db.replaceCreators({}));
    QVERIFY(!db.replaceTypes({}));
    QVERIFY(!db.markRssSeen(QStringLiteral("g")));
    QVERIFY(!db.clearCatalog());
    QVERIFY(db.assets().isEmpty());
    QVERIFY(db.syncState(QStringLiteral("k")).isEmpty());
}

QTEST_GUILESS_MAIN(TestOnlineCatalogDatabase)
#include "tst_onlinecatalogdatabase.moc"
