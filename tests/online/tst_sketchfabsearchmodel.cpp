/*
 * Checks a flat list model of Sketchfab search results through its public calls: one replaces the
 * rows, one appends records whose uid is new, one swaps a thumbnail address, and a lookup finds a
 * record by uid. Each test builds its records with the same helper, changes the model, then
 * compares rows, role values and the signals sent. Where a QAbstractItemModelTester is attached,
 * it is created before the first change so that it watches every later signal for agreement with
 * the row count. Roles are written as plain numbers from 257 to 270, so renumbering them in the
 * model fails here.
 */
#include "online/sketchfab/SketchfabSearchModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

// Fills nearly every field from the uid or from constants, so two calls with equal arguments give
// equal records. The tests rely on that to compare a stored record with a freshly built one.
SketchfabAsset record(const QString &uid, const QString &name = QStringLiteral("Chair"))
{
    SketchfabAsset asset;
    asset.uid = uid;
    asset.name = name;
    // Capitals and an umlaut give case folding something to change and something to keep: the slug
    // role must read "ann strasse müller".
    asset.creatorName = QStringLiteral("Ann STRASSE Müller");
    asset.creatorUrl = QStringLiteral("https://sketchfab.test/ann");
    asset.sourceUrl = QStringLiteral("https://sketchfab.test/3d-models/") + uid;
    asset.thumbnailUrl = QStringLiteral("https://media.test/") + uid + QStringLiteral(".jpg");
    asset.description = QStringLiteral("About ") + uid;
    asset.tags = QStringList{QStringLiteral("wood"), QStringLiteral("old")};
    asset.license = QStringLiteral("CC Attribution");
    asset.licenseUrl = QStringLiteral("https://creativecommons.org/licenses/by/4.0/");
    asset.downloadable = true;
    return asset;
}

QStringList uidsOf(const SketchfabSearchModel &model)
{
    QStringList uids;
    for (const SketchfabAsset &asset : model.assets())
        uids.append(asset.uid);
    return uids;
}

} // namespace

class TestSketchfabSearchModel : public QObject
{
    Q_OBJECT

private slots:
    void rolesAndValues();
    void invalidLookups();
    void setAssetsKeepsWhatItIsGiven();
    void appendAssets_data();
    void appendAssets();
    void thumbnailSource();
};

void TestSketchfabSearchModel::rolesAndValues()
{
    SketchfabSearchModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setAssets({record("a")});

    const QHash<int, QByteArray> names = model.roleNames();
    // Position in this list is the role number minus 257, so "creatorSlug" at position 1 is role
    // 258 and "providerAssetId" at 13 is role 270. Inserting a name in the middle shifts the roles
    // after it.
    const QList<QByteArray> expectedNames = {"catalogAssetId", "creatorSlug", "creatorName", "assetName",
                                             "assetTypeSlug", "assetTypeName", "license", "originalUrl",
                                             "thumbnailUrl", "description", "tags", "source",
                                             "providerId", "providerAssetId"};
    QCOMPARE(names.size(), 14);
    for (int i = 0; i < expectedNames.size(); ++i)
        QCOMPARE(names.value(257 + i), expectedNames.at(i));

    const QModelIndex row = model.index(0);
    const SketchfabAsset a = record("a");
    QCOMPARE(row.data(257).toString(), a.uid);
    // Folded for matching; shown as given.
    QCOMPARE(row.data(258).toString(), a.creatorName.toCaseFolded());
    // A literal beside the computed value, because the check above calls the same folding function
    // and so could not show what the folded text looks like.
    QCOMPARE(row.data(258).toString(), QString("ann strasse müller"));
    QCOMPARE(row.data(259).toString(), a.creatorName);
    QCOMPARE(row.data(260).toString(), a.name);
    QCOMPARE(row.data(261).toString(), QString("3d-model"));
    QCOMPARE(row.data(262).toString(), QString("3D Model"));
    QCOMPARE(row.data(263).toString(), a.license);
    QCOMPARE(row.data(264).toString(), a.sourceUrl);
    QCOMPARE(row.data(265).toString(), a.thumbnailUrl);
    QCOMPARE(row.data(266).toString(), a.description);
    QCOMPARE(row.data(267).toStringList(), a.tags);
    QCOMPARE(row.data(268).toString(), QString("Sketchfab"));
    QCOMPARE(row.data(269).toString(), QString("sketchfab"));
    QCOMPARE(row.data(270).toString(), a.uid);
}

