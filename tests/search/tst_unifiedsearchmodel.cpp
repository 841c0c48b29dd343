/*
 * Checks how UnifiedSearchModel joins library assets, catalog assets and results of outside
 * providers in one flat list. Small builders make records with predictable texts, the tests feed
 * them in through the replacing and appending calls, and rowIds() reads the rows back as id
 * strings so that order and duplicates show in one comparison. The total match count is followed
 * apart from the number of rows, because the two may differ. Signal spies gather over a whole
 * test, so an expected signal count includes the earlier steps unless the spy was cleared in
 * between.
 */
#include "search/UnifiedSearchModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <limits>

namespace {

// The score of an asset that lacks a word of the query. Being the largest int, it sorts such a row
// behind every real match when scores ascend.
const int NoMatch = std::numeric_limits<int>::max();

// Fields not set here keep their defaults. In particular there is no preview, so a row built from
// this record has an empty thumbnail until a test supplies one.
AssetSummary localAsset(qint64 id, const QString &name, const QStringList &fileNames = {})
{
    AssetSummary asset;
    asset.id = id;
    asset.name = name;
    asset.fileNames = fileNames;
    return asset;
}

// Type and creator carry both a readable name and a slug that differ, so a row that took the wrong
// one of the two would be noticed.
OnlineCatalogAsset catalogAsset(qint64 id, const QString &name)
{
    OnlineCatalogAsset asset;
    asset.catalogAssetId = id;
    asset.assetName = name;
    asset.assetTypeName = QStringLiteral("3D Model");
    asset.assetTypeSlug = QStringLiteral("3d-model");
    asset.creatorName = QStringLiteral("Poly Haven");
    asset.creatorSlug = QStringLiteral("polyhaven");
    asset.tags = {QStringLiteral("wood")};
    return asset;
}

// Fills only the local half of the snapshot; resultType tells the model which half to read. The
// name holds the id, as in "local 7".
UnifiedSearchResultSnapshot localSnapshot(qint64 id, int score = 0)
{
    UnifiedSearchResultSnapshot snapshot;
    snapshot.score = score;
    snapshot.resultType = QStringLiteral("local");
    snapshot.local = localAsset(id, QStringLiteral("local %1").arg(id));
    return snapshot;
}

UnifiedSearchResultSnapshot onlineSnapshot(qint64 id, int score = 0)
{
    UnifiedSearchResultSnapshot snapshot;
    snapshot.score = score;
    snapshot.resultType = QStringLiteral("online");
    snapshot.online = catalogAsset(id, QStringLiteral("online %1").arg(id));
    return snapshot;
}

// Ids run without gaps from first to first + count - 1, so the id of the last row tells how many
// were accepted: a list starting at 1 and cut at 100 ends with online:100.
QList<UnifiedSearchResultSnapshot> onlineSnapshots(qint64 first, int count)
{
    QList<UnifiedSearchResultSnapshot> snapshots;
    for (int i = 0; i < count; ++i)
        snapshots.append(onlineSnapshot(first + i));
    return snapshots;
}

// Either id may be passed empty to build a result that the model has to refuse.
UnifiedSearchRemoteResult remote(const QString &provider, const QString &id)
{
    UnifiedSearchRemoteResult result;
    result.providerId = provider;
    result.providerAssetId = id;
    result.assetName = QStringLiteral("Remote ") + id;
    result.assetType = QStringLiteral("Model");
    result.thumbnailUrl = QStringLiteral("https://example.invalid/") + id + QStringLiteral(".jpg");
    result.source = QStringLiteral("Sketchfab");
    result.creator = QStringLiteral("someone");
    result.tags = {QStringLiteral("chair")};
    return result;
}

// Reads through index() and data() as a view does, so the list shows the order and the ids that
// the interface would get.
QStringList rowIds(const UnifiedSearchModel &model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.data(model.index(row, 0), UnifiedSearchModel::StableIdRole).toString());
    return ids;
}

// The order of members matters: the tester and the spies take the address of the model, so it must
// be declared first, which also makes it the last to be destroyed.
struct Fixture
{
    UnifiedSearchModel model;
    // Watches the model's signals and structure during every change and reports a broken rule,
    // such as rows changed without matching begin and end calls, as a failure of the running test.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
    QSignalSpy total{&model, &UnifiedSearchModel::totalMatchCountChanged};
    QSignalSpy reset{&model, &QAbstractItemModel::modelReset};
    QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
};

} // namespace

// Each test that needs a model builds its own, so no rows, counts or spied signals carry over from
// one slot to the next.
class TestUnifiedSearchModel : public QObject
{
    Q_OBJECT

private slots:
    void localQueryScore_data();
    void localQueryScore();
    void rowsFromRecords();
    void rolesAndInvalidAccess();
    void stableIds_data();
    void stableIds();

