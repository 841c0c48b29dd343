/*
 * Checks how Sketchfab API JSON becomes SketchfabAsset records, how those records are accepted or
 * rejected, and how they survive being written to JSON and read back. The table-driven tests start
 * from one well-formed result and its matching record, then change a single aspect per row, so a
 * failing row points at one rule. Normalizing and accepting are separate steps: even a rejected
 * input has its whole record compared. The inputs are built in memory, so no network is involved.
 */
#include "online/sketchfab/SketchfabProvider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Lets a record travel through the QVariant-based test columns that addColumn and QFETCH use. It
// has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(SketchfabAsset)

namespace {

const QUrl site(QStringLiteral("https://sketchfab.test"));

// A search result in the shape the API sends; rows change what they test.
QJsonObject result(const QString &uid = QStringLiteral("u1"))
{
    // The uid also goes into the page and image addresses, so results with different uids differ
    // there too. The paid flags are left out, and the larger image comes first.
    return {
        {"uid", uid},
        {"name", "Old Chair"},
        {"viewerUrl", "https://sketchfab.test/3d-models/old-chair-" + uid},
        {"description", "  A chair.  "},
        {"user", QJsonObject{{"username", "ann"}, {"displayName", "Ann B"},
                             {"profileUrl", "https://sketchfab.test/ann"}}},
        {"thumbnails", QJsonObject{{"images", QJsonArray{
            QJsonObject{{"url", "https://media.test/" + uid + "/1024.jpg"}, {"width", 1024}, {"height", 576}},
            QJsonObject{{"url", "https://media.test/" + uid + "/256.jpg"}, {"width", 256}, {"height", 144}}}}}},
        {"tags", QJsonArray{QJsonObject{{"name", "chair"}, {"slug", "chair"}, {"uri", "https://api.test/tags/chair"}}}},
        {"license", QJsonObject{{"label", "CC Attribution"}, {"slug", "by"},
                                {"url", "https://creativecommons.org/licenses/by/4.0/"}}},
        {"isDownloadable", true},
    };
}

// The record that result() with the same uid must give; change both together. Tags stay empty
// because the sample's only tag is an object, and the description keeps its outer spaces.
SketchfabAsset expected(const QString &uid = QStringLiteral("u1"))
{
    SketchfabAsset asset;
    asset.uid = uid;
    asset.name = "Old Chair";
    asset.creatorName = "Ann B";
    asset.creatorUrl = "https://sketchfab.test/ann";
    asset.sourceUrl = "https://sketchfab.test/3d-models/old-chair-" + uid;
    asset.thumbnailUrl = "https://media.test/" + uid + "/1024.jpg";
    asset.description = "  A chair.  ";
    asset.license = "CC Attribution";
    asset.licenseUrl = "https://creativecommons.org/licenses/by/4.0/";
    asset.downloadable = true;
    return asset;
}

// Takes the object by value, so the caller's copy stays unchanged and calls can be chained. An
// Undefined value means the key is absent, while null is stored as a real JSON null.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

// Replaces the whole user object, so a field the caller omits is missing, not inherited from the
// sample.
QJsonObject withUser(const QJsonObject &user)
{
    return with(result(), "user", user);
}

} // namespace

// Qt Test runs the private slots as tests and pairs a slot with its "_data" namesake, which
// supplies the rows. Renaming one of a pair without the other breaks that link.
class TestSketchfabRecords : public QObject
{
    Q_OBJECT

private slots:
    void normalizeAsset_data();
    void normalizeAsset();
    void httpsTest_data();
    void httpsTest();
    void normalizeSearch_data();
    void normalizeSearch();
    void cacheForm();
    void fromJsonOfWrongTypes();
};

