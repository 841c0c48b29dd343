// The derivation pass that writes the derived tags and classifications of
// many assets at once, against the asset-by-asset writers it replaces, over
// real scanned libraries.
#include "LibraryFixture.h"

#include "app/DerivationPass.h"
#include "library/ImageResolutionCache.h"

#include "library/DerivedMetadataStore.h"

#include <QSqlError>

namespace {

const QString Signature = QStringLiteral("current");

// What a pass leaves in the library, as sorted text rows: tag links by name
// (ids are the database's own), classifications, and the tag table in id
// order (a new name keeps the display form it was first written with).
struct DerivedRows
{
    QStringList links;
    QStringList classifications;
    QStringList tags;
    QStringList marks;

    bool sameTagsAndClassifications(const DerivedRows &other) const
    {
        return links == other.links && classifications == other.classifications
               && tags == other.tags;
    }
};

DerivedRows readRows(const QString &path)
{
    DerivedRows rows;
    Database database(path);
    if (!database.open())
        return rows;
    QSqlQuery query(QSqlDatabase::database(database.connectionName(), false));
    const auto collect = [&query](const QString &sql, int columns, bool sort) {
        QStringList result;
        if (!query.exec(sql)) {
            qWarning() << query.lastError();
            return result;
        }
        while (query.next()) {
            QStringList values;
            for (int c = 0; c < columns; ++c)
                values.append(query.value(c).toString());
            result.append(values.join(QLatin1Char('|')));
        }
        if (sort)
            result.sort();
        return result;
    };
    rows.links = collect(QStringLiteral("SELECT at.asset_key,t.normalized_name,t.display_name,"
                                        "at.source FROM asset_tags at JOIN tags t ON t.id=at.tag_id"),
                         4, true);
    rows.classifications = collect(
        QStringLiteral("SELECT asset_key,taxonomy_path,facet,taxonomy_signature FROM "
                       "asset_classifications"),
        4, true);
    rows.tags = collect(QStringLiteral("SELECT normalized_name,display_name FROM tags ORDER BY id"),
                        2, false);
    rows.marks = collect(QStringLiteral("SELECT asset_key,taxonomy_signature FROM asset_derivations"),
                         2, true);
    return rows;
}

// The pass as it was: each listed asset of `keys` in turn, its derived tags
// then its classifications, each write a transaction of its own.
bool perAssetPass(Database &database, const Taxonomy &taxonomy, const QSet<QString> &keys)
{
    for (const AssetSummary &asset : database.assets()) {
        if (!keys.contains(asset.key))
            continue;
        QString error;
        if (!TaxonomySynchronization::writeDerivedTags(database, asset, taxonomy, &error)
            || !TaxonomySynchronization::writeClassifications(database, asset, taxonomy, &error)) {
            qWarning() << error;
            return false;
        }
    }
    return true;
}

// Classification rows as "key|path|facet" in read order, the signature aside.
QStringList classificationKeysAndPaths(const QHash<QString, QList<AssetClassification>> &byKey)
{
    QStringList keys = byKey.keys();
    keys.sort();
    QStringList rows;
    for (const QString &key : std::as_const(keys)) {
        for (const AssetClassification &row : byKey.value(key))
            rows.append(key + QLatin1Char('|') + row.taxonomyPath + QLatin1Char('|') + row.facet);
    }
    return rows;
}

bool copyLibrary(const QString &to)
{
    QFile::remove(to);
    return LibraryFixture::execOnLibrary(QStringLiteral("VACUUM INTO ?"), {to});
}

// A taxonomy whose signature the test chooses: the marks are compared
// against it.
Taxonomy shippedTaxonomy()
{
    Taxonomy taxonomy = Taxonomy::load(QStringLiteral(":/config/taxonomy.json"));
    taxonomy.signature = Signature;
    return taxonomy;
}

} // namespace