    void setResultsScoresAndSorts();
    void setResultsEmitsCountInsideReset();
    void provisionalThenFullSnapshot();
    void setSnapshotSetsCount();
    void appendSnapshotCapsAtHundred();
    void appendSnapshotSkipsRowsAlreadyShown();
    void appendRemoteResults();
    void remoteCountUntilFullSnapshot();
    void thumbnailUpdates();
    void localImageLookup();
    void removeLocalAsset();
    void clear();
};

void TestUnifiedSearchModel::localQueryScore_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("fileNames");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("expected");

    QTest::newRow("blank query") << "Rock Wall 01" << QStringList() << "   " << 0;
    // Scores add up word by word, and lower is better: "rock" starts the name and costs 1, "wall"
    // is merely contained and costs 2, together 3.
    QTest::newRow("prefix plus contains") << "Rock Wall 01" << QStringList() << "rock wall" << 3;
    // A file name can improve on the asset name: "wall" starts wall_albedo.png and so costs 1
    // instead of 2, which brings the sum to 2.
    QTest::newRow("file name starts with a word")
        << "Rock Wall 01" << QStringList{QStringLiteral("wall_albedo.png")} << "rock wall" << 2;
    QTest::newRow("equal name") << "Rock" << QStringList() << "ROCK" << 0;
    // One word found nowhere rules out the whole asset; the point earned by "rock" does not count
    // for anything.
    QTest::newRow("one word missing") << "Rock Wall 01" << QStringList() << "rock xyz" << NoMatch;
    QTest::newRow("words split on any white space")
        << "Rock Wall" << QStringList() << "\trock\n wall " << 3;
}

void TestUnifiedSearchModel::localQueryScore()
{
    QFETCH(QString, name);
    QFETCH(QStringList, fileNames);
    QFETCH(QString, query);
    QFETCH(int, expected);
    QCOMPARE(UnifiedSearchModel::localQueryScore(localAsset(1, name, fileNames), query), expected);
}

void TestUnifiedSearchModel::rowsFromRecords()
{
    AssetSummary asset = localAsset(9, QStringLiteral("Chair"), {QStringLiteral("chair.fbx")});
    asset.preview = QStringLiteral("/lib/my chairs/chair.png");
    // The cases fix the precedence of the type: a mesh wins over everything, then an HDRI, then a
    // material, then bare textures, which also read as Material. With none of these the type is
    // Asset.
    const QList<std::pair<AssetSummary, QString>> types{
        {[] { AssetSummary a; a.hasMesh = true; a.hasMaterial = true; a.hasHdri = true; return a; }(),
         QStringLiteral("Mesh")},
        // Named as the type chips sort it: an HDRI's maps never make it a material.
        {[] { AssetSummary a; a.hasMaterial = true; a.hasHdri = true; return a; }(),
         QStringLiteral("HDRI")},
        {[] { AssetSummary a; a.hasMaterial = true; return a; }(), QStringLiteral("Material")},
        {[] { AssetSummary a; a.textures = 3; return a; }(), QStringLiteral("Material")},
        {[] { AssetSummary a; a.hasHdri = true; return a; }(), QStringLiteral("HDRI")},
        {AssetSummary(), QStringLiteral("Asset")},
    };
    for (const auto &[summary, type] : types)
        QCOMPARE(UnifiedSearchModel::localResult(summary, 0).assetType, type);

    UnifiedSearchResultSnapshot snapshot;
    snapshot.score = 4;
    // Any type other than "online" is read as a local row, and the row then carries the plain type
    // "local" rather than the text given here.
    snapshot.resultType = QStringLiteral("anything but online");
    snapshot.local = asset;
    const UnifiedSearchModel::Result local = UnifiedSearchModel::resultFromSnapshot(snapshot);
    QCOMPARE(local.score, 4);
    QCOMPARE(local.resultType, QStringLiteral("local"));
    QCOMPARE(local.localAssetId, qint64(9));
    QCOMPARE(local.catalogAssetId, qint64(0));
    // The space stays a space: the URL is kept in its readable form, not percent-encoded. Since no
    // size or time was recorded for this preview, no version is added either.
    QCOMPARE(local.thumbnailUrl, QStringLiteral("file:///lib/my chairs/chair.png"));
    QCOMPARE(local.source, QStringLiteral("Local"));
    // Library rows have no tags of their own in this model; their file names stand in that place.
    QCOMPARE(local.tags, QStringList{QStringLiteral("chair.fbx")});
    QVERIFY(local.creator.isEmpty());
    QCOMPARE(UnifiedSearchModel::localResult(localAsset(1, QStringLiteral("x")), 0).thumbnailUrl,
             QString());
    // The preview as the scan recorded it is the picture's version.
    AssetSummary recorded = asset;
    // Size and modification time are joined as size.time behind "?v=", here 20480.1765900000123. A
    // preview that was rewritten therefore gets another URL, and a picture cached under the old
    // one is not shown for it.
    recorded.previewSize = 20480;
    recorded.previewModified = 1765900000123;
    QCOMPARE(UnifiedSearchModel::localResult(recorded, 0).thumbnailUrl,
             QStringLiteral("file:///lib/my chairs/chair.png?v=20480.1765900000123"));

    const UnifiedSearchModel::Result online = UnifiedSearchModel::resultFromSnapshot(onlineSnapshot(12, 7));
    QCOMPARE(online.score, 7);
    QCOMPARE(online.resultType, QStringLiteral("online"));
    QCOMPARE(online.localAssetId, qint64(0));
    QCOMPARE(online.catalogAssetId, qint64(12));
    // Type and creator are taken from the readable names of the catalog record, not from its
    // slugs.
    QCOMPARE(online.assetType, QStringLiteral("3D Model"));
    QCOMPARE(online.source, QStringLiteral("trovex"));
    QCOMPARE(online.creator, QStringLiteral("Poly Haven"));
    QCOMPARE(online.tags, QStringList{QStringLiteral("wood")});
}