void TestSketchfabSearchModel::invalidLookups()
{
    SketchfabSearchModel model;
    model.setAssets({record("a"), record("b"), record("c")});
    // Kept past a shrink, the index names a row equal to the new count.
    const QModelIndex stale = model.index(2);
    model.setAssets({record("a"), record("b")});
    const QModelIndex row = model.index(0);
    // 256 and 271 are the direct neighbours of the valid range 257 to 270, so a bound that is off
    // by one shows up here.
    for (int role : {int(Qt::DisplayRole), 256, 271, 1000})
        QVERIFY2(!row.data(role).isValid(), qPrintable(QString::number(role)));
    // QModelIndex::isValid() looks at row, column and model pointer, not at the row count. Row 2
    // of a model that now has two rows therefore still counts as valid, and data() has to compare
    // the row with the count itself.
    QVERIFY(stale.isValid());
    QVERIFY(!model.data(stale, 257).isValid());
    QVERIFY(!model.data(QModelIndex(), 257).isValid());
    QCOMPARE(model.rowCount(model.index(0)), 0);

    // A failed lookup returns a record with an empty uid and downloadable false, so callers can
    // test the uid.
    const SketchfabAsset missing = model.asset("zzz");
    QVERIFY(missing.uid.isEmpty());
    QVERIFY(!missing.downloadable);
    QVERIFY(model.asset("A").uid.isEmpty()); // exact comparison
    QVERIFY(model.asset("b") == record("b"));
}

void TestSketchfabSearchModel::setAssetsKeepsWhatItIsGiven()
{
    SketchfabSearchModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // A repeated uid and an empty one both survive: replacing the rows does no filtering, unlike
    // appending.
    model.setAssets({record("a"), record("a", "Second"), record("")});
    QCOMPARE(resets.count(), 1);
    QCOMPARE(uidsOf(model), (QStringList{"a", "a", ""}));
    // The first of equal uids answers lookups.
    QCOMPARE(model.asset("a").name, QString("Chair"));
    model.setAssets({});
    QCOMPARE(resets.count(), 2);
    QCOMPARE(model.rowCount(), 0);
}

void TestSketchfabSearchModel::appendAssets_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("incoming");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("insertedFrom"); // -1: no notification

    // Traced: "a" is new and goes to row 1, "b" is already there, and the second "a" now repeats
    // the first. The result is [b, a] with one insertion of rows 1 to 1.
    QTest::newRow("[A, B, A'] into [B]") << QStringList{"b"} << QStringList{"a", "b", "a"}
                                         << QStringList{"b", "a"} << 1;
    QTest::newRow("all present") << QStringList{"a", "b"} << QStringList{"b", "a"} << QStringList{"a", "b"} << -1;
    QTest::newRow("nothing incoming") << QStringList{"a"} << QStringList{} << QStringList{"a"} << -1;
    QTest::newRow("into an empty model") << QStringList{} << QStringList{"x", "y", "x"}
                                         << QStringList{"x", "y"} << 0;
    QTest::newRow("case differs: new") << QStringList{"a"} << QStringList{"A"} << QStringList{"a", "A"} << 1;
}

void TestSketchfabSearchModel::appendAssets()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, incoming);
    QFETCH(QStringList, after);
    QFETCH(int, insertedFrom);

    SketchfabSearchModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QList<SketchfabAsset> rows;
    for (const QString &uid : present)
        rows.append(record(uid));
    model.setAssets(rows);

    QList<SketchfabAsset> records;
    // The name carries the position in the incoming list, which tells apart two records with the
    // same uid.
    for (int i = 0; i < incoming.size(); ++i)
        records.append(record(incoming.at(i), QStringLiteral("incoming %1").arg(i)));

    // The spies start after setAssets, whose reset would otherwise be counted against the append.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.appendAssets(records);

    QCOMPARE(uidsOf(model), after);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(changed.count(), 0);
    if (insertedFrom < 0) {
        QCOMPARE(inserted.count(), 0);
        return;
    }
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), insertedFrom);
    // Arguments 1 and 2 of rowsInserted are the first and last new row. For [x, y, x] into an
    // empty model they are 0 and 1, one notification for the whole batch.
    QCOMPARE(inserted.first().at(2).toInt(), int(after.size()) - 1);
    // The first occurrence of a repeated incoming uid wins.
    QCOMPARE(model.asset(after.last()).name.startsWith("incoming"), true);
    if (incoming == QStringList{"a", "b", "a"})
        QCOMPARE(model.asset("a").name, QString("incoming 0"));
}

void TestSketchfabSearchModel::thumbnailSource()
{
    SketchfabSearchModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    SketchfabAsset second = record("a", "Second");
    model.setAssets({record("b"), record("a"), second});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    const QString source = "image://online/feed";
    model.setThumbnailSource("a", source);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
    QCOMPARE(changed.first().at(1).toModelIndex().row(), 1);
    // The role list names the thumbnail role alone, so a view need not read the other values of
    // the row again.
    QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{265});
    QCOMPARE(model.index(1).data(265).toString(), source);
    QCOMPARE(model.asset("a").thumbnailUrl, source);
    // Only the first row of a repeated uid changes.
    QCOMPARE(model.index(2).data(265).toString(), second.thumbnailUrl);

    // The same value again still notifies; an unknown uid does nothing.
    model.setThumbnailSource("a", source);
    QCOMPARE(changed.count(), 2);
    model.setThumbnailSource("nobody", source);
    // "A" differs from the stored "a" by case alone and must count as unknown, as in the lookup.
    model.setThumbnailSource("A", source);
    QCOMPARE(changed.count(), 2);
}

// Runs on a QCoreApplication, so no display is needed. The moc file has to be included after the
// class because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(TestSketchfabSearchModel)
#include "tst_sketchfabsearchmodel.moc"
