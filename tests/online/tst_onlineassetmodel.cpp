/*
 * Checks OnlineAssetModel, a list model that sorts assets by name, narrows them by search text,
 * type and category, and adds download and variant facts to each row. The helpers build records, a
 * test hands them to its own model through setAssets(), and visibleIds() reads the rows back the
 * way a view would. Signal spies then count modelReset or dataChanged to pin which rows and roles
 * a change announces. A spy counts from the moment it is attached or cleared, so its place among
 * the calls is part of the test.
 */
#include <QTest>

#include "online/OnlineAssetModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace {

// Fills only the fields that sorting and filtering look at; the rest keep their defaults, so a
// test that needs a thumbnail or an author sets it on the record afterwards. The provider id is
// the same for every record, which is why records differ by providerAssetId alone.
OnlineAsset asset(const QString &id, const QString &name, const QString &type = QStringLiteral("Model"),
                  const QStringList &categories = {}, const QStringList &tags = {},
                  const QString &description = {})
{
    OnlineAsset a;
    a.providerId = QStringLiteral("polyhaven");
    a.providerAssetId = id;
    a.name = name;
    a.assetType = type;
    a.categories = categories;
    a.tags = tags;
    a.description = description;
    return a;
}

// Goes through index() and data() instead of the model's own storage, so the result is the sorted
// and filtered order. An empty list means that no row passed the filters.
QStringList visibleIds(const OnlineAssetModel &model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.index(row).data(OnlineAssetModel::ProviderAssetIdRole).toString());
    return ids;
}

// The list order (rock, sky, brick, moss) differs from the name order (moss, brick, rock, sky), so
// a model that forgot to sort would fail. Two records spell the same type in different case, and
// both must match one type filter. Tests also index into this list, so keep "rock" at position 0.
QList<OnlineAsset> library()
{
    return {
        asset("rock", "Rock Cliff", "Model", {"nature", "rocks"}, {"stone", "cliff"}, "Grey granite"),
        asset("sky", "Sunset Sky", "HDRI", {"outdoor", "sunset"}, {"sky"}, "Warm evening"),
        asset("brick", "Red Brick", "Material/Texture", {"man made", "brick"}, {"wall"}, "Old wall"),
        asset("moss", "Mossy Ground", "material/texture", {"nature", "ground"}, {"forest"}, "Damp soil"),
    };
}

} // namespace

// QtTest runs the private slots as tests in the order they are declared. A slot ending in _data is
// not a test itself: it fills the table for the slot with the same name, so rename both together.
class TestOnlineAssetModel : public QObject
{
    Q_OBJECT

private slots:
    void ordering_data();
    void ordering();
    void filters_data();
    void filters();
    void filteredViewsKeepRelativeOrder();
    void roles();
    void variantsAnnounceEveryRow();
    void thumbnailAnnouncesOnlyItsRows();
    void downloadStatePicksOneVariant();
    void perAssetFactsSurviveNewList();
    void duplicateIdsFirstWins();
    void equalFilterChangesNothing();
};

void TestOnlineAssetModel::ordering_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected"); // ids, which are the list positions

    // "Alpha" and "alpha" compare equal, so they stay in list order as 1 then 2, and "beta" at
    // position 0 comes last.
    QTest::newRow("case does not separate, ties keep list order")
        << QStringList{"beta", "Alpha", "alpha"} << QStringList{"1", "2", "0"};
    // Names are compared character by character, not as numbers: at the first difference '1' is
    // below '2', so "Rock 10" precedes "Rock 2".
    QTest::newRow("digits by code unit") << QStringList{"Rock 2", "Rock 10"} << QStringList{"1", "0"};
    // The accented letter lies above 'z' in Unicode in either case, so it follows "zebra". A
    // locale-aware comparison would put it between "Ash" and "zebra" and break this row.
    QTest::newRow("accented capital after ASCII")
        << QStringList{QStringLiteral("\u00c9cume"), "zebra", "Ash"} << QStringList{"2", "1", "0"};
    // "B" after "a" also shows that case is folded, since by raw code 'B' would come before 'a'.
    QTest::newRow("empty name first") << QStringList{"a", "", "B"} << QStringList{"1", "0", "2"};
    // With case ignored, "rock" is the start of "Rocks", and the shorter name wins.
    QTest::newRow("prefix is less") << QStringList{"Rocks", "rock"} << QStringList{"1", "0"};
}