void TestUnifiedSearchModel::rolesAndInvalidAccess()
{
    Fixture fixture;
    fixture.model.appendRemoteResults({remote(QStringLiteral("sketchfab"), QStringLiteral("abc"))});
    const QModelIndex row = fixture.model.index(0, 0);
    // Roles are written as plain numbers on purpose of the check: they start at Qt::UserRole + 1,
    // which is 257, and a reordered enum would shift them and fail here.
    QCOMPARE(fixture.model.data(row, 257).toString(), QStringLiteral("remote"));
    QCOMPARE(fixture.model.data(row, 258).toString(), QStringLiteral("sketchfab:abc"));
    // A remote row has neither a library nor a catalog id, yet both roles must return a qint64 of
    // 0, not an invalid value or a narrower integer.
    QCOMPARE(fixture.model.data(row, 259).metaType(), QMetaType::fromType<qint64>());
    QCOMPARE(fixture.model.data(row, 260).value<qint64>(), qint64(0));
    QCOMPARE(fixture.model.data(row, 261).toString(), QStringLiteral("Remote abc"));
    QCOMPARE(fixture.model.data(row, 262).toString(), QStringLiteral("Model"));
    QCOMPARE(fixture.model.data(row, 263).toString(), QStringLiteral("https://example.invalid/abc.jpg"));
    QCOMPARE(fixture.model.data(row, 264).toString(), QStringLiteral("Sketchfab"));
    QCOMPARE(fixture.model.data(row, 265).toString(), QStringLiteral("someone"));
    QCOMPARE(fixture.model.data(row, 266).toStringList(), QStringList{QStringLiteral("chair")});
    QCOMPARE(fixture.model.data(row, 267).toString(), QStringLiteral("sketchfab"));
    QCOMPARE(fixture.model.data(row, 268).toString(), QStringLiteral("abc"));
    // 256 and 269 lie just outside the first and last role, so these two lines test the edges of
    // the range.
    QVERIFY(!fixture.model.data(row, 256).isValid());
    QVERIFY(!fixture.model.data(row, 269).isValid());
    QVERIFY(!fixture.model.data(row, Qt::DisplayRole).isValid());
    QVERIFY(!fixture.model.data(QModelIndex(), 257).isValid());
    // The model is a flat list, so asking for the children of a row must give none.
    QCOMPARE(fixture.model.rowCount(row), 0);

    const QList<QByteArray> names{"resultType", "stableId", "localAssetId", "catalogAssetId",
                                  "assetName", "assetType", "thumbnailUrl", "source",
                                  "creator", "tags", "providerId", "providerAssetId"};
    QHash<int, QByteArray> expected;
    // The position in the list decides the number: resultType at 0 becomes 257 and providerAssetId
    // at 11 becomes 268.
    for (int i = 0; i < names.size(); ++i)
        expected.insert(Qt::UserRole + 1 + i, names.at(i));
    QCOMPARE(fixture.model.roleNames(), expected);
}

void TestUnifiedSearchModel::stableIds_data()
{
    QTest::addColumn<QString>("resultType");
    QTest::addColumn<QString>("providerId");
    QTest::addColumn<QString>("expected");
    QTest::newRow("local") << "local" << "" << "local:5";
    // The kind is decisive for library rows; a provider id that happens to be set must not change
    // their stable id.
    QTest::newRow("local ignores provider") << "local" << "sketchfab" << "local:5";
    QTest::newRow("online") << "online" << "" << "online:6";
    QTest::newRow("remote") << "remote" << "sketchfab" << "sketchfab:x1";
    // With no provider id there is nothing to build a provider id string from, so the row falls
    // back to the catalog form.
    QTest::newRow("remote without provider") << "remote" << "" << "online:6";
}