class TestTaxonomySynchronization : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;
    Taxonomy m_taxonomy;

    // The kinds the derivation tells apart, with names the taxonomy knows:
    // a texture set with a packed map, a mesh with LODs and textures, a mesh
    // with a material file, an HDRI with a preview, a material file beside
    // nothing else, a set whose channel word is also a taxonomy word, and a
    // file nothing indexes.
    bool writeEdgeCaseTree(const QString &root) const
    {
        const QList<QPair<QString, qint64>> files{
            {QStringLiteral("Rock/rock_wall_BaseColor_2K.png"), 20000},
            {QStringLiteral("Rock/rock_wall_Normal_2K.png"), 20000},
            {QStringLiteral("Rock/rock_wall_ARM_2K.png"), 20000},
            {QStringLiteral("Chair/wooden_chair_LOD0.fbx"), 20000},
            {QStringLiteral("Chair/wooden_chair_LOD1.fbx"), 20000},
            {QStringLiteral("Chair/wooden_chair_BaseColor.png"), 20000},
            {QStringLiteral("Lamp/brass_lamp.usdc"), 40000},
            {QStringLiteral("Lamp/brass_lamp.usda"), 2000},
            {QStringLiteral("HDRIs/sunset_sky/sunset_sky_4k.hdr"), 20000},
            {QStringLiteral("HDRIs/sunset_sky/sunset_sky_4k.exr"), 20000},
            {QStringLiteral("HDRIs/sunset_sky/sunset_sky_preview.jpg"), 20000},
            {QStringLiteral("Looks/red_velvet_fabric.usda"), 2000},
            {QStringLiteral("Fabric/red_velvet_BaseColor.png"), 20000},
            {QStringLiteral("Moss/mossy_metal_plate_Metallic.png"), 20000},
            {QStringLiteral("Moss/mossy_metal_plate_Roughness.png"), 20000},
            {QStringLiteral("Moss/readme.txt"), 200},
        };
        for (const auto &file : files) {
            if (!LibraryFixture::writeFile(root + QLatin1Char('/') + file.first, file.second))
                return false;
        }
        return true;
    }

    // Texture sets, meshes with LODs and textures and HDRI families named
    // after materials and places, as the scan benchmark lays them out.
    static bool writeGeneratedTree(const QString &root, int sets)
    {
        static const char *const words[] = {"Wood", "Stone", "Metal", "Fabric", "Brick",
                                            "Concrete", "Leather", "Marble", "Forest", "Desert"};
        static const char *const channels[] = {"BaseColor", "Normal_GL", "Roughness", "Metallic",
                                               "AO", "Height"};
        for (int n = 0; n < sets; ++n) {
            const QString base = QStringLiteral("%1_%2").arg(QLatin1String(words[n % 10])).arg(n, 4, 10,
                                                                                        QLatin1Char('0'));
            QStringList names;
            if (n % 3 == 0) {
                for (const char *channel : channels)
                    names.append(QStringLiteral("Materials/%1/%1_%2_2K.png").arg(base, QLatin1String(channel)));
                names.append(QStringLiteral("Materials/%1/%1_ARM_2K.png").arg(base));
            } else if (n % 3 == 1) {
                names << QStringLiteral("Models/%1/%1.fbx").arg(base)
                      << QStringLiteral("Models/%1/%1_LOD1.fbx").arg(base)
                      << QStringLiteral("Models/%1/Textures/%1_BaseColor.png").arg(base)
                      << QStringLiteral("Models/%1/Textures/%1_ORM.png").arg(base);
            } else {
                names << QStringLiteral("HDRIs/%1/2k/%1_2k.hdr").arg(base)
                      << QStringLiteral("HDRIs/%1/4k/%1_4k.exr").arg(base);
            }
            for (const QString &name : names) {
                if (!LibraryFixture::writeFile(root + QLatin1Char('/') + name))
                    return false;
            }
        }
        return true;
    }

    static QSet<QString> listedKeys()
    {
        Database database(AppController::databasePath());
        QSet<QString> keys;
        if (database.open()) {
            for (const AssetSummary &asset : database.assets())
                keys.insert(asset.key);
        }
        return keys;
    }

    // What a prepared pass lays over a read taken before its write is what a
    // read after the write returns.
    void overlayMatchesTheWrite(Database &database, DerivationPass &pass, QStringList &messages)
    {
        QHash<QString, QStringList> tags = database.tagNamesByAssetKey();
        QHash<QString, QList<AssetClassification>> classifications = database.classificationsByAssetKey();
        pass.overlay(tags, classifications);
        bool rederived = true;
        QVERIFY(pass.commit(&messages, &rederived));
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
        QVERIFY(!rederived);
        QCOMPARE(tags, database.tagNamesByAssetKey());
        QCOMPARE(classificationKeysAndPaths(classifications),
                 classificationKeysAndPaths(database.classificationsByAssetKey()));
    }

