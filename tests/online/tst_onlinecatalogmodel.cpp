/*
 * Checks the list model that shows catalog assets, using one small fixed catalog. Assets are
 * loaded with setAssets(), then search text, filters or a snapshot decide which rows are visible,
 * and the tests read those rows back through model roles as a view would. Signal spies count
 * resets and data changes, so needless notifications fail as well as missing ones. Several tests
 * also attach Qt's model tester, which checks that the model keeps the item model rules while it
 * changes.
 */
#include <QTest>

#include "online/OnlineCatalogModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace {

// Only the exact slug "polyhaven" gets a display name that differs from it; other creators show
// their slug. The type name is the slug in capitals, which lets the tests tell the two roles
// apart.
OnlineCatalogAsset catalogAsset(qint64 id, const QString &name, const QString &creator = QStringLiteral("polyhaven"),
                                const QString &type = QStringLiteral("hdri"), const QStringList &tags = {},
                                const QString &description = {})
{
    OnlineCatalogAsset asset;
    asset.catalogAssetId = id;
    asset.assetName = name;
    asset.creatorSlug = creator;
    asset.creatorName = creator == QLatin1String("polyhaven") ? QStringLiteral("Poly Haven") : creator;
    asset.assetTypeSlug = type;
    asset.assetTypeName = type.toUpper();
    asset.tags = tags;
    asset.description = description;
    return asset;
}

// Reads ids through index() and data() instead of the asset list, so row count, order and role
// lookup are all exercised.
QList<qint64> visibleIds(const OnlineCatalogModel &model)
{
    QList<qint64> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.index(row).data(OnlineCatalogModel::CatalogAssetIdRole).toLongLong());
    return ids;
}

QList<qint64> idsOf(const QList<OnlineCatalogAsset> &assets)
{
    QList<qint64> ids;
    for (const OnlineCatalogAsset &asset : assets)
        ids.append(asset.catalogAssetId);
    return ids;
}

// Each entry serves a ranking or filter rule for "rock": 2 has it as type slug, 1, 3 and 5 start
// with it, 4 contains it inside a word of the description and 6 lacks it. Names 1 and 5 differ
// only in case, as do the creator slugs of 5 and of 2 and 4.
QList<OnlineCatalogAsset> catalog()
{
    return {
        catalogAsset(1, "Rock Wall", "polyhaven", "pbr-material", {"stone"}, "mossy"),
        catalogAsset(2, "Boulder", "ambientcg", "rock", {}, "big"),
        catalogAsset(3, "Rocky Hill", "polyhaven", "3d-model"),
        catalogAsset(4, "Hill", "ambientcg", "hdri", {}, "a barrocks scene"),
        catalogAsset(5, "rock wall", "AmbientCG", "pbr-material"),
        catalogAsset(6, "Sky", "polyhaven", "hdri"),
    };
}

} // namespace

class TestOnlineCatalogModel : public QObject
{
    Q_OBJECT

private slots:
    void rows_data();
    void rows();
    void searchAssetsIgnoresFilters();
    void snapshot();
    void thumbnailSource();
    void lookupsAndRoles();
};

// Each row gives search, creator and type plus the ids expected in display order; rows() runs once
// for each of them.
void TestOnlineCatalogModel::rows_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("creator");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QList<qint64>>("expected");

    // Empty search: folded name, then id ("Rock Wall" 1 and "rock wall" 5 tie).
    QTest::newRow("all") << "" << "" << "" << QList<qint64>{2, 4, 1, 5, 3, 6};
    // A search of blanks contains no words and therefore hides nothing.
    QTest::newRow("blank search") << "   " << "" << "" << QList<qint64>{2, 4, 1, 5, 3, 6};
    // "rock": type slug equal (2) 0, name prefix (1, 5, 3) 1, inside a description (4) 2.
    QTest::newRow("one word ranks") << "rock" << "" << "" << QList<qint64>{2, 1, 5, 3, 4};
    QTest::newRow("letter case ignored") << "ROCK" << "" << "" << QList<qint64>{2, 1, 5, 3, 4};
    // The text is split at runs of blanks and each word must be found. "Rocky Hill" has "rock" but
    // no "wall", so 3 drops out.
    QTest::newRow("two words, spaces around")
        << "  rock   wall " << "" << "" << QList<qint64>{1, 5};
    // One missing word is enough to reject an asset: "mossy" in asset 1 does not satisfy "moss2".
    QTest::newRow("second word missing") << "rock moss2" << "" << "" << QList<qint64>{};
    QTest::newRow("creator filter by case") << "" << "AMBIENTCG" << "" << QList<qint64>{2, 4, 5};
    QTest::newRow("type filter by case") << "" << "" << "HDRI" << QList<qint64>{4, 6};
    // Both conditions must hold: 3 and 4 match "hill", but 4 belongs to another creator.
    QTest::newRow("filters and search") << "hill" << "PolyHaven" << "" << QList<qint64>{3};
    // Unlike the search text, a filter is compared as given, so the leading blank matches no
    // creator.
    QTest::newRow("creator with blanks") << "" << " polyhaven" << "" << QList<qint64>{};
}