void TestUnifiedSearchModel::stableIds()
{
    QFETCH(QString, resultType);
    QFETCH(QString, providerId);
    QFETCH(QString, expected);
    // All ids are filled at once with different values, so taking the wrong field shows at once as
    // 5, 6 or x1 in the result.
    UnifiedSearchModel::Result row;
    row.resultType = resultType;
    row.localAssetId = 5;
    row.catalogAssetId = 6;
    row.providerId = providerId;
    row.providerAssetId = QStringLiteral("x1");
    QCOMPARE(UnifiedSearchModel::stableId(row), expected);
}

void TestUnifiedSearchModel::setResultsScoresAndSorts()
{
    Fixture fixture;
    const QList<AssetSummary> local{
        localAsset(3, QStringLiteral("Rock xyz")),  // prefix: 1
        localAsset(1, QStringLiteral("Rock Wall")), // prefix: 1
        localAsset(2, QStringLiteral("Pebble")),    // no match
        localAsset(4, QStringLiteral("rock")),      // equal: 0
    };
    // "Rock" and "rock" tie once case is folded, so the id decides and 11 comes before 20.
    // Compared with case, "Rock" would come first and turn the two round.
    QList<OnlineCatalogAsset> online{catalogAsset(20, QStringLiteral("Rock")),
                                     catalogAsset(11, QStringLiteral("rock")),
                                     catalogAsset(30, QStringLiteral("Rockface"))};
    fixture.model.setResults(local, online, QStringLiteral("rock"));

    // Score 0: local "rock" first, then the two catalog rows equal but for
    // case, by catalog id; score 1: the locals by folded name, then the
    // catalog prefix match; the non-matching local asset stays, last.
    QCOMPARE(rowIds(fixture.model),
             (QStringList{QStringLiteral("local:4"), QStringLiteral("online:11"),
                          QStringLiteral("online:20"), QStringLiteral("local:1"),
                          QStringLiteral("local:3"), QStringLiteral("online:30"),
                          QStringLiteral("local:2")}));
    // The total counts all rows set, four local and three from the catalog, including the asset
    // that does not match the query.
    QCOMPARE(fixture.model.totalMatchCount(), 7);
    QCOMPARE(fixture.reset.count(), 1);

    // A blank query scores every row 0: locals first, each kind by name.
    fixture.model.setResults(local, {}, QStringLiteral("  "));
    // This order also depends on folding: with case kept, "Rock Wall" would come before "rock",
    // because capital letters have lower code units.
    QCOMPARE(rowIds(fixture.model),
             (QStringList{QStringLiteral("local:2"), QStringLiteral("local:4"),
                          QStringLiteral("local:1"), QStringLiteral("local:3")}));
    QCOMPARE(fixture.model.totalMatchCount(), 4);

    // Names compare by UTF-16 code units: a surrogate pair (from 0xD800) sorts
    // before U+FF21 although its code point is higher.
    fixture.model.setResults({localAsset(1, QString::fromUtf16(u"\uFF21")),
                              localAsset(2, QString::fromUtf16(u"\U0001F600"))},
                             {}, QString());
    // The pair of the emoji begins with 0xD83D, which is below 0xFF21 and also below 0xFF41, the
    // folded form of that letter, so id 2 comes first either way.
    QCOMPARE(rowIds(fixture.model), (QStringList{QStringLiteral("local:2"), QStringLiteral("local:1")}));
}

void TestUnifiedSearchModel::setResultsEmitsCountInsideReset()
{
    Fixture fixture;
    bool insideReset = false;
    bool emittedInside = false;
    // The two reset signals switch a flag on and off, and the count signal records its state.
    // Listeners of the count are thus known to run before modelReset, while views still wait for
    // the new rows.
    connect(&fixture.model, &QAbstractItemModel::modelAboutToBeReset, this, [&] { insideReset = true; });
    connect(&fixture.model, &QAbstractItemModel::modelReset, this, [&] { insideReset = false; });
    connect(&fixture.model, &UnifiedSearchModel::totalMatchCountChanged, this,
            [&] { emittedInside = insideReset; });
    fixture.model.setResults({localAsset(1, QStringLiteral("a"))}, {}, QString());
    QCOMPARE(fixture.total.count(), 1);
    QVERIFY(emittedInside);

    // Same count again: no signal.
    fixture.model.setResults({localAsset(2, QStringLiteral("b"))}, {}, QString());
    QCOMPARE(fixture.total.count(), 1);
}