void TestOnlineAssetModel::ordering()
{
    QFETCH(QStringList, names);
    OnlineAssetModel model;
    // The tester follows the model's signals and fails the test when they contradict its rows. It
    // has to exist before setAssets() to see that change, and being declared after the model it is
    // destroyed first.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QList<OnlineAsset> assets;
    for (int i = 0; i < names.size(); ++i)
        assets.append(asset(QString::number(i), names.at(i)));
    model.setAssets(assets);
    QTEST(visibleIds(model), "expected");

    // The free comparison function must agree with the order the model shows. The check is that no
    // later name is less than the one before it, because asking for a strict "less" would fail on
    // ties such as "Alpha" and "alpha".
    for (int i = 0; i + 1 < names.size(); ++i) {
        const QString a = model.index(i).data(OnlineAssetModel::AssetNameRole).toString();
        const QString b = model.index(i + 1).data(OnlineAssetModel::AssetNameRole).toString();
        QVERIFY(!onlineAssetNameLess(b, a));
    }
}

void TestOnlineAssetModel::filters_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QStringList>("expected");

    // Sorted by name: Mossy Ground, Red Brick, Rock Cliff, Sunset Sky.
    QTest::newRow("nothing") << "" << "" << "" << QStringList{"moss", "brick", "rock", "sky"};
    // Trimming leaves an empty search, which lets every row through.
    QTest::newRow("blank search") << "   " << "" << "" << QStringList{"moss", "brick", "rock", "sky"};
    QTest::newRow("type other case") << "" << "MATERIAL/TEXTURE" << "" << QStringList{"moss", "brick"};
    // Unlike the search text, the type filter is not trimmed, so the surrounding blanks make it
    // match nothing.
    QTest::newRow("type with blanks") << "" << " HDRI " << "" << QStringList{};
    // The category filter looks inside the categories joined with a slash: "nature/rocks" contains
    // "ure/rocks", although neither category does on its own.
    QTest::newRow("category across slash") << "" << "" << "ure/rocks" << QStringList{"rock"};
    QTest::newRow("category inside") << "" << "" << "NATURE" << QStringList{"moss", "rock"};
    QTest::newRow("word in name") << "BRICK" << "" << "" << QStringList{"brick"};
    QTest::newRow("word in description") << "granite" << "" << "" << QStringList{"rock"};
    QTest::newRow("word in tag") << "forest" << "" << "" << QStringList{"moss"};
    QTest::newRow("word in category") << "sunset" << "" << "" << QStringList{"sky"};
    // The name is followed by the description in the searched text, so "Sunset Sky" and "Warm
    // evening" meet as "sky warm". The three blanks in the search count as one.
    QTest::newRow("two words across name and description") << "sky   warm" << "" << "" << QStringList{"sky"};
    // The search is one phrase, not a set of words. "sunset" and "evening" both occur in the sky
    // record, but other words stand between them.
    QTest::newRow("two words not adjacent") << "sunset evening" << "" << "" << QStringList{};
    // Filters must all hold at once: moss has the same type but no "wall", so only brick stays.
    QTest::newRow("search and type") << "wall" << "material/texture" << "" << QStringList{"brick"};
    QTest::newRow("no match") << "lava" << "" << "" << QStringList{};
}

void TestOnlineAssetModel::filters()
{
    QFETCH(QString, search);
    QFETCH(QString, type);
    QFETCH(QString, category);
    OnlineAssetModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setAssets(library());
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setSearchText(search);
    model.setTypeFilter(type);
    model.setCategoryFilter(category);
    QTEST(visibleIds(model), "expected");
    // Only the outer blanks are dropped from the stored text. For "sky   warm" the getter still
    // returns all three inner blanks.
    QCOMPARE(model.searchText(), search.trimmed());
    QCOMPARE(model.typeFilter(), type); // stored as given
}