void TestOnlineCatalogModel::rows()
{
    QFETCH(QString, search);
    QFETCH(QString, creator);
    QFETCH(QString, type);
    OnlineCatalogModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setAssets(catalog());
    // Created after setAssets() so that the reset from loading is not counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setSearchText(search);
    model.setCreatorFilter(creator);
    model.setTypeFilter(type);
    QTEST(visibleIds(model), "expected");
    QCOMPARE(idsOf(model.visibleAssets()), visibleIds(model));
    // Each value starts out empty, so each non-empty one changes something and causes one reset.
    // "filters and search" gives 1 + 1 + 0 = 2. A blank search also counts as a change, although
    // the rows stay the same.
    QCOMPARE(resets.size(), int(!search.isEmpty()) + int(!creator.isEmpty()) + int(!type.isEmpty()));
    // Setting the same values again resets nothing.
    model.setSearchText(search);
    model.setCreatorFilter(creator);
    model.setTypeFilter(type);
    QCOMPARE(resets.size(), int(!search.isEmpty()) + int(!creator.isEmpty()) + int(!type.isEmpty()));
}

// searchAssets() ranks the whole catalog by the same rules as the visible list but returns its
// result directly, even while a filter hides each row.
void TestOnlineCatalogModel::searchAssetsIgnoresFilters()
{
    OnlineCatalogModel model;
    model.setAssets(catalog());
    model.setCreatorFilter(QStringLiteral("nobody"));
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(idsOf(model.searchAssets(QStringLiteral("rock"))), (QList<qint64>{2, 1, 5, 3, 4}));
    QCOMPARE(idsOf(model.searchAssets(QString())), (QList<qint64>{2, 4, 1, 5, 3, 6}));
    QVERIFY(model.searchAssets(QStringLiteral("lava")).isEmpty());
}

void TestOnlineCatalogModel::snapshot()
{
    OnlineCatalogModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QList<OnlineCatalogAsset> assets = catalog();
    assets.append(catalogAsset(3, "Duplicate id")); // a later twin is never shown by id
    model.setAssets(assets);
    // This search alone would leave only "Sky" visible; the snapshot that follows must override
    // it.
    model.setSearchText(QStringLiteral("sky"));

    // Unknown ids are skipped, repeated ones repeat; order as given, no filter.
    model.setSearchSnapshot({catalogAsset(6, {}), catalogAsset(99, {}), catalogAsset(3, {}), catalogAsset(1, {}),
                             catalogAsset(3, {})});
    QCOMPARE(visibleIds(model), (QList<qint64>{6, 3, 1, 3}));
    // The snapshot entries carry an id and no name, so the name shown must come from the loaded
    // catalog, and there the first asset with id 3 wins.
    QCOMPARE(model.index(1).data(OnlineCatalogModel::AssetNameRole).toString(), QStringLiteral("Rocky Hill"));

    // A thumbnail for an asset shown twice announces both rows.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setThumbnailSource(3, QStringLiteral("image://online/abc"));
    // One signal per row, since rows 1 and 3 are not adjacent and a single range would include row
    // 2 as well.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
    QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 3);
    // Only the thumbnail role is announced, so a view need not refresh the other texts.
    QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{265});
    QCOMPARE(model.index(3).data(265).toString(), QStringLiteral("image://online/abc"));

    // An empty snapshot means no results and shows no rows; it does not fall back to the full
    // catalog.
    model.setSearchSnapshot({});
    QCOMPARE(model.rowCount(), 0);
}

