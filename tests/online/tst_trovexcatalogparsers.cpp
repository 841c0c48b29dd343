/*
 * Feeds hand-written JSON and RSS text straight to the static parsers of TrovexCatalog and
 * compares the records and error text that come back, with no server or database involved. Small
 * helpers build the input, and the slots ending in _data fill tables whose rows Qt Test passes one
 * by one to the slot of the same name. The tests keep two outcomes apart: an answer refused as a
 * whole, which sets the error text, and single bad elements, which drop out while their neighbours
 * stay. The RSS tests add a third, a feed that breaks midway and still yields the items read
 * before the break.
 */
#include <QTest>

#include "online/TrovexCatalog.h"

#include <QJsonDocument>

namespace {

// Stops the whole run on a malformed fixture. Without that, a typo would give a null document,
// which is not an array either, and a row that expects the "not an array" error could pass for the
// wrong reason.
QJsonDocument json(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("fixture is not JSON: %s", text.constData());
    return document;
}

// Wraps items in a channel that has a title, link and description of its own. None of the expected
// records holds these values, so a parser that picked them up outside an item would fail the
// checks. The XML declaration has to be the very first bytes, hence no line break after the
// opening of the raw string.
QByteArray feed(const QByteArray &items)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:media="http://search.yahoo.com/mrss/">
<channel><title>Catalog</title><link>https://catalog.example/?id=999</link><description>All new assets</description>
)" + items + "</channel></rss>";
}

// Builds one item without escaping anything: callers write &amp; themselves, and can place
// entities or broken markup on purpose. A null guid or description leaves the element out
// altogether, while an empty but non-null one would write an empty element.
QByteArray item(const QByteArray &title, const QByteArray &link, const QByteArray &guid,
                const QByteArray &description = {}, const QByteArray &extra = {})
{
    QByteArray text = "<item><title>" + title + "</title><link>" + link + "</link>";
    if (!guid.isNull())
        text += "<guid isPermaLink=\"false\">" + guid + "</guid>";
    if (!description.isNull())
        text += "<description>" + description + "</description>";
    return text + extra + "</item>\n";
}

} // namespace

// Qt Test runs the private slots as tests, except the _data ones, which it calls first to fill the
// table for their partner. The two names must stay in step, since QFETCH finds its columns through
// that pairing.
class TestTrovexCatalogParsers : public QObject
{
    Q_OBJECT

private slots:
    void creators_data();
    void creators();
    void types();
    void assets_data();
    void assets();
    void assetPageErrors();
    void typeNames();
    void rssItems();
    void rssDescription();
    void rssBrokenFeeds_data();
    void rssBrokenFeeds();
};

// The slugs and ids columns run in parallel: position n in both describes the nth creator that is
// kept.
void TestTrovexCatalogParsers::creators_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("slugs");
    QTest::addColumn<QList<qint64>>("ids");
    QTest::addColumn<QString>("error");

    QTest::newRow("object root") << QByteArray(R"({"slug": "a"})") << QStringList{} << QList<qint64>{}
                                 << "Trovex creators response is not an array.";
    // An entry with an empty slug is dropped, yet the empty result is no error. Asset pages differ
    // here: one without a valid asset does set an error.
    QTest::newRow("empty slug only") << QByteArray(R"([{"slug": "", "name": "X"}])") << QStringList{}
                                     << QList<qint64>{} << QString();
    QTest::newRow("empty array") << QByteArray("[]") << QStringList{} << QList<qint64>{} << QString();
    // Whole numbers and decimal text both count as an id. A fraction, null, text with a letter, or
    // a value beyond 64 bits, such as the twenty nines, becomes 0, and the creator is still kept
    // because only the slug is required.
    QTest::newRow("id forms") << QByteArray(R"([{"slug": "num", "id": 42}, {"slug": "text", "id": "17"},
        {"slug": "frac", "id": 1.5}, {"slug": "huge", "id": 1e30}, {"slug": "word", "id": "x17"},
        {"slug": "null", "id": null}, {"slug": "bigtext", "id": "99999999999999999999"}])")
                              << QStringList{"num", "text", "frac", "huge", "word", "null", "bigtext"}
                              << QList<qint64>{42, 17, 0, 0, 0, 0, 0} << QString();
    // Elements that are not objects, and slugs that are not text, drop out silently. The one left
    // has no id and so reads as 0.
    QTest::newRow("wrong element types") << QByteArray(R"([1, "a", [], {"slug": 5}, {"slug": ["a"]}, {"slug": "ok"}])")
                                         << QStringList{"ok"} << QList<qint64>{0} << QString();
}