// Filtering must give a subsequence of the full order, ties included. The 300 records share seven
// names once case is ignored, so an unstable sort or a separate sort per filter would be likely to
// swap some of them.
void TestOnlineAssetModel::filteredViewsKeepRelativeOrder()
{
    QList<OnlineAsset> assets;
    for (int i = 0; i < 300; ++i) {
        // Many equal and near-equal names in both cases.
        const QString name = (i % 3 == 0 ? QStringLiteral("Stone %1") : QStringLiteral("stone %1")).arg(i % 7);
        assets.append(asset(QString::number(i), name, i % 2 ? "HDRI" : "Model", {}, {QString("t%1").arg(i % 5)}));
    }
    OnlineAssetModel model;
    model.setAssets(assets);
    const QStringList all = visibleIds(model);
    QCOMPARE(all.size(), 300);
    // Both filters are set in every round, so nothing is left over from the round before. The
    // spelled-out pair in front gives the list its element type, which the bare braces after it
    // cannot.
    for (const auto &[search, type] : {std::pair{"t1", ""}, {"", "hdri"}, {"t3", "model"}, {"stone 4", ""}}) {
        model.setSearchText(QString::fromLatin1(search));
        model.setTypeFilter(QString::fromLatin1(type));
        const QStringList part = visibleIds(model);
        QVERIFY(!part.isEmpty());
        // Positions must rise strictly. Starting at -1 also rejects an id that is missing from the
        // full list, since indexOf() then returns -1, and a repeated id fails because its position
        // is not greater.
        qsizetype last = -1;
        for (const QString &id : part) {
            const qsizetype at = all.indexOf(id);
            QVERIFY2(at > last, qPrintable(id));
            last = at;
        }
    }
}

// Roles are read by number on purpose: reordering or inserting a role shifts the values and fails
// here, even if every use by name still compiles.
void TestOnlineAssetModel::roles()
{
    OnlineAssetModel model;
    QList<OnlineAsset> assets = library();
    assets[0].thumbnailUrl = QStringLiteral("https://x/rock.png");
    assets[0].author = QStringLiteral("A, B");
    assets[0].license = QStringLiteral("CC0");
    assets[0].sourceUrl = QStringLiteral("https://x/a/rock");
    assets[0].maxResolution = QStringLiteral("8192 px");
    model.setAssets(assets);
    model.setSearchText(QStringLiteral("rock cliff"));
    QCOMPARE(model.rowCount(), 1);
    const QModelIndex row = model.index(0);
    QCOMPARE(row.data(257).toString(), QStringLiteral("rock"));
    QCOMPARE(row.data(258).toString(), QStringLiteral("Rock Cliff"));
    QCOMPARE(row.data(259).toString(), QStringLiteral("Grey granite"));
    QCOMPARE(row.data(260).toString(), QStringLiteral("Model"));
    QCOMPARE(row.data(261).toString(), QStringLiteral("https://x/rock.png"));
    QCOMPARE(row.data(262).toStringList(), (QStringList{"nature", "rocks"}));
    QCOMPARE(row.data(263).toStringList(), (QStringList{"stone", "cliff"}));
    QCOMPARE(row.data(264).toString(), QStringLiteral("A, B"));
    QCOMPARE(row.data(265).toString(), QStringLiteral("CC0"));
    QCOMPARE(row.data(266).toString(), QStringLiteral("https://x/a/rock"));
    QCOMPARE(row.data(267).toString(), QStringLiteral("8192 px"));
    // No download state or variant count was ever set for this asset, so these roles fall back to
    // "not downloaded", 0.0 and 0.
    QCOMPARE(row.data(268).toString(), QStringLiteral("not downloaded"));
    QCOMPARE(row.data(269).toDouble(), 0.0);
    // The record holds the id "polyhaven"; the role gives the display name instead.
    QCOMPARE(row.data(270).toString(), QStringLiteral("Poly Haven"));
    QCOMPARE(row.data(271).toInt(), 0);
    // 257 to 271 are the model's own roles, 15 in all. The numbers on either side must give an
    // invalid value, and so must row 1, which the search has removed.
    QVERIFY(!row.data(256).isValid());
    QVERIFY(!row.data(272).isValid());
    QVERIFY(!model.index(1).data(258).isValid());
    // A row has no children, as the model is a flat list.
    QCOMPARE(model.rowCount(row), 0);

    const QHash<int, QByteArray> names = model.roleNames();
    QCOMPARE(names.size(), 15);
    QCOMPARE(names.value(257), QByteArray("providerAssetId"));
    QCOMPARE(names.value(271), QByteArray("variantCount"));
}