void TestOnlineCatalogModel::thumbnailSource()
{
    OnlineCatalogModel model;
    model.setAssets(catalog());
    model.setTypeFilter(QStringLiteral("hdri")); // 4 and 6 visible
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Asset 1 is filtered out, so there is no row to announce, but the new source is stored and
    // can be read by id.
    model.setThumbnailSource(1, QStringLiteral("image://online/one")); // hidden
    QCOMPARE(changed.size(), 0);
    QCOMPARE(model.asset(1).thumbnailUrl, QStringLiteral("image://online/one"));

    model.setThumbnailSource(12345, QStringLiteral("image://online/x")); // unknown
    QCOMPARE(changed.size(), 0);

    model.setThumbnailSource(6, QStringLiteral("image://online/six"));
    QCOMPARE(changed.size(), 1);
    // The row is the position in the filtered list: "Hill" is row 0 and "Sky" row 1.
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);

    // The source survives a later filter change.
    model.setTypeFilter(QString());
    // The source belongs to the asset and not to its row, so rebuilding the visible list does not
    // lose it.
    QCOMPARE(model.asset(6).thumbnailUrl, QStringLiteral("image://online/six"));
}

void TestOnlineCatalogModel::lookupsAndRoles()
{
    OnlineCatalogModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The id is larger than a 32-bit integer can hold, so narrowing it anywhere along the way
    // would show up here.
    OnlineCatalogAsset full = catalogAsset(9'000'000'000LL, "Oak Bark", "polyhaven", "pbr-material",
                                           {"wood", "bark"}, "Rough OAK");
    full.license = QStringLiteral("CC0");
    full.originalUrl = QStringLiteral("https://polyhaven.example/a/oak");
    full.thumbnailUrl = QStringLiteral("https://cdn.example/oak.png");
    full.assetDate = QStringLiteral("2024-01-01");
    model.setAssets({full});

    const QModelIndex row = model.index(0);
    // Roles are checked by number to fix their values: they run from 257, one above Qt::UserRole,
    // to 269, which makes 13. Inserting a role in the middle would shift the later ones and break
    // these checks.
    QCOMPARE(row.data(257).toLongLong(), 9'000'000'000LL);
    QCOMPARE(row.data(258).toString(), QStringLiteral("polyhaven"));
    QCOMPARE(row.data(259).toString(), QStringLiteral("Poly Haven"));
    QCOMPARE(row.data(260).toString(), QStringLiteral("Oak Bark"));
    QCOMPARE(row.data(261).toString(), QStringLiteral("pbr-material"));
    QCOMPARE(row.data(262).toString(), QStringLiteral("PBR-MATERIAL"));
    QCOMPARE(row.data(263).toString(), QStringLiteral("CC0"));
    QCOMPARE(row.data(264).toString(), QStringLiteral("https://polyhaven.example/a/oak"));
    QCOMPARE(row.data(265).toString(), QStringLiteral("https://cdn.example/oak.png"));
    QCOMPARE(row.data(266).toString(), QStringLiteral("Rough OAK"));
    QCOMPARE(row.data(267).toStringList(), (QStringList{"wood", "bark"}));
    QCOMPARE(row.data(268).toString(), QStringLiteral("trovex"));
    // The searchable text is lowercase and joins name, creator slug and name, type slug and name,
    // description and tags with blanks. License and URLs are not part of it.
    QCOMPARE(row.data(269).toString(),
             QStringLiteral("oak bark polyhaven poly haven pbr-material pbr-material rough oak wood bark"));
    // The numbers just outside the range, the display role and a row past the end all give an
    // invalid value.
    QVERIFY(!row.data(256).isValid());
    QVERIFY(!row.data(270).isValid());
    QVERIFY(!row.data(Qt::DisplayRole).isValid());
    QVERIFY(!model.index(1).data(257).isValid());
    // The list is flat, so a row has no children.
    QCOMPARE(model.rowCount(row), 0);
    QCOMPARE(model.roleNames().size(), 13);
    QCOMPARE(model.roleNames().value(257), QByteArray("catalogAssetId"));
    QCOMPARE(model.roleNames().value(268), QByteArray("source"));
    QCOMPARE(model.roleNames().value(269), QByteArray("searchableText"));

    // An unknown id gives a default record instead of an error; callers can recognise it by the id
    // 0.
    const OnlineCatalogAsset unknown = model.asset(42);
    QCOMPARE(unknown.catalogAssetId, 0);
    QCOMPARE(unknown.catalogSource, QStringLiteral("trovex"));
    QVERIFY(unknown.assetName.isEmpty());
    // The date has no role of its own and is reached only through the full record.
    QCOMPARE(model.asset(9'000'000'000LL).assetDate, QStringLiteral("2024-01-01"));
}

QTEST_GUILESS_MAIN(TestOnlineCatalogModel)
#include "tst_onlinecatalogmodel.moc"