// Streaming r into a row copies it, so r can be altered afterwards for the next row. Rows that
// share an expected record must stay after the assignments that prepare it.
void TestSketchfabRecords::normalizeAsset_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<SketchfabAsset>("record");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("full result; tag objects dropped") << result() << expected() << true;

    SketchfabAsset r = expected();
    r.uid = "u1";
    r.name = "Old Chair";
    QJsonObject padded = with(result(), "uid", "  u1 ");
    padded = with(padded, "name", "\tOld Chair ");
    QTest::newRow("uid and name trimmed") << padded << r << true;

    r = expected();
    r.sourceUrl = "https://sketchfab.test/3d-models/u1";
    QTest::newRow("no viewerUrl: the site's model page")
        << with(result(), "viewerUrl", QJsonValue::Undefined) << r << true;

    // With an empty uid there is nothing to build a model page from, so the source stays empty
    // instead of ending in a bare "/3d-models/".
    r = expected(QString());
    r.sourceUrl.clear();
    QJsonObject bare = with(result(QString()), "viewerUrl", QJsonValue::Undefined);
    QTest::newRow("neither viewerUrl nor uid") << bare << r << false;

    // Array order decides, not size: the 2048 wide image fails on its scheme, then A at width 64
    // wins over B at 4096.
    r = expected();
    r.thumbnailUrl = "https://media.test/A.jpg";
    QTest::newRow("http image skipped, first https wins")
        << with(result(), "thumbnails", QJsonObject{{"images", QJsonArray{
               QJsonObject{{"url", "http://media.test/plain.jpg"}, {"width", 2048}},
               QJsonObject{{"url", "https://media.test/A.jpg"}, {"width", 64}},
               QJsonObject{{"url", "https://media.test/B.jpg"}, {"width", 4096}}}}})
        << r << true;

    // A missing thumbnail does not cause rejection. A bare string is not taken as an image
    // address, even when it is a valid https one.
    r = expected();
    r.thumbnailUrl.clear();
    QTest::newRow("images not an array, elements not objects")
        << with(result(), "thumbnails", QJsonObject{{"images", "https://media.test/x.jpg"}}) << r << true;
    QTest::newRow("image elements of the wrong type")
        << with(result(), "thumbnails", QJsonObject{{"images", QJsonArray{"https://media.test/x.jpg", 3,
                                                                          QJsonObject{{"url", 5}}}}})
        << r << true;

    r = expected();
    r.creatorName = "ann";
    QTest::newRow("blank displayName falls back to username")
        << withUser({{"username", " ann "}, {"displayName", "   "}, {"profileUrl", "https://sketchfab.test/ann"}})
        << r << true;

    r = expected();
    r.creatorName.clear();
    r.creatorUrl.clear();
    QTest::newRow("no user names: still accepted") << withUser({}) << r << true;
    QTest::newRow("user not an object") << with(result(), "user", "ann") << r << true;

    // Of the seven elements, " wood ", "old" and the last "wood" survive. The number, the object
    // and the two blank strings go.
    r = expected();
    r.tags = QStringList{"wood", "old", "wood"};
    QTest::newRow("mixed tags: strings trimmed, blanks and others dropped, repeats kept")
        << with(result(), "tags", QJsonArray{" wood ", "", 42, QJsonObject{{"name", "x"}}, "old", "  ", "wood"})
        << r << true;

    // Any one of the three sale flags overrides isDownloadable being true. The text "true" is not
    // a JSON boolean and counts as false, and a record that is not downloadable is rejected.
    r = expected();
    r.downloadable = false;
    QTest::newRow("isPaid") << with(result(), "isPaid", true) << r << false;
    QTest::newRow("isPurchaseable") << with(result(), "isPurchaseable", true) << r << false;
    QTest::newRow("isForSale") << with(result(), "isForSale", true) << r << false;
    QTest::newRow("isDownloadable missing") << with(result(), "isDownloadable", QJsonValue::Undefined)
                                            << r << false;
    QTest::newRow("isDownloadable as text") << with(result(), "isDownloadable", "true") << r << false;

    r = expected();
    QTest::newRow("isPaid false keeps it") << with(result(), "isPaid", false) << r << true;

    // The replacement license has no url, so licenseUrl is empty here and stays so for the next
    // row, which clears only the name.
    r = expected();
    r.license = "cc0";
    r.licenseUrl.clear();
    QTest::newRow("empty label: the slug") << with(result(), "license", QJsonObject{{"label", ""}, {"slug", "cc0"}})
                                           << r << true;
    r.license.clear();
    QTest::newRow("license not an object") << with(result(), "license", "CC0") << r << true;

    r = expected();
    r.sourceUrl = "HTTPS://sketchfab.test/3d-models/x";
    QTest::newRow("HTTPS in capitals passes")
        << with(result(), "viewerUrl", "HTTPS://sketchfab.test/3d-models/x") << r << true;

    // The unsuitable address stays in the record and is not swapped for the model page; acceptance
    // is what turns it down.
    r = expected();
    r.sourceUrl = "http://sketchfab.test/3d-models/x";
    QTest::newRow("plain http page rejected")
        << with(result(), "viewerUrl", "http://sketchfab.test/3d-models/x") << r << false;

    r = expected();
    r.sourceUrl = "https://[broken";
    QTest::newRow("page that is no URL rejected") << with(result(), "viewerUrl", "https://[broken") << r << false;

    r = expected();
    r.name.clear();
    QTest::newRow("blank name rejected") << with(result(), "name", "   ") << r << false;

    // The number 17 is not converted to "17". The page address is still good, so the empty uid
    // alone causes the rejection.
    r = expected();
    r.uid.clear();
    r.sourceUrl = "https://sketchfab.test/3d-models/old-chair-u1";
    QTest::newRow("uid of the wrong type rejected") << with(result(), "uid", 17) << r << false;
}