void TestUnifiedSearchModel::provisionalThenFullSnapshot()
{
    Fixture fixture;
    // The total is handed in and not derived from the rows: one row may stand for 40 matches.
    fixture.model.setSnapshot({localSnapshot(1)}, 40);
    QCOMPARE(fixture.model.totalMatchCount(), 40);
    fixture.total.clear();

    // Provisional rows: given order, no sorting, count untouched.
    fixture.model.setProvisionalSnapshot({onlineSnapshot(5, 9), localSnapshot(2, 1), localSnapshot(3, 0)});
    // Scores of 9, 1 and 0 would be reversed by a sort, so this order proves that provisional rows
    // stay as they were given.
    QCOMPARE(rowIds(fixture.model),
             (QStringList{QStringLiteral("online:5"), QStringLiteral("local:2"), QStringLiteral("local:3")}));
    QCOMPARE(fixture.model.totalMatchCount(), 40);
    QCOMPARE(fixture.total.count(), 0);

    // The full rows never repeat a fast row.
    fixture.model.appendSnapshot({localSnapshot(4), onlineSnapshot(5)}, 57);
    QCOMPARE(rowIds(fixture.model),
             (QStringList{QStringLiteral("online:5"), QStringLiteral("local:2"),
                          QStringLiteral("local:3"), QStringLiteral("local:4")}));
    // The total given with the full rows replaces the 40 from before; it is not added to it.
    QCOMPARE(fixture.model.totalMatchCount(), 57);
    QCOMPARE(fixture.total.count(), 1);
    // Replacing the rows reports no insertion, so the one counted here belongs to the single new
    // row, local:4.
    QCOMPARE(fixture.inserted.count(), 1);
}

void TestUnifiedSearchModel::setSnapshotSetsCount()
{
    Fixture fixture;
    bool insideReset = false;
    // Starts as true so that a signal that never came would fail the check below. Unlike
    // setResults(), this call must announce the count only after the reset is finished.
    bool emittedInside = true;
    connect(&fixture.model, &QAbstractItemModel::modelAboutToBeReset, this, [&] { insideReset = true; });
    connect(&fixture.model, &QAbstractItemModel::modelReset, this, [&] { insideReset = false; });
    connect(&fixture.model, &UnifiedSearchModel::totalMatchCountChanged, this,
            [&] { emittedInside = insideReset; });

    fixture.model.setSnapshot(onlineSnapshots(1, 120), 500);
    QCOMPARE(fixture.model.rowCount(), 120); // no limit when replacing
    QCOMPARE(fixture.model.totalMatchCount(), 500);
    QCOMPARE(fixture.total.count(), 1);
    QVERIFY(!emittedInside);
    // The rows are gone but the total stays at 500, so no second count signal may follow.
    fixture.model.setSnapshot({}, 500);
    QCOMPARE(fixture.total.count(), 1);
}