void TestTrovexCatalogParsers::creators()
{
    QFETCH(QByteArray, answer);
    QString error;
    const QList<OnlineCatalogCreator> creators = TrovexCatalog::parseCreators(json(answer), &error);
    QStringList slugs;
    QList<qint64> ids;
    for (const OnlineCatalogCreator &creator : creators) {
        slugs.append(creator.slug);
        ids.append(creator.externalId);
    }
    // Comparing whole lists checks the order and the dropped entries as well as the values.
    QTEST(slugs, "slugs");
    QTEST(ids, "ids");
    QTEST(error, "error");
}

void TestTrovexCatalogParsers::types()
{
    QString error;
    QVERIFY(TrovexCatalog::parseTypes(json(R"({"a": 1})"), &error).isEmpty());
    QCOMPARE(error, QStringLiteral("Trovex types response is not an array."));

    // The call above left its message here, so it is cleared to make sure the check below sees
    // only what the next call writes.
    error.clear();
    // Two of the four elements survive. The numeric name costs only the display name, which stays
    // empty, while a missing slug or a null element costs the whole entry.
    const QList<OnlineCatalogType> types =
        TrovexCatalog::parseTypes(json(R"([{"slug": "hdri", "name": "HDRI"}, {"slug": "x", "name": 3}, {"name": "n"},
                                          null])"),
                                  &error);
    QVERIFY(error.isEmpty());
    QCOMPARE(types.size(), 2);
    QCOMPARE(types.at(0).displayName, QStringLiteral("HDRI"));
    QCOMPARE(types.at(1).slug, QStringLiteral("x"));
    QVERIFY(types.at(1).displayName.isEmpty());

    // Called without an error pointer, so that argument has to stay optional.
    const QList<OnlineCatalogCreator> creators = TrovexCatalog::parseCreators(
        json(R"([{"slug": "ph", "name": "Poly Haven", "licenseUrl": "https://l", "description": "d", "id": 3}])"));
    QCOMPARE(creators.size(), 1);
    QCOMPARE(creators.at(0).displayName, QStringLiteral("Poly Haven"));
    QCOMPARE(creators.at(0).licenseUrl, QStringLiteral("https://l"));
    QCOMPARE(creators.at(0).description, QStringLiteral("d"));
}

// Each row is a single element, which the test wraps in an array. An expected id of 0 can mark a
// dropped element because 0 is itself refused as an asset id, as the "id zero" row shows.
void TestTrovexCatalogParsers::assets_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<qint64>("id");     // 0: dropped
    QTest::addColumn<QString>("creator");
    QTest::addColumn<QStringList>("tags");

    QTest::newRow("plain") << QByteArray(R"({"id": 5, "title": "Rock", "creator": "polyhaven", "tags": ["a", "b"]})")
                           << qint64(5) << "polyhaven" << QStringList{"a", "b"};
    QTest::newRow("id as text") << QByteArray(R"({"id": "77", "title": "Rock"})") << qint64(77) << "" << QStringList{};
    // Out of range ends as no id, and an asset cannot do without one, whereas a creator with such
    // an id is kept.
    QTest::newRow("huge id") << QByteArray(R"({"id": 1e300, "title": "Rock"})") << qint64(0) << "" << QStringList{};
    QTest::newRow("fractional id") << QByteArray(R"({"id": 2.5, "title": "Rock"})") << qint64(0) << ""
                                   << QStringList{};
    QTest::newRow("id zero") << QByteArray(R"({"id": 0, "title": "Rock"})") << qint64(0) << "" << QStringList{};
    QTest::newRow("no title") << QByteArray(R"({"id": 3})") << qint64(0) << "" << QStringList{};
    QTest::newRow("title not text") << QByteArray(R"({"id": 3, "title": {"x": 1}})") << qint64(0) << ""
                                    << QStringList{};
    // A whole number is turned into text, 17 into "17". The bool and the fraction further down
    // give an empty creator, but the asset itself stays.
    QTest::newRow("creator number") << QByteArray(R"({"id": 1, "title": "R", "creator": 17})") << qint64(1) << "17"
                                    << QStringList{};
    // The raw string passes the backslash and t on to the JSON parser, which makes them a real
    // tab, so trimming is tested on more than spaces.
    QTest::newRow("creator blanks") << QByteArray(R"({"id": 1, "title": "R", "creator": "  ambientcg \t"})")
                                    << qint64(1) << "ambientcg" << QStringList{};
    QTest::newRow("creator bool") << QByteArray(R"({"id": 1, "title": "R", "creator": true})") << qint64(1) << ""
                                  << QStringList{};
    QTest::newRow("creator fraction") << QByteArray(R"({"id": 1, "title": "R", "creator": 2.5})") << qint64(1) << ""
                                      << QStringList{};
    // A tag that is not text becomes an empty string and keeps its place in the list. Tags are not
    // trimmed, unlike the creator.
    QTest::newRow("tags with a number") << QByteArray(R"({"id": 1, "title": "R", "tags": ["wood", 3, " bark "]})")
                                        << qint64(1) << "" << QStringList{"wood", "", " bark "};
    QTest::newRow("tags not an array") << QByteArray(R"({"id": 1, "title": "R", "tags": "wood"})") << qint64(1) << ""
                                       << QStringList{};
    // The outer array has one element, and that element is an array rather than text, so the
    // result is one empty tag. Nothing descends to the "x" inside.
    QTest::newRow("deep nesting ignored")
        << QByteArray(R"({"id": 1, "title": "R", "tags": [[[[[[[[[["x"]]]]]]]]]], "extra": {"a": {"b": {"c": []}}}})")
        << qint64(1) << "" << QStringList{""};
}