void TestOnlineAssetModel::variantsAnnounceEveryRow()
{
    OnlineAssetModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    model.setVariants(QStringLiteral("rock"), 3); // no rows: nothing announced
    QCOMPARE(changed.size(), 0);

    model.setAssets(library());
    model.setTypeFilter(QStringLiteral("HDRI")); // only "sky" visible
    // A new variant count is announced for the whole visible range, not for the row of the asset.
    // Here that range is row 0 alone, although "rock" itself is filtered out.
    model.setVariants(QStringLiteral("rock"), 4); // a hidden asset still refreshes the visible rows
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
    QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 0);
    QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{271});

    model.setTypeFilter(QString());
    changed.clear();
    model.setVariants(QStringLiteral("sky"), 2);
    QCOMPARE(changed.size(), 1);
    // With all four rows visible, one signal reaches down to the last row, 3.
    QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 3);
    const QStringList ids = visibleIds(model);
    // The count of 4 was set while "rock" was hidden and is readable once the filter is lifted.
    QCOMPARE(model.index(ids.indexOf("rock")).data(271).toInt(), 4);
    QCOMPARE(model.index(ids.indexOf("sky")).data(271).toInt(), 2);
}

// In contrast to variant counts, a thumbnail change names only the row of its asset and only role
// 261. An unknown id announces nothing.
void TestOnlineAssetModel::thumbnailAnnouncesOnlyItsRows()
{
    OnlineAssetModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setAssets(library());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    model.setThumbnailUrl(QStringLiteral("unknown"), QStringLiteral("image://online/x"));
    QCOMPARE(changed.size(), 0);

    model.setThumbnailUrl(QStringLiteral("rock"), QStringLiteral("image://online/abc"));
    QCOMPARE(changed.size(), 1);
    const int row = changed.at(0).at(0).toModelIndex().row();
    QCOMPARE(model.index(row).data(257).toString(), QStringLiteral("rock"));
    QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{261});
    QCOMPARE(model.index(row).data(261).toString(), QStringLiteral("image://online/abc"));
    QCOMPARE(model.asset(QStringLiteral("rock")).thumbnailUrl, QStringLiteral("image://online/abc"));

    // Hidden: stored, nothing announced.
    model.setSearchText(QStringLiteral("brick"));
    changed.clear();
    model.setThumbnailUrl(QStringLiteral("sky"), QStringLiteral("image://online/def"));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(model.asset(QStringLiteral("sky")).thumbnailUrl, QStringLiteral("image://online/def"));
}