void TestUnifiedSearchModel::appendSnapshotCapsAtHundred()
{
    Fixture fixture;
    fixture.model.appendSnapshot(onlineSnapshots(1, 150), 150);
    QCOMPARE(fixture.model.rowCount(), 100);
    QCOMPARE(fixture.inserted.count(), 1);
    // The arguments of rowsInserted are parent, first and last: the accepted rows arrive as one
    // block from 0 to 99, not one by one.
    QCOMPARE(fixture.inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(fixture.inserted.at(0).at(2).toInt(), 99);
    QCOMPARE(rowIds(fixture.model).last(), QStringLiteral("online:100"));
    QCOMPARE(fixture.model.totalMatchCount(), 150);

    fixture.model.appendRemoteResults({remote(QStringLiteral("sketchfab"), QStringLiteral("a"))});
    QCOMPARE(fixture.model.rowCount(), 100);
    // A remote row refused for lack of room must not raise the total, or the count would include a
    // result that was never added.
    QCOMPARE(fixture.model.totalMatchCount(), 150);

    // Full model: nothing added, the count still follows.
    fixture.model.appendSnapshot(onlineSnapshots(500, 5), 160);
    QCOMPARE(fixture.model.rowCount(), 100);
    QCOMPARE(fixture.inserted.count(), 1);
    QCOMPARE(fixture.model.totalMatchCount(), 160);

    // An empty list still sets the count.
    fixture.model.appendSnapshot({}, 3);
    // The total drops to 3 while 100 rows remain, so it is neither clamped to the number of rows
    // nor kept at its highest value.
    QCOMPARE(fixture.model.totalMatchCount(), 3);
}

void TestUnifiedSearchModel::appendSnapshotSkipsRowsAlreadyShown()
{
    Fixture fixture;
    fixture.model.appendSnapshot({onlineSnapshot(7), localSnapshot(7)}, 2);
    QCOMPARE(fixture.model.rowCount(), 2); // same number, different kinds
    // Known rows stand on both sides of the new one. Only local:8 may get in, and the reported
    // range must be row 2 alone, counted after the duplicates are dropped.
    fixture.model.appendSnapshot({onlineSnapshot(7), localSnapshot(8), localSnapshot(7)}, 3);
    QCOMPARE(rowIds(fixture.model),
             (QStringList{QStringLiteral("online:7"), QStringLiteral("local:7"), QStringLiteral("local:8")}));
    QCOMPARE(fixture.inserted.count(), 2);
    QCOMPARE(fixture.inserted.at(1).at(1).toInt(), 2);
    QCOMPARE(fixture.inserted.at(1).at(2).toInt(), 2);

    // Nothing new: no insertion, but the count is set.
    fixture.model.appendSnapshot({onlineSnapshot(7)}, 9);
    QCOMPARE(fixture.inserted.count(), 2);
    QCOMPARE(fixture.model.totalMatchCount(), 9);
}

void TestUnifiedSearchModel::appendRemoteResults()
{
    Fixture fixture;
    // Both ids are needed to tell a remote row from others, so a result lacking either one is
    // dropped without a row, an insertion or a change of the count.
    UnifiedSearchRemoteResult noId = remote(QStringLiteral("sketchfab"), QString());
    UnifiedSearchRemoteResult noProvider = remote(QString(), QStringLiteral("q"));
    fixture.model.appendRemoteResults({noId, noProvider});
    QCOMPARE(fixture.model.rowCount(), 0);
    QCOMPARE(fixture.inserted.count(), 0);
    QCOMPARE(fixture.total.count(), 0);

    const UnifiedSearchRemoteResult a = remote(QStringLiteral("sketchfab"), QStringLiteral("a"));
    const UnifiedSearchRemoteResult b = remote(QStringLiteral("sketchfab"), QStringLiteral("b"));
    // The same provider asset id from another provider is another row.
    const UnifiedSearchRemoteResult otherA = remote(QStringLiteral("other"), QStringLiteral("a"));
    // The repeated a shows that duplicates are caught within one call too, not just against rows
    // that are already in the model.
    fixture.model.appendRemoteResults({a, a, b, otherA});
    QCOMPARE(rowIds(fixture.model),
             (QStringList{QStringLiteral("sketchfab:a"), QStringLiteral("sketchfab:b"),
                          QStringLiteral("other:a")}));
    QCOMPARE(fixture.inserted.count(), 1);
    QCOMPARE(fixture.model.totalMatchCount(), 3);

    fixture.model.appendRemoteResults({b, a});
    QCOMPARE(fixture.model.rowCount(), 3);
    QCOMPARE(fixture.inserted.count(), 1);
    // Still the single signal from the first accepted batch: a call that brings nothing new leaves
    // the count alone and stays silent.
    QCOMPARE(fixture.total.count(), 1);

    // Ids that would run together with a plain separator stay apart.
    fixture.model.appendRemoteResults({remote(QStringLiteral("a:b"), QStringLiteral("c")),
                                       remote(QStringLiteral("a"), QStringLiteral("b:c"))});
    // Both results have the stable id "a:b:c", yet they must be two rows. Duplicates therefore
    // cannot be found by comparing stable ids; the provider and its asset id have to be compared
    // as separate parts.
    QCOMPARE(fixture.model.rowCount(), 5);
}

void TestUnifiedSearchModel::remoteCountUntilFullSnapshot()
{
    Fixture fixture;
    fixture.model.setProvisionalSnapshot({localSnapshot(1), localSnapshot(2)});
    // Provisional rows do not count, so two rows are shown with a total of 0 until a full snapshot
    // or remote rows bring a number.
    QCOMPARE(fixture.model.totalMatchCount(), 0);
    fixture.model.appendRemoteResults({remote(QStringLiteral("sketchfab"), QStringLiteral("a")),
                                       remote(QStringLiteral("sketchfab"), QStringLiteral("b"))});
    QCOMPARE(fixture.model.totalMatchCount(), 2);
    fixture.model.appendSnapshot({localSnapshot(3)}, 30);
    // Remote rows are counted apart and added to the total of the snapshot: 30 + 2 = 32. Without
    // that separate count the full snapshot would wipe out the two that arrived earlier.
    QCOMPARE(fixture.model.totalMatchCount(), 32);
    fixture.model.appendRemoteResults({remote(QStringLiteral("sketchfab"), QStringLiteral("c"))});
    QCOMPARE(fixture.model.totalMatchCount(), 33);
    QCOMPARE(fixture.model.rowCount(), 6);
    // Online-only results start the remote count again.
    fixture.model.setResults({}, {catalogAsset(1, QStringLiteral("x"))}, QString());
    fixture.model.appendRemoteResults({remote(QStringLiteral("sketchfab"), QStringLiteral("a"))});
    // One catalog row plus one remote row. Had the three earlier remote rows still been counted,
    // the total would be higher; the id a is also accepted again, since its old row was replaced.
    QCOMPARE(fixture.model.totalMatchCount(), 2);
}

void TestUnifiedSearchModel::thumbnailUpdates()
{
    Fixture fixture;
    UnifiedSearchRemoteResult remoteWithCatalogIdZero = remote(QStringLiteral("sketchfab"), QStringLiteral("7"));
    // The number 7 is used in four rows of three kinds: local at 0 and 3, catalog at 1 and, after
    // the next call, remote at 4. An update that matched the number without the kind would touch
    // too many rows. Provisional rows keep their duplicates, which gives the two local ones.
    fixture.model.setProvisionalSnapshot({localSnapshot(7), onlineSnapshot(7), localSnapshot(8), localSnapshot(7)});
    fixture.model.appendRemoteResults({remoteWithCatalogIdZero});

    fixture.model.setLocalThumbnailSource(7, QStringLiteral("image://thumbnails/7?v=1"));
    // Every row of the asset is updated, each with a dataChanged of its own, because the rows 0
    // and 3 are not adjacent and a joint range would cover rows that did not change.
    QCOMPARE(fixture.changed.count(), 2);
    QCOMPARE(fixture.changed.at(0).at(0).toModelIndex().row(), 0);
    QCOMPARE(fixture.changed.at(1).at(0).toModelIndex().row(), 3);
    // The third argument lists the changed roles; naming only the thumbnail spares views from
    // reading the other texts again.
    QCOMPARE(fixture.changed.at(0).at(2).value<QList<int>>(), QList<int>{263});
    QCOMPARE(fixture.model.data(fixture.model.index(3, 0), 263).toString(),
             QStringLiteral("image://thumbnails/7?v=1"));
    QCOMPARE(fixture.model.data(fixture.model.index(1, 0), 263).toString(), QString());

    fixture.model.setOnlineThumbnailSource(7, QStringLiteral("image://online/7"));
    QCOMPARE(fixture.changed.count(), 3);
    QCOMPARE(fixture.changed.at(2).at(0).toModelIndex().row(), 1);

    fixture.model.setRemoteThumbnailSource(QStringLiteral("sketchfab"), QStringLiteral("7"),
                                           QStringLiteral("image://online/s7"));
    QCOMPARE(fixture.changed.count(), 4);
    QCOMPARE(fixture.changed.at(3).at(0).toModelIndex().row(), 4);

    // Ids that no row carries must pass without a signal, as a picture may arrive after its row
    // has been replaced.
    fixture.model.setOnlineThumbnailSource(99, QStringLiteral("x"));
    fixture.model.setRemoteThumbnailSource(QStringLiteral("sketchfab"), QStringLiteral("8"), QStringLiteral("x"));
    QCOMPARE(fixture.changed.count(), 4);

    // Library and catalog rows carry no provider ids: a remote update with
    // empty ids names no row and must not overwrite their thumbnails.
    fixture.model.setRemoteThumbnailSource(QString(), QString(), QStringLiteral("https://example.invalid/x.jpg"));
    fixture.model.setRemoteThumbnailSource(QStringLiteral("sketchfab"), QString(), QStringLiteral("x"));
    QCOMPARE(fixture.changed.count(), 4);
    QCOMPARE(fixture.model.data(fixture.model.index(0, 0), 263).toString(),
             QStringLiteral("image://thumbnails/7?v=1"));
    QCOMPARE(fixture.model.data(fixture.model.index(2, 0), 263).toString(), QString());
}

// Library rows take the owner's picture for the asset (its rendered
// thumbnail) on every way in; an empty answer keeps the preview image, and
// catalog rows never ask.
void TestUnifiedSearchModel::localImageLookup()
{
    Fixture fixture;
    QList<qint64> asked;
    // The callback notes each id it is asked for, so the test sees who was asked, how often and in
    // which order. It has a picture for asset 7 only.
    fixture.model.setLocalImageLookup([&asked](const AssetSummary &asset) {
        asked.append(asset.id);
        return asset.id == 7 ? QStringLiteral("image://thumbnails/7?v=3") : QString();
    });
    UnifiedSearchResultSnapshot withPreview = localSnapshot(8);
    withPreview.local.preview = QStringLiteral("/library/eight/preview.png");
    const QString previewUrl = QUrl::fromLocalFile(withPreview.local.preview).toString();
    const auto image = [&fixture](int row) { return fixture.model.data(fixture.model.index(row, 0), 263).toString(); };

    fixture.model.setProvisionalSnapshot({localSnapshot(7), onlineSnapshot(7), withPreview});
    QCOMPARE(image(0), QStringLiteral("image://thumbnails/7?v=3"));
    QCOMPARE(image(1), QString());
    QCOMPARE(image(2), previewUrl);
    // One question per library row, in row order. The catalog row with the same number 7 did not
    // cause a second one.
    QCOMPARE(asked, (QList<qint64>{7, 8}));

    fixture.model.appendSnapshot({localSnapshot(9), localSnapshot(7), onlineSnapshot(8)}, 5);
    // Three rows plus local:9 and online:8. The repeated local:7 is skipped, while online:8 is a
    // different row from local:8 despite the shared number.
    QCOMPARE(fixture.model.rowCount(), 5);
    // Asset 9 has neither an answer from the lookup nor a preview, so its thumbnail stays empty.
    QCOMPARE(image(3), QString());

    AssetSummary seven = localAsset(7, QStringLiteral("seven"));
    // Now the asset has a preview of its own as well, which shows that the answer of the lookup
    // goes before it.
    seven.preview = QStringLiteral("/library/seven/seven.png");
    fixture.model.setResults({seven}, {}, QStringLiteral("seven"));
    QCOMPARE(image(0), QStringLiteral("image://thumbnails/7?v=3"));

    // Without a lookup the row shows its preview image.
    UnifiedSearchModel plain;
    plain.setResults({seven}, {}, QStringLiteral("seven"));
    QCOMPARE(plain.data(plain.index(0, 0), 263).toString(), QUrl::fromLocalFile(seven.preview).toString());
}

void TestUnifiedSearchModel::removeLocalAsset()
{
    Fixture fixture;
    fixture.model.setProvisionalSnapshot({localSnapshot(7), onlineSnapshot(7), localSnapshot(8), localSnapshot(7)});
    // An empty append is used just to set the total to 3, as provisional rows leave it at 0.
    fixture.model.appendSnapshot({}, 3);
    fixture.total.clear();

    fixture.model.removeLocalAsset(99);
    QCOMPARE(fixture.removed.count(), 0);
    QCOMPARE(fixture.total.count(), 0);

    fixture.model.removeLocalAsset(7);
    // Both rows of the asset go, one removal each. Working from the last row up keeps the
    // positions still to be visited valid: removing row 3 does not move row 0.
    QCOMPARE(fixture.removed.count(), 2);
    QCOMPARE(fixture.removed.at(0).at(1).toInt(), 3); // last first
    QCOMPARE(fixture.removed.at(1).at(1).toInt(), 0);
    QCOMPARE(rowIds(fixture.model), (QStringList{QStringLiteral("online:7"), QStringLiteral("local:8")}));
    QCOMPARE(fixture.model.totalMatchCount(), 1);
    // The total falls by one for each removed row, from 3 to 2 to 1, and each step is signalled.
    // It ends below the two rows that remain, since it is kept separately from them.
    QCOMPARE(fixture.total.count(), 2);

    // The count never goes below zero.
    fixture.model.appendSnapshot({}, 0);
    fixture.total.clear();
    fixture.model.removeLocalAsset(8);
    // The row is still removed although the total has nothing left to give; online:7 is what
    // remains.
    QCOMPARE(fixture.model.rowCount(), 1);
    QCOMPARE(fixture.model.totalMatchCount(), 0);
    QCOMPARE(fixture.total.count(), 0);
}

void TestUnifiedSearchModel::clear()
{
    Fixture fixture;
    fixture.model.clear();
    // With no rows and a total of 0 there is nothing to clear, and views are spared a needless
    // reset.
    QCOMPARE(fixture.reset.count(), 0);
    QCOMPARE(fixture.total.count(), 0);

    fixture.model.setSnapshot({}, 12);
    fixture.reset.clear();
    fixture.total.clear();
    fixture.model.clear(); // no rows but a count: still cleared
    QCOMPARE(fixture.reset.count(), 1);
    QCOMPARE(fixture.total.count(), 1);
    QCOMPARE(fixture.model.totalMatchCount(), 0);

    // Rows of two kinds and a remote count are set up, so that clearing has all of this to take
    // back.
    fixture.model.setProvisionalSnapshot({localSnapshot(1)});
    fixture.model.appendRemoteResults({remote(QStringLiteral("sketchfab"), QStringLiteral("a"))});
    fixture.model.clear();
    QCOMPARE(fixture.model.rowCount(), 0);
    QCOMPARE(fixture.model.totalMatchCount(), 0);
    // The remote count was zeroed: one new remote row counts one.
    fixture.model.appendRemoteResults({remote(QStringLiteral("sketchfab"), QStringLiteral("a"))});
    // The same id was in the model before the clear, so the new row also shows that it is no
    // longer held to be a duplicate.
    QCOMPARE(fixture.model.totalMatchCount(), 1);
}

// Runs the tests under a QCoreApplication, so they need no display; a test that required a GUI
// application would not fit in here.
QTEST_GUILESS_MAIN(TestUnifiedSearchModel)
#include "tst_unifiedsearchmodel.moc"