private slots:
    void initTestCase()
    {
        LibraryFixture::initApplication();
        m_taxonomy = shippedTaxonomy();
        QVERIFY(m_taxonomy.loaded);
    }
    void init() { QVERIFY(m_fixture.makeHome()); }

    // The pass stores exactly what writing the assets one by one stores, over
    // libraries that already hold user, AI and older derived rows.
    void sameRowsAsAssetByAsset_data()
    {
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QStringList>("before");
        QTest::newRow("fresh library") << QStringLiteral("edge") << QStringList{};
        // A user tag naming a taxonomy alias classifies; an AI tag too; a user
        // tag written before in capitals keeps its display form for the
        // derived tag of the same name; derived rows of an older pass (in a
        // source of another letter case) are replaced; an excluded asset is
        // left alone.
        QTest::newRow("user, AI and older rows")
            << QStringLiteral("edge")
            << QStringList{
                   QStringLiteral("user|chair|Boulder"), QStringLiteral("ai|rock|Weathered"),
                   QStringLiteral("user|mossy|METALLIC"), QStringLiteral("Analyzer|sunset|Stale Tag"),
                   QStringLiteral("filename|chair|stale word"), QStringLiteral("exclude|velvet|"),
                   QStringLiteral("classification|lamp|category/old"),
                   // Ordered as the library orders names: only ASCII letters fold.
                   QString::fromUtf8("user|rock|\u00c9clat"), QStringLiteral("user|rock|zebra"),
                   QString::fromUtf8("ai|rock|\u00e9t\u00e9"), QStringLiteral("user|rock|Alpha")};
        QTest::newRow("folder held twice")
            << QStringLiteral("edge")
            << QStringList{QStringLiteral("nested|Chair|"), QStringLiteral("user|chair|Boulder")};
        QTest::newRow("generated library") << QStringLiteral("generated") << QStringList{};
        QTest::newRow("generated library with user tags")
            << QStringLiteral("generated")
            << QStringList{QStringLiteral("user|wood 0000|Rock"), QStringLiteral("user|stone 0001|forest"),
                           QStringLiteral("ai|metal 0002|Shiny")};
    }

    void sameRowsAsAssetByAsset()
    {
        QFETCH(QString, tree);
        QFETCH(QStringList, before);
        const QString root = m_fixture.libraryPath();
        QVERIFY(tree == QLatin1String("edge") ? writeEdgeCaseTree(root) : writeGeneratedTree(root, 240));
        QVERIFY(LibraryFixture::scanInto(root, false));
        {
            Database database(AppController::databasePath());
            QVERIFY(database.open());
            const QList<AssetSummary> assets = database.assets();
            for (const QString &line : std::as_const(before)) {
                const QStringList parts = line.split(QLatin1Char('|'));
                if (parts.at(0) == QLatin1String("nested")) {
                    // A library folder inside another, as an older version let
                    // one be added: its assets are listed twice under one key.
                    const QString inner = root + QLatin1Char('/') + parts.at(1);
                    QVERIFY(LibraryFixture::execOnLibrary(
                        QStringLiteral("INSERT INTO folders(path,created,managed) VALUES(?,'',0)"),
                        {inner}));
                    qint64 nested = 0;
                    for (const Database::FolderEntry &folder : database.folders())
                        nested = folder.second == inner ? folder.first : nested;
                    QVERIFY(nested != 0);
                    QStringList messages;
                    QVERIFY(database.scan(nested, AssetAnalyzer::defaultSettings(), &messages) > 0);
                    continue;
                }
                const AssetSummary asset = LibraryFixture::assetNamed(assets, parts.at(1));
                QVERIFY2(asset.id != 0, qPrintable(line));
                if (parts.at(0) == QLatin1String("user")) {
                    QVERIFY(database.addUserTag(asset.key, parts.at(2)));
                } else if (parts.at(0) == QLatin1String("ai")) {
                    QVERIFY(database.replaceAiTagsForAsset(asset.key, {{parts.at(2), QStringLiteral("ai")}}));
                } else if (parts.at(0) == QLatin1String("exclude")) {
                    QVERIFY(LibraryFixture::execOnLibrary(
                        QStringLiteral("INSERT INTO asset_exclusions(asset_key,created) VALUES(?,'')"),
                        {asset.key}));
                } else if (parts.at(0) == QLatin1String("classification")) {
                    QVERIFY(database.replaceClassificationsForAsset(
                        asset.key, {{parts.at(2), QStringLiteral("Category"), {}}}, QStringLiteral("old")));
                } else {
                    QVERIFY(database.replaceDerivedTagsForAsset(asset.key, {{parts.at(2), parts.at(0)}}));
                }
            }
        }
        // Every asset, and a key the library does not hold.
        QSet<QString> keys = listedKeys();
        QVERIFY2(keys.size() >= 5, qPrintable(QStringList(keys.cbegin(), keys.cend()).join(',')));
        keys.insert(QStringLiteral("/nowhere|gone"));

        const QString perAsset = m_fixture.home->filePath(QStringLiteral("per-asset.sqlite3"));
        const QString bulk = m_fixture.home->filePath(QStringLiteral("bulk.sqlite3"));
        QVERIFY(copyLibrary(perAsset));
        QVERIFY(copyLibrary(bulk));
        {
            Database database(perAsset);
            QVERIFY(database.open());
            QVERIFY(perAssetPass(database, m_taxonomy, keys));
        }
        {
            // The pass in its two halves: what it lays over a read taken
            // before the write is what a read after the write returns.
            Database database(bulk);
            QVERIFY(database.open());
            QStringList messages;
            DerivationPass pass(database, m_taxonomy, keys);
            QVERIFY(pass.prepare(&messages));
            overlayMatchesTheWrite(database, pass, messages);
            if (QTest::currentTestFailed())
                return;
        }
        const QString fromLoad = m_fixture.home->filePath(QStringLiteral("from-load.sqlite3"));
        QVERIFY(copyLibrary(fromLoad));
        {
            // The pass as the post-scan work runs it: its assets and files
            // taken from the library's own read instead of a read of its own.
            Database database(fromLoad);
            QVERIFY(database.open());
            QStringList messages;
            DerivationPass pass(database, m_taxonomy, keys);
            pass.noteReadStart();
            QVERIFY(pass.readTags(&messages));
            MemberFilePartsById parts;
            readAssetMembers(database, {}, &parts);
            QVERIFY(!parts.isEmpty());
            QVERIFY(pass.prepareFrom(readAssetRows(database), parts, &messages));
            overlayMatchesTheWrite(database, pass, messages);
            if (QTest::currentTestFailed())
                return;
        }
        const DerivedRows expected = readRows(perAsset);
        const DerivedRows actual = readRows(bulk);
        const DerivedRows fromTheLoad = readRows(fromLoad);
        QCOMPARE(fromTheLoad.links, expected.links);
        QCOMPARE(fromTheLoad.classifications, expected.classifications);
        QCOMPARE(fromTheLoad.tags, expected.tags);
        QVERIFY(expected.links.size() > keys.size());
        QVERIFY(!expected.classifications.isEmpty());
        QCOMPARE(actual.links, expected.links);
        QCOMPARE(actual.classifications, expected.classifications);
        QCOMPARE(actual.tags, expected.tags);

        // Each asset the pass wrote carries its mark; the excluded one and
        // the missing key do not.
        Database database(bulk);
        QVERIFY(database.open());
        QSet<QString> listed;
        for (const AssetSummary &asset : database.assets())
            listed.insert(asset.key + QStringLiteral("|") + Signature);
        QStringList marked(listed.cbegin(), listed.cend());
        marked.sort();
        QCOMPARE(actual.marks, marked);
        QVERIFY(keysToDerive(database, database.assets(), Signature).isEmpty());
    }

    // A pass stopped before its commit says so, and writes nothing: the keys
    // stay unmarked for the next start.
    void stoppedPassReportsNotDone_data()
    {
        QTest::addColumn<QString>("stopAt");
        QTest::newRow("after the read") << QStringLiteral("derivation-read");
        QTest::newRow("before the commit") << QStringLiteral("derivation-written");
    }

    void stoppedPassReportsNotDone()
    {
        QFETCH(QString, stopAt);
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath(), false));
        const QSet<QString> keys = listedKeys();
        const DerivedRows before = readRows(AppController::databasePath());
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        bool stop = false;
        QStringList messages;
        const bool done = synchronizeTaxonomyForKeys(
            database, m_taxonomy, keys, &messages, [&stop] { return stop; },
            [&stop, &stopAt](const char *step) { stop = stop || stopAt == QLatin1String(step); });
        QVERIFY(!done);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains(QStringLiteral("next start")), qPrintable(messages.first()));
        const DerivedRows after = readRows(AppController::databasePath());
        QVERIFY(after.sameTagsAndClassifications(before));
        QVERIFY(after.marks.isEmpty());
        QCOMPARE(keysToDerive(database, database.assets(), Signature), keys);
    }

    // A write that fails rolls the whole pass back: no asset is left half
    // written, or marked.
    void failingWriteWritesNothing()
    {
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath(), false));
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        const QList<AssetSummary> assets = database.assets();
        QCOMPARE(assets.size(), 3);
        const QSet<QString> keys = listedKeys();
        QVERIFY(LibraryFixture::execOnLibrary(
            QStringLiteral("CREATE TRIGGER refuse AFTER INSERT ON asset_classifications WHEN "
                           "NEW.asset_key='%1' BEGIN SELECT RAISE(ABORT,'refused'); END")
                .arg(QString(assets.at(1).key).replace(QLatin1Char('\''), QStringLiteral("''")))));
        QStringList messages;
        QVERIFY(!synchronizeTaxonomyForKeys(database, m_taxonomy, keys, &messages));
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains(QStringLiteral("refused")), qPrintable(messages.first()));
        for (const AssetSummary &asset : assets) {
            QVERIFY(database.tagsForAsset(asset.key).isEmpty());
            QVERIFY(database.classificationsForAsset(asset.key).isEmpty());
        }
        QCOMPARE(keysToDerive(database, assets, Signature), keys);
        // Nothing to do writes nothing and succeeds.
        QVERIFY(synchronizeTaxonomyForKeys(database, m_taxonomy, {}, &messages));
        QVERIFY(synchronizeTaxonomyForKeys(database, Taxonomy(), keys, &messages));
        QCOMPARE(messages.size(), 1);
    }

    // A user's tag saved on another connection after the pass read the
    // library (the window's connection, while the pass worked) still counts
    // in the asset's classifications: the pass reads again under the lock.
    void tagSavedDuringThePassIsClassified()
    {
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath(), false));
        const QSet<QString> keys = listedKeys();
        Database window(AppController::databasePath());
        QVERIFY(window.open());
        const AssetSummary chair = LibraryFixture::assetNamed(window.assets(), QStringLiteral("chair"));
        const QStringList rocks = m_taxonomy.classificationsForTags({QStringLiteral("boulder")});
        QVERIFY(!rocks.isEmpty());

        Database database(AppController::databasePath());
        QVERIFY(database.open());
        QStringList messages;
        QVERIFY(synchronizeTaxonomyForKeys(database, m_taxonomy, keys, &messages, {},
                                           [&](const char *step) {
                                               if (qstrcmp(step, "derivation-read") != 0)
                                                   return;
                                               QVERIFY(window.addUserTag(chair.key, QStringLiteral("Boulder")));
                                               QVERIFY(TaxonomySynchronization::writeClassifications(
                                                   window, chair, m_taxonomy, nullptr));
                                           }));
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
        QStringList paths;
        for (const AssetClassification &row : window.classificationsForAsset(chair.key))
            paths.append(row.taxonomyPath);
        QVERIFY2(paths.contains(rocks.first()), qPrintable(paths.join(',')));
        QStringList names;
        for (const TagValue &tag : window.tagsForAsset(chair.key))
            names.append(tag.name);
        QVERIFY(names.contains(QStringLiteral("Boulder")));
        QVERIFY(names.contains(QStringLiteral("Mesh")));
    }
};

QTEST_MAIN(TestTaxonomySynchronization)
#include "tst_taxonomysynchronization.moc"