void TestOnlineAssetModel::downloadStatePicksOneVariant()
{
    OnlineAssetModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setAssets(library());
    // Looked up once and reused, which holds only while no later step changes the list or a
    // filter.
    const int rockRow = visibleIds(model).indexOf("rock");
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    const auto shown = [&] {
        const QModelIndex row = model.index(rockRow);
        return std::pair{row.data(268).toString(), row.data(269).toDouble()};
    };

    model.setDownloadState("rock", "4k/all/gltf", "completed", 1.0);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), rockRow);
    QCOMPARE(changed.at(0).at(2).value<QList<int>>(), (QList<int>{268, 269}));
    // Comparing pairs uses exact equality, so progress has to come back unrounded. The 0.3 below
    // would fail if it were kept as a float.
    QCOMPARE(shown(), (std::pair{QStringLiteral("completed"), 1.0}));

    // The smallest identity speaks when nothing is in flight.
    model.setDownloadState("rock", "2k/all/gltf", "failed", 0.3);
    // "2k/all/gltf" sorts before "4k/all/gltf", so the failed variant replaces the completed one
    // on the row.
    QCOMPARE(shown(), (std::pair{QStringLiteral("failed"), 0.3}));

    // A variant in flight wins over finished ones, state and progress together.
    model.setDownloadState("rock", "8k/all/gltf", "downloading", 0.25);
    QCOMPARE(shown(), (std::pair{QStringLiteral("downloading"), 0.25}));
    model.setDownloadState("rock", "1k/all/gltf", "queued", 0.0);
    // Queued counts as in flight too; treated as finished, it would lose to the 8k variant that is
    // still downloading.
    QCOMPARE(shown(), (std::pair{QStringLiteral("queued"), 0.0}));

    // An id containing "|" never borrows another asset's entries.
    model.setDownloadState("rock|x", "y", "downloading", 0.9);
    QCOMPARE(shown(), (std::pair{QStringLiteral("queued"), 0.0}));

    // Other assets are untouched and not announced.
    changed.clear();
    model.setDownloadState("nothing", "a", "queued", 0.0);
    QCOMPARE(changed.size(), 0);
    const int skyRow = visibleIds(model).indexOf("sky");
    QCOMPARE(model.index(skyRow).data(268).toString(), QStringLiteral("not downloaded"));
}

// Variant counts and download states belong to the asset id, not to the list, so replacing the
// list keeps them while the name comes from the new record.
void TestOnlineAssetModel::perAssetFactsSurviveNewList()
{
    OnlineAssetModel model;
    model.setAssets(library());
    model.setVariants(QStringLiteral("sky"), 5);
    model.setDownloadState(QStringLiteral("sky"), QStringLiteral("4k/all/hdr"), QStringLiteral("completed"), 1.0);
    model.setAssets({asset("sky", "Sunset Sky v2", "HDRI")});
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0).data(271).toInt(), 5);
    QCOMPARE(model.index(0).data(268).toString(), QStringLiteral("completed"));
    QCOMPARE(model.index(0).data(258).toString(), QStringLiteral("Sunset Sky v2"));
}

void TestOnlineAssetModel::duplicateIdsFirstWins()
{
    OnlineAssetModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Sorted, the rows are "", "Alpha", "Zed". Both "dup" records stay visible, and the first in
    // the list, "Zed", is the lower of the two rows.
    model.setAssets({asset("dup", "Zed"), asset("dup", "Alpha"), asset("x", "")});
    QCOMPARE(model.asset(QStringLiteral("dup")).name, QStringLiteral("Zed"));
    // An unknown id gives back a record with empty fields, not an error.
    QCOMPARE(model.asset(QStringLiteral("missing")).providerAssetId, QString());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setThumbnailUrl(QStringLiteral("dup"), QStringLiteral("t"));
    QCOMPARE(changed.size(), 1); // only the row of the first "dup"
    QCOMPARE(model.index(changed.at(0).at(0).toModelIndex().row()).data(258).toString(), QStringLiteral("Zed"));

    changed.clear();
    model.setDownloadState(QStringLiteral("dup"), QStringLiteral("v"), QStringLiteral("queued"), 0.0);
    // The state is looked up by id, so both rows show it, and each row gets its own signal even
    // though they are neighbours.
    QCOMPARE(changed.size(), 2); // every row showing that id
}

void TestOnlineAssetModel::equalFilterChangesNothing()
{
    OnlineAssetModel model;
    model.setAssets(library());
    model.setSearchText(QStringLiteral("rock"));
    // Attached after the first search so that its reset is not counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // Trimming gives "rock" again, equal to the current search, so the rows are not rebuilt. A
    // reset would make attached views drop their selection and scroll position for nothing.
    model.setSearchText(QStringLiteral("  rock "));
    model.setTypeFilter(QString());
    model.setCategoryFilter(QString());
    QCOMPARE(resets.size(), 0);
    model.setTypeFilter(QStringLiteral("model"));
    QCOMPARE(resets.size(), 1);
}

// Runs the tests without a GUI application. The moc output is included below because the Q_OBJECT
// class is defined in this .cpp; without it the meta-object would be missing at link time.
QTEST_GUILESS_MAIN(TestOnlineAssetModel)
#include "tst_onlineassetmodel.moc"