void TestTrovexCatalogParsers::assets()
{
    QFETCH(QByteArray, element);
    QFETCH(qint64, id);
    QString error;
    const QList<OnlineCatalogAsset> assets = TrovexCatalog::parseAssets(json("[" + element + "]"), &error);
    // A dropped element leaves a page with no valid asset, which is an error of its own. The early
    // return also keeps at(0) below from reading an empty list.
    if (id == 0) {
        QVERIFY(assets.isEmpty());
        QCOMPARE(error, QStringLiteral("Trovex assets response contained no valid assets."));
        return;
    }
    QCOMPARE(assets.size(), 1);
    QVERIFY(error.isEmpty());
    QCOMPARE(assets.at(0).catalogAssetId, id);
    QTEST(assets.at(0).creatorSlug, "creator");
    QTEST(assets.at(0).tags, "tags");
}

void TestTrovexCatalogParsers::assetPageErrors()
{
    QString error;
    // A root that is not an array and an array with nothing usable give different messages, so a
    // caller can tell them apart.
    QVERIFY(TrovexCatalog::parseAssets(json(R"({"assets": []})"), &error).isEmpty());
    QCOMPARE(error, QStringLiteral("Trovex assets response is not an array."));
    error.clear();
    QVERIFY(TrovexCatalog::parseAssets(json("[]"), &error).isEmpty());
    QCOMPARE(error, QStringLiteral("Trovex assets response contained no valid assets."));

    // Every field of a complete element; defaults stay for the rest.
    error = QStringLiteral("untouched");
    // The marker in the error text must survive: success writes nothing to it, so a caller that
    // reuses the string has to clear it first. The "junk" element is skipped without an error
    // because two valid ones remain.
    const QList<OnlineCatalogAsset> assets = TrovexCatalog::parseAssets(
        json(R"([{"id": 9007199254740993, "title": "Oak", "url": "https://site/oak", "thumbnail": "https://cdn/oak.png",
                 "type": "sbsar", "date": "2024-05-01", "license": "ignored"}, {"id": 2, "title": "Sky",
                 "type": "HDRI"}, "junk"])"),
        &error);
    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(assets.size(), 2);
    const OnlineCatalogAsset &oak = assets.at(0);
    // The id is 2^53 + 1, which a double cannot hold and rounds to a neighbour. The loose bound
    // accepts the exact value as well as the rounded one.
    QVERIFY(oak.catalogAssetId > 9007199254740000LL);
    QCOMPARE(oak.catalogSource, QStringLiteral("trovex"));
    QCOMPARE(oak.originalUrl, QStringLiteral("https://site/oak"));
    QCOMPARE(oak.thumbnailUrl, QStringLiteral("https://cdn/oak.png"));
    QCOMPARE(oak.assetTypeSlug, QStringLiteral("sbsar"));
    QCOMPARE(oak.assetTypeName, QStringLiteral("Substance material"));
    QCOMPARE(oak.assetDate, QStringLiteral("2024-05-01"));
    // The element does carry a license, but the parser does not take it over. The other three are
    // not in the element and keep their empty defaults.
    QVERIFY(oak.license.isEmpty() && oak.creatorName.isEmpty() && oak.description.isEmpty() && oak.rssGuid.isEmpty());
    QCOMPARE(assets.at(1).assetTypeName, QStringLiteral("HDRI")); // the slug itself: labels match exactly
}