// Compares field by field so that a failure names the field and prints both values. Acceptance is
// judged on the normalized record, never on the raw input.
void TestSketchfabRecords::normalizeAsset()
{
    QFETCH(QJsonObject, input);
    QFETCH(SketchfabAsset, record);
    QFETCH(bool, accepted);

    const SketchfabAsset actual = SketchfabProvider::normalizeAsset(input, site);
    QCOMPARE(actual.uid, record.uid);
    QCOMPARE(actual.name, record.name);
    QCOMPARE(actual.creatorName, record.creatorName);
    QCOMPARE(actual.creatorUrl, record.creatorUrl);
    QCOMPARE(actual.sourceUrl, record.sourceUrl);
    QCOMPARE(actual.thumbnailUrl, record.thumbnailUrl);
    QCOMPARE(actual.description, record.description);
    QCOMPARE(actual.tags, record.tags);
    QCOMPARE(actual.license, record.license);
    QCOMPARE(actual.licenseUrl, record.licenseUrl);
    QCOMPARE(actual.downloadable, record.downloadable);
    QCOMPARE(SketchfabProvider::acceptsAsset(actual), accepted);
}

void TestSketchfabRecords::httpsTest_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("passes");
    QTest::newRow("https") << "https://a.test/x" << true;
    QTest::newRow("capitals") << "HTTPS://a.test/x" << true;
    QTest::newRow("mixed case") << "hTtPs://a.test" << true;
    QTest::newRow("http") << "http://a.test/x" << false;
    QTest::newRow("image source") << "image://online/abc" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("no scheme") << "a.test/x" << false;
    QTest::newRow("unparsable") << "https://[broken" << false;
}

// Tests the scheme rule on its own. Case does not matter, but the text must also parse as a URL.
void TestSketchfabRecords::httpsTest()
{
    QFETCH(QString, text);
    QFETCH(bool, passes);
    QCOMPARE(isSketchfabHttpsText(text), passes);
}

void TestSketchfabRecords::normalizeSearch_data()
{
    QTest::addColumn<QJsonObject>("page");
    QTest::addColumn<QStringList>("uids");

    // Drops b because it is paid, and 7, "x" and the empty array because they are not objects. The
    // second a stays, since repeats are not merged.
    QTest::newRow("accepted kept in order, rejected dropped")
        << QJsonObject{{"results", QJsonArray{result("a"), with(result("b"), "isPaid", true), 7, "x",
                                              QJsonArray{}, result("c"), result("a")}},
                       {"next", QJsonValue::Null}}
        << QStringList{"a", "c", "a"};
    QTest::newRow("results missing") << QJsonObject{{"next", "https://api.test/next"}} << QStringList{};
    // A lone result object is not treated as a list of one.
    QTest::newRow("results an object") << QJsonObject{{"results", result("a")}} << QStringList{};
    QTest::newRow("results a string") << QJsonObject{{"results", "a"}} << QStringList{};
}

void TestSketchfabRecords::normalizeSearch()
{
    QFETCH(QJsonObject, page);
    QFETCH(QStringList, uids);
    QStringList actual;
    for (const SketchfabAsset &asset : SketchfabProvider::normalizeSearch(page, site))
        actual.append(asset.uid);
    QCOMPARE(actual, uids);
}

// Round trip through the cached form: toJson followed by fromJson must give an equal record, even
// for a default-constructed one.
void TestSketchfabRecords::cacheForm()
{
    SketchfabAsset full = expected();
    full.tags = QStringList{"wood", "old", "wood"};
    SketchfabAsset cached = full;
    // This address would fail the https test, yet it must come back unchanged, so reading a cached
    // record must not filter thumbnails by scheme.
    cached.thumbnailUrl = "image://online/0123abcd";
    const QList<SketchfabAsset> records{full, cached, SketchfabAsset()};
    for (const SketchfabAsset &record : records) {
        const QJsonObject object = SketchfabProvider::toJson(record);
        // QJsonObject returns its keys sorted, hence the alphabetical list. Every key is written
        // even when its value is empty, so a new field must be added here in its sorted place. The
        // outer parentheses keep the macro from splitting the list at its commas.
        QCOMPARE(object.keys(), (QStringList{"creatorName", "creatorUrl", "description", "downloadable",
                                             "license", "licenseUrl", "name", "sourceUrl", "tags",
                                             "thumbnailUrl", "uid"}));
        QVERIFY(object.value("downloadable").isBool());
        QVERIFY(object.value("tags").isArray());
        QVERIFY(SketchfabProvider::fromJson(object) == record);
    }
    QCOMPARE(SketchfabProvider::toJson(full).value("tags").toArray(), (QJsonArray{"wood", "old", "wood"}));
}

// A field of the wrong type falls back to its empty or false value without spoiling the others.
// Tags are cleaned as in normalizing: " a " becomes "a", while 1 and the blank are dropped.
void TestSketchfabRecords::fromJsonOfWrongTypes()
{
    const QJsonObject object{{"uid", 5}, {"name", QJsonArray{"x"}}, {"description", "  kept  "},
                             {"tags", QJsonArray{" a ", 1, ""}}, {"downloadable", "true"}};
    const SketchfabAsset asset = SketchfabProvider::fromJson(object);
    QCOMPARE(asset.uid, QString());
    QCOMPARE(asset.name, QString());
    QCOMPARE(asset.description, QString("  kept  "));
    QCOMPARE(asset.tags, QStringList{"a"});
    QCOMPARE(asset.downloadable, false);
}

// Runs under QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestSketchfabRecords)
#include "tst_sketchfabrecords.moc"