void TestTrovexCatalogParsers::typeNames()
{
    QCOMPARE(TrovexCatalog::defaultAssetTypeName("3d-model"), QStringLiteral("3D model"));
    QCOMPARE(TrovexCatalog::defaultAssetTypeName("pbr-material"), QStringLiteral("PBR material"));
    QCOMPARE(TrovexCatalog::defaultAssetTypeName("sbsar"), QStringLiteral("Substance material"));
    QCOMPARE(TrovexCatalog::defaultAssetTypeName("hdri"), QStringLiteral("HDRI"));
    QCOMPARE(TrovexCatalog::defaultAssetTypeName("other"), QStringLiteral("Other"));
    QCOMPARE(TrovexCatalog::defaultAssetTypeName("Other"), QStringLiteral("Other"));
    // A slug without a label of its own comes back unchanged, so an unknown type still has a name
    // to show.
    QCOMPARE(TrovexCatalog::defaultAssetTypeName("decal"), QStringLiteral("decal"));
    // QString compares null and empty as equal, so this pins only that no text is made up for a
    // missing slug.
    QCOMPARE(TrovexCatalog::defaultAssetTypeName(QString()), QString());
}

// Six of nine items survive. The id comes from the link's query first and from the guid only when
// the link has none. "No guid" is dropped although its link has id=5, "No id anywhere" has no
// number to use, and "Huge id" overflows and is dropped rather than given the 10 from its guid.
void TestTrovexCatalogParsers::rssItems()
{
    const QByteArray bytes = feed(
        item("Link wins", "https://catalog.example/asset?id=123&amp;ref=rss", "asset-77-r7", {},
             R"(<media:thumbnail url="https://cdn.example/123.jpg" width="256"/>)")
        + item("Guid digits", "https://catalog.example/asset/x", "asset-456-r7")
        + item("Encoded id", "https://catalog.example/a?id=%33%34", "g-1")
        + item("No guid", "https://catalog.example/a?id=5", QByteArray())
        + item("No id anywhere", "https://catalog.example/a", "guid-without-digits")
        + item("Model", "https://c/a?id=7", "g7", "x by Site / Type: Model / Tags: a")
        + item("Hdri", "https://c/a?id=8", "g8", "x by Site / Type: HDRI / Tags: ")
        + item("Other case", "https://c/a?id=9", "g9", "x BY Site / TYPE: 3D Model / TAGS: t")
        + item("Huge id", "https://c/a?id=99999999999999999999", "g10"));
    QString error;
    const QList<OnlineCatalogAsset> assets = TrovexCatalog::parseRss(bytes, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QStringList names;
    for (const OnlineCatalogAsset &asset : assets)
        names.append(asset.assetName);
    // The indexes below rely on this list: after the two drops in the middle, "Model" stands at
    // position 3.
    QCOMPARE(names, (QStringList{"Link wins", "Guid digits", "Encoded id", "Model", "Hdri", "Other case"}));

    // The guid offers 77, but the link's 123 takes precedence.
    QCOMPARE(assets.at(0).catalogAssetId, 123);
    QCOMPARE(assets.at(0).thumbnailUrl, QStringLiteral("https://cdn.example/123.jpg"));
    QCOMPARE(assets.at(0).originalUrl, QStringLiteral("https://catalog.example/asset?id=123&ref=rss"));
    QCOMPARE(assets.at(0).rssGuid, QStringLiteral("asset-77-r7"));
    QCOMPARE(assets.at(0).catalogSource, QStringLiteral("trovex"));
    QVERIFY(assets.at(0).creatorName.isEmpty() && assets.at(0).tags.isEmpty());
    QCOMPARE(assets.at(1).catalogAssetId, 456);
    QVERIFY(assets.at(1).thumbnailUrl.isEmpty()); // cleared at the item start
    // %33%34 are the percent-encoded digits 3 and 4, so the query is decoded before the number is
    // read.
    QCOMPARE(assets.at(2).catalogAssetId, 34);
    // "Model" and "3D Model" both map to the slug 3d-model, while the type name keeps the feed's
    // own wording. In the JSON answers the name is derived from the slug instead.
    QCOMPARE(assets.at(3).assetTypeSlug, QStringLiteral("3d-model"));
    QCOMPARE(assets.at(3).assetTypeName, QStringLiteral("Model"));
    QCOMPARE(assets.at(4).assetTypeSlug, QStringLiteral("hdri"));
    QCOMPARE(assets.at(4).assetTypeName, QStringLiteral("HDRI"));
    QVERIFY(assets.at(4).tags.isEmpty());
    QCOMPARE(assets.at(5).assetTypeSlug, QStringLiteral("3d-model"));
    // The markers BY, TYPE and TAGS match in any case, and the creator's slug is the name in lower
    // case.
    QCOMPARE(assets.at(5).creatorSlug, QStringLiteral("site"));
}

// The description is read as "by creator / Type: type / Tags: list", and creator, type and tags
// are filled from it only when that pattern matches.
void TestTrovexCatalogParsers::rssDescription()
{
    const QByteArray bytes = feed(
        item("Oak bark", "https://c/a?id=1", "g1",
             "Oak bark by Poly Haven / Type: PBR Material / Tags: wood, bark,,tree")
        + item("Substance", "https://c/a?id=2", "g2", "S by A / Type: Substance Material / Tags: x / y")
        + item("Unknown", "https://c/a?id=3", "g3", "S by A / Type:  Decal Sheet  / Tags: x")
        + item("No pattern", "https://c/a?id=4", "g4", "Just some words by someone"));
    const QList<OnlineCatalogAsset> assets = TrovexCatalog::parseRss(bytes);
    QCOMPARE(assets.size(), 4);
    const OnlineCatalogAsset &oak = assets.at(0);
    QCOMPARE(oak.creatorName, QStringLiteral("Poly Haven"));
    // Lowering the case is all that happens to the name here: the blank stays and is not turned
    // into a hyphen.
    QCOMPARE(oak.creatorSlug, QStringLiteral("poly haven"));
    QCOMPARE(oak.assetTypeSlug, QStringLiteral("pbr-material"));
    QCOMPARE(oak.assetTypeName, QStringLiteral("PBR Material"));
    // The text is split at commas, so "wood, bark,,tree" gives four parts. The empty one is
    // dropped and the blank before "bark" stays.
    QCOMPARE(oak.tags, (QStringList{"wood", " bark", "tree"}));
    QVERIFY(oak.description.isEmpty()); // matched, never stored

    QCOMPARE(assets.at(1).assetTypeSlug, QStringLiteral("sbsar"));
    // Everything after "Tags:" belongs to the tags, so a later slash does not end the list.
    QCOMPARE(assets.at(1).tags, QStringList{"x / y"});
    // A type without a known slug uses its own trimmed name in lower case.
    QCOMPARE(assets.at(2).assetTypeSlug, QStringLiteral("decal sheet"));
    QCOMPARE(assets.at(2).assetTypeName, QStringLiteral("Decal Sheet"));
    // "by someone" without a type and tags is no match. The item is still kept, with these fields
    // empty.
    QVERIFY(assets.at(3).creatorName.isEmpty() && assets.at(3).assetTypeSlug.isEmpty());
}

// The last column says only whether an error is set, as the wording comes from the XML reader.
// Most rows put a good item before the break to show that it survives.
void TestTrovexCatalogParsers::rssBrokenFeeds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("readerError");

    const QByteArray good = item("First", "https://c/a?id=1", "g1");
    const QByteArray whole = feed(good);
    // The cut falls before the closing channel tag, and an unfinished item follows. Only the item
    // that was closed becomes a record.
    QTest::newRow("cut off mid-item") << QByteArray(whole.left(whole.indexOf("</channel>")) + "<item><title>Sec")
                                      << QStringList{"First"} << true;
    // Markup inside a title is an error that ends the parse, so the well-formed "Third" after it
    // is lost too.
    QTest::newRow("nested element in a title")
        << feed(good + "<item><title>A <b>bold</b> name</title><link>https://c/a?id=2</link><guid>g2</guid></item>"
                + item("Third", "https://c/a?id=3", "g3"))
        << QStringList{"First"} << true;
    QTest::newRow("not XML") << QByteArray("{\"this\": \"is json\"}") << QStringList{} << true;
    // No bytes at all count as a broken document, not as a feed without items.
    QTest::newRow("empty") << QByteArray() << QStringList{} << true;
    QTest::newRow("undeclared entity") << feed(good + item("&nope;", "https://c/a?id=2", "g2"))
                                       << QStringList{"First"} << true;

    // Entity expansion: a billion laughs is refused by the reader, earlier items kept.
    QByteArray bomb = R"(<?xml version="1.0"?>
<!DOCTYPE rss [
<!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
<!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
<!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
<!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;">
<!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">
]>
<rss><channel>)" + good + item("&h;", "https://c/a?id=2", "g2") + "</channel></rss>";
    // Each of the seven levels from b to h multiplies by ten, so the single &h; would expand to
    // ten million copies of a's text.
    QTest::newRow("entity expansion bomb") << bomb << QStringList{"First"} << true;

    // An external entity is never fetched or read: it reads as nothing.
    QByteArray external = R"(<?xml version="1.0"?>
<!DOCTYPE rss [<!ENTITY x SYSTEM "file:///etc/passwd">]>
<rss><channel>)" + good + item("&x;", "https://c/a?id=2", "g2") + "</channel></rss>";
    // No error here, and the item is kept with an empty title. An asset in the JSON answers needs
    // a title to be kept.
    QTest::newRow("external entity") << external << QStringList{"First", ""} << false;
}

void TestTrovexCatalogParsers::rssBrokenFeeds()
{
    QFETCH(QByteArray, bytes);
    QString error;
    const QList<OnlineCatalogAsset> assets = TrovexCatalog::parseRss(bytes, &error);
    QStringList names;
    for (const OnlineCatalogAsset &asset : assets)
        names.append(asset.assetName);
    QTEST(names, "names");
    // Partial results and an error can come together, so a caller cannot take a filled list as a
    // sign that the feed was read to its end.
    QTEST(!error.isEmpty(), "readerError");
    // Nothing of an entity's content ever reaches a record.
    for (const OnlineCatalogAsset &asset : assets)
        QVERIFY(!asset.assetName.contains(QStringLiteral("root:")) && !asset.assetName.contains("aaaa"));
}

// Runs with a core application only, so no display is needed. The class with Q_OBJECT sits in this
// source file, which is why its moc code is included below, after the class is complete.
QTEST_GUILESS_MAIN(TestTrovexCatalogParsers)
#include "tst_trovexcatalogparsers.moc"
