/*
 * Runs the search passes of SearchCoordinator against small in-memory libraries and checks which
 * rows come back, in which order and with what total. Query text is parsed and prepared, an index
 * is built from local assets, tags and catalog records, and the rows are reduced to key strings
 * that compare as lists. The fast pass skips some mid-word, tag and misspelled matches; the full
 * pass finds them and counts hits past its limit; the merge yields what the fast list still lacks.
 * The online pass stands apart and returns catalog records. Many expected lists rest on the exact
 * contents of smallIndex().
 */
#include <QTest>

#include "SearchTestData.h"
#include "search/SearchCoordinator.h"

using Index = SearchCoordinator::SearchIndex;
using Rows = QList<UnifiedSearchResultSnapshot>;

namespace {

// The fast and full passes are given a prepared query here, while runOnline takes the raw text and
// does without this helper.
SearchQuery prepared(const QString &text)
{
    return SearchCoordinator::prepareQuery(parseSearchQuery(text));
}

// Keys look like "local:3" or "online:100", so one list comparison checks source, id, order and
// count together. The prefix keeps a local and a catalog row with the same id apart.
QStringList keys(const Rows &rows)
{
    QStringList out;
    for (const auto &row : rows)
        out.append(SearchCoordinator::resultKey(row));
    return out;
}

// runOnline returns catalog records, not result rows, so keys() does not apply and the ids are
// compared as strings.
QStringList assetIds(const QList<OnlineCatalogAsset> &assets)
{
    QStringList out;
    for (const auto &asset : assets)
        out.append(QString::number(asset.catalogAssetId));
    return out;
}

// A small mixed library: positions 0-3 local, 4-6 catalog.
SearchCoordinator::IndexPointer smallIndex()
{
    OnlineCatalogAsset web = catalogAsset(100, QStringLiteral("Wood Fence"), {"planks"}, QStringLiteral("3d-model"));
    web.thumbnailUrl = QStringLiteral("https://cdn.example/fence.webp");
    // "Firewood" holds "wood" from its fifth letter on, so a search for "wood" tells word-start
    // from mid-word matching. The log below does the same on the local side.
    OnlineCatalogAsset cached = catalogAsset(101, QStringLiteral("Firewood Pile"), {}, QStringLiteral("3d-model"));
    cached.thumbnailUrl = QStringLiteral("image://online/101");
    OnlineCatalogAsset other = catalogAsset(102, QStringLiteral("Sky"), {}, QStringLiteral("hdri"));
    // Replaces the creator set by the helper, so that the creator filter in online() has one
    // record to leave out.
    other.creatorSlug = QStringLiteral("ambientcg");
    // Local ids run 3, 1, 2, 4 by position, so a mix-up of id and position would show in the
    // expected keys.
    AssetSummary plank = localAsset(3, QStringLiteral("Wood Plank"), {"wood_plank_4k.png"});
    // With a texture and no mesh set here, the plank is the row the material filter must return;
    // log and tree have hasMesh set for the mesh filter.
    plank.textures = 1;
    AssetSummary log = localAsset(1, QStringLiteral("Firewood Log"), {"log.fbx"});
    log.hasMesh = true;
    AssetSummary stone = localAsset(2, QStringLiteral("Stone"));
    AssetSummary tree = localAsset(4, QStringLiteral("Tree"), {"tree.fbx"});
    tree.hasMesh = true;
    // The middle argument maps a local id to its tags. "woodland" on id 4 is the one reason a
    // search for "wood" reaches Tree.
    return SearchCoordinator::buildIndex({plank, log, stone, tree}, {{4, {QStringLiteral("woodland")}}},
                                         {web, cached, other});
}

} // namespace

// Qt Test runs each private slot as a test and takes the rows for it from the slot of the same
// name plus _data. Rename such a pair together, or QFETCH finds no data.
class TestSearchPasses : public QObject
{
    Q_OBJECT

private slots:
    void nullIndexIsEmpty();
    void ordering_data();
    void ordering();
    void fastPassCandidates_data();
    void fastPassCandidates();
    void fastPassKeepsTheBestInOrder();
    void longWords_data();
    void longWords();
    void fullPassAndMerge();
    void localOnly();
    void typeFilter();
    void mergeLimits_data();
    void mergeLimits();
    void thumbnailUrls();
    void online();
};

void TestSearchPasses::nullIndexIsEmpty()
{
    const SearchCoordinator::IndexPointer none;
    // Starts at -1 so that the comparison with 0 proves the pass wrote the count itself.
    int total = -1;
    QVERIFY(SearchCoordinator::runFastPass(none, prepared("wood"), 30, {}, false).isEmpty());
    QVERIFY(SearchCoordinator::runFullPass(none, prepared("wood"), 100, {}, false, &total).isEmpty());
    QCOMPARE(total, 0);
    // Set back to -1, or the 0 left by the full pass would satisfy the check on runOnline too.
    total = -1;
    QVERIFY(SearchCoordinator::runOnline(none, QString(), {}, {}, &total).isEmpty());
    QCOMPARE(total, 0);
}

// The rows spell out the rank order: score, then folded name, then local before catalog, then id.
void TestSearchPasses::ordering_data()
{
    QTest::addColumn<QStringList>("localNames");   // ids 1, 2, ...
    QTest::addColumn<QStringList>("catalogNames"); // ids 11, 12, ...
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("score first") << QStringList{"Oak Wood", "Oak"} << QStringList{} << "oak"
                                 << QStringList{"local:2", "local:1"};
    // Folded, the names are apple, banana, zed. Unfolded, "Banana" and "Zed" would come before
    // "apple", since capitals have lower code units. The empty query matches every entry, which
    // leaves the order to the names.
    QTest::newRow("then folded name by code unit") << QStringList{"Banana", "apple", "Zed"} << QStringList{} << ""
                                                   << QStringList{"local:2", "local:1", "local:3"};
    // "Rock" and "ROCK" fold to the same name, so the source breaks the tie and not the letter
    // case.
    QTest::newRow("local before catalog") << QStringList{"Rock"} << QStringList{"ROCK"} << "rock"
                                          << QStringList{"local:1", "online:11"};
    QTest::newRow("catalog by id") << QStringList{} << QStringList{"Rock", "rock", "ROCK"} << "rock"
                                   << QStringList{"online:11", "online:12", "online:13"};
    QTest::newRow("local by id") << QStringList{"Rock", "rock"} << QStringList{} << "rock"
                                 << QStringList{"local:1", "local:2"};
    // A character outside the Basic Multilingual Plane is stored as two units
    // from 0xD800, which sort before U+FF21 although its code point is higher.
    QTest::newRow("code units, not code points")
        << QStringList{QString::fromUtf16(u"\uFF21"), QString::fromUtf16(u"\U0001F600")} << QStringList{} << ""
        << QStringList{"local:2", "local:1"};
}

// Both passes must give the same order, though a row with an empty query is checked on the full
// pass alone. The limit of 100 is far above the number of entries, so nothing is cut and the total
// equals the list length. The last loop matters because standard sorting needs a strict order.
void TestSearchPasses::ordering()
{
    QFETCH(QStringList, localNames);
    QFETCH(QStringList, catalogNames);
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    // Inputs in reverse so that the order cannot come from the input order.
    QList<AssetSummary> assets;
    for (int i = localNames.size() - 1; i >= 0; --i)
        assets.append(localAsset(i + 1, localNames.at(i)));
    QList<OnlineCatalogAsset> catalog;
    for (int i = catalogNames.size() - 1; i >= 0; --i)
        catalog.append(catalogAsset(i + 11, catalogNames.at(i)));
    const auto index = SearchCoordinator::buildIndex(assets, {}, catalog);

    int total = 0;
    QCOMPARE(keys(SearchCoordinator::runFullPass(index, prepared(query), 100, {}, false, &total)), expected);
    QCOMPARE(total, expected.size());
    if (!query.isEmpty())
        QCOMPARE(keys(SearchCoordinator::runFastPass(index, prepared(query), 100, {}, false)), expected);

    // compareRanked directly: equal pairs never rank before each other.
    for (int p = 0; p < index->entryCount(); ++p)
        QVERIFY(!SearchCoordinator::compareRanked({0, p}, {0, p}, *index));
}

// Where the two lists of a row differ, the difference is what the full pass adds. "stane" is one
// letter away from "stone", and "odlan" sits inside the tag "woodland".
void TestSearchPasses::fastPassCandidates_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("fast");
    QTest::addColumn<QStringList>("full");
    // "wood" is a key (Wood Plank, Wood Fence, woodland tag of Tree); Firewood holds it mid-word.
    QTest::newRow("key term skips mid-word") << "wood" << QStringList{"online:100", "local:3", "local:4"}
                                             << QStringList{"online:100", "local:3", "local:1", "online:101", "local:4"};
    // "w" is no key: every entry is scanned, and mid-word matches score 3.
    QTest::newRow("one letter scans all") << "w" << QStringList{"online:100", "local:3", "local:1", "online:101", "local:4"}
                                          << QStringList{"online:100", "local:3", "local:1", "online:101", "local:4"};
    // "ewo" is no key but occurs inside names: the fast pass scans and finds it by substring.
    QTest::newRow("mid-word only term scans all") << "ewo" << QStringList{"local:1", "online:101"}
                                                  << QStringList{"local:1", "online:101"};
    // A misspelling is full-pass only.
    QTest::newRow("misspelling") << "stane" << QStringList{} << QStringList{"local:2"};
    // Tag substring: full only.
    QTest::newRow("tag substring") << "odlan" << QStringList{} << QStringList{"local:4"};
}

void TestSearchPasses::fastPassCandidates()
{
    QFETCH(QString, query);
    // The limits of 30 and 100 both exceed the seven entries, so a key missing from a result was
    // not matched, rather than cut off.
    const auto index = smallIndex();
    QTEST(keys(SearchCoordinator::runFastPass(index, prepared(query), 30, {}, false)), "fast");
    int total = 0;
    QTEST(keys(SearchCoordinator::runFullPass(index, prepared(query), 100, {}, false, &total)), "full");
}

// Words longer than the prefix index's keys: a term is found where a word
// starts with all of it, not merely with the part the index keeps.
namespace {

// Letters with no repeating run: two words of different salts share their
// first 64 units and, past those, no long stretch.
QString longWord(qsizetype length, quint32 salt)
{
    // The buffer starts with undefined contents, so the loop has to write every unit.
    QString word(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i) {
        // The salt enters from unit 64 on, so longWord(300, 0) and longWord(300, 3) begin with the
        // same 64 letters. Unsigned arithmetic wraps at 32 bits, which makes the words the same on
        // every run.
        quint32 x = quint32(i) * 2654435761u + (i >= 64 ? salt * 40503u : 0u);
        // The shifts mix high bits into low ones. Without them neighbouring units would follow a
        // regular pattern after the modulo.
        x ^= x >> 13;
        x *= 0x5bd1e995u;
        x ^= x >> 15;
        // x % 26 lies in 0 to 25, so each unit is a letter from a to z and the string holds no
        // separator.
        word[i] = QChar(u'a' + char16_t(x % 26));
    }
    return word;
}

} // namespace

void TestSearchPasses::longWords_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");
    // Local 1 is named by a 300-unit word, local 2 shares its first 64 units
    // only, local 3 has the first word as a 100,000-unit tag's start.
    const QString word = longWord(300, 0);
    QTest::newRow("the whole word") << word << QStringList{"local:1", "local:3"};
    // One unit more than the shared start. Local 2 must drop out here, while a lookup that
    // compared the first 64 units alone would still return it.
    QTest::newRow("past the cap") << word.left(65) << QStringList{"local:1", "local:3"};
    // All three words begin with these 64 units, the tag of local 3 included.
    QTest::newRow("at the cap") << word.left(64) << QStringList{"local:1", "local:2", "local:3"};
    QTest::newRow("the other word") << longWord(300, 3) << QStringList{"local:2"};
    // 301 units, longer than both names, but the tag of local 3 goes on with "q" after the same
    // 300 units.
    QTest::newRow("longer than any word") << word + QStringLiteral("q") << QStringList{"local:3"};
    // Picks a letter sure to differ from the last one: z, or y if the word already ends in z. The
    // query then agrees in 299 of 300 units and must still find nothing in the fast pass.
    const QChar other(word.at(299) == QLatin1Char('z') ? u'y' : u'z');
    QTest::newRow("one unit off at the end") << word.left(299) + other << QStringList{};
}

void TestSearchPasses::longWords()
{
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    // Must stay equal to the word in longWords_data(), since the expected ids rest on it.
    const QString word = longWord(300, 0);
    // 300 + 1 + 100,000 units without a separator, so the tag is a single word.
    QString tag = word + QStringLiteral("q") + longWord(100000, 5);
    const auto index = SearchCoordinator::buildIndex(
        {localAsset(1, word), localAsset(2, longWord(300, 3)), localAsset(3, QStringLiteral("Stone"))},
        {{3, {tag}}}, {});
    // The rows list their ids in ascending order and say nothing about rank, so the result is
    // sorted before it is compared.
    const auto sorted = [](QStringList list) {
        list.sort();
        return list;
    };
    QCOMPARE(sorted(keys(SearchCoordinator::runFastPass(index, prepared(query), 30, {}, false))), expected);
    // The full pass also forgives misspellings: it finds at least these.
    int total = 0;
    const QStringList full = keys(SearchCoordinator::runFullPass(index, prepared(query), 100, {}, false, &total));
    for (const QString &key : expected)
        QVERIFY2(full.contains(key), qPrintable(key));
}

void TestSearchPasses::fastPassKeepsTheBestInOrder()
{
    // 40 matching assets with varied scores; the fast pass returns exactly the
    // first `limit` in rank order, whatever order they are scanned in.
    QList<AssetSummary> assets;
    for (int i = 0; i < 40; ++i) {
        // Gives 14 names like "Rock 0", 13 like "Rocky 1" and 13 plain "Rock". The plain ones tie
        // on name, which leaves their order to the id.
        const QString name = i % 3 == 0 ? QStringLiteral("Rock %1").arg(i)
                                        : (i % 3 == 1 ? QStringLiteral("Rocky %1").arg(i) : QStringLiteral("Rock"));
        // Ids fall from 1000 to 961 while positions rise, so tied entries must come out against
        // input order: i = 38 (id 962) ahead of i = 2 (id 998).
        assets.append(localAsset(1000 - i, name));
    }
    const auto index = SearchCoordinator::buildIndex(assets, {}, {});
    int total = 0;
    const Rows full = SearchCoordinator::runFullPass(index, prepared("rock"), 100, {}, false, &total);
    QCOMPARE(total, 40);
    // 40 is exactly the number of matches. For 60, mid(0, 60) yields the whole list, so the fast
    // pass must return 40 rows.
    for (int limit : {1, 5, 17, 40, 60}) {
        const Rows fast = SearchCoordinator::runFastPass(index, prepared("rock"), limit, {}, false);
        QCOMPARE(keys(fast), keys(full).mid(0, limit));
    }
    QVERIFY(SearchCoordinator::runFastPass(index, prepared("rock"), 0, {}, false).isEmpty());
}

void TestSearchPasses::fullPassAndMerge()
{
    const auto index = smallIndex();
    const SearchQuery query = prepared("wood");
    const Rows fast = SearchCoordinator::runFastPass(index, query, 30, {}, false);
    int total = 0;
    const Rows full = SearchCoordinator::runFullPass(index, query, 100, {}, false, &total);
    QCOMPARE(total, 5);
    // The fast list already holds online:100, local:3 and local:4, so the merge returns the other
    // two of the five and not a combined list.
    const Rows merged = SearchCoordinator::mergeResults(fast, full, 100);
    QCOMPARE(keys(merged), (QStringList{"local:1", "online:101"}));
    // 3 is the score of a mid-word match, here "wood" in "Firewood Log".
    QCOMPARE(merged.first().score, 3);

    // The head is limited while the count is not.
    QCOMPARE(SearchCoordinator::runFullPass(index, query, 2, {}, false, &total).size(), 2);
    QCOMPARE(total, 5);
}

void TestSearchPasses::localOnly()
{
    const auto index = smallIndex();
    int total = 0;
    QCOMPARE(keys(SearchCoordinator::runFastPass(index, prepared("wood"), 30, {}, true)),
             (QStringList{"local:3", "local:4"}));
    QCOMPARE(keys(SearchCoordinator::runFastPass(index, prepared("w"), 30, {}, true)),
             (QStringList{"local:3", "local:1", "local:4"}));
    QCOMPARE(keys(SearchCoordinator::runFullPass(index, prepared("wood"), 100, {}, true, &total)),
             (QStringList{"local:3", "local:1", "local:4"}));
    // The two catalog matches leave the count as well as the list: 3 instead of 5.
    QCOMPARE(total, 3);
}

void TestSearchPasses::typeFilter()
{
    const auto index = smallIndex();
    int total = 0;
    // Catalog records of type 3d-model pass the mesh filter beside the local log and tree.
    QCOMPARE(keys(SearchCoordinator::runFullPass(index, prepared("wood"), 100, QStringLiteral("mesh"), false, &total)),
             (QStringList{"online:100", "local:1", "online:101", "local:4"}));
    QCOMPARE(keys(SearchCoordinator::runFastPass(index, prepared("wood"), 30, QStringLiteral("material"), false)),
             QStringList{"local:3"});
    // The type filter is exact: a folded word only.
    QVERIFY(SearchCoordinator::runFastPass(index, prepared("wood"), 30, QStringLiteral("Mesh"), false).isEmpty());
}

// The merge has to fill the gap between the limits: 30 + 70 rows make 100, and 8 + 12 make 20.
void TestSearchPasses::mergeLimits_data()
{
    QTest::addColumn<int>("fastLimit");
    QTest::addColumn<int>("fullLimit");
    QTest::newRow("global") << 30 << 100;
    QTest::newRow("quick search") << 8 << 20;
}

void TestSearchPasses::mergeLimits()
{
    QFETCH(int, fastLimit);
    QFETCH(int, fullLimit);
    // 150 local and 20 catalog matches; some only reachable by the full pass.
    QList<AssetSummary> assets;
    // 38 assets are named "Big Rock" and 112 "Bedrock", a mid-word match the fast pass skips. With
    // the 20 catalog rocks it has 58 candidates, more than either fastLimit.
    for (int i = 0; i < 150; ++i)
        assets.append(localAsset(i + 1, i % 4 == 0 ? QStringLiteral("Big Rock %1").arg(i) : QStringLiteral("Bedrock %1").arg(i)));
    QList<OnlineCatalogAsset> catalog;
    for (int i = 0; i < 20; ++i)
        catalog.append(catalogAsset(500 + i, QStringLiteral("Rock %1").arg(i)));
    const auto index = SearchCoordinator::buildIndex(assets, {}, catalog);
    const SearchQuery query = prepared("rock");

    const Rows fast = SearchCoordinator::runFastPass(index, query, fastLimit, {}, false);
    int total = 0;
    const Rows full = SearchCoordinator::runFullPass(index, query, fullLimit, {}, false, &total);
    const Rows merged = SearchCoordinator::mergeResults(fast, full, fullLimit);
    // 150 + 20, so matches past fullLimit are counted too.
    QCOMPARE(total, 170);
    QCOMPARE(fast.size(), fastLimit);
    QCOMPARE(fast.size() + merged.size(), fullLimit);
    QSet<QString> seen;
    // Both lists go through one set, so a key repeated within a list or across the two fails.
    for (const QString &key : keys(fast) + keys(merged)) {
        QVERIFY2(!seen.contains(key), qPrintable(key));
        seen.insert(key);
    }
    // Merged rows keep full-pass order.
    const QStringList fullKeys = keys(full);
    // indexOf gives -1 for a key absent from the full list, which is not above this start value
    // either. The loop thus checks membership as well as order.
    qsizetype last = -1;
    for (const QString &key : keys(merged)) {
        const qsizetype at = fullKeys.indexOf(key);
        QVERIFY(at > last);
        last = at;
    }
    // A fast list as long as the limit leaves nothing to merge.
    QVERIFY(SearchCoordinator::mergeResults(full, full, fullLimit).isEmpty());
}

void TestSearchPasses::thumbnailUrls()
{
    const auto index = smallIndex();
    const Rows rows = SearchCoordinator::runFastPass(index, prepared("wood"), 30, {}, false);
    int total = 0;
    const Rows all = SearchCoordinator::runFullPass(index, prepared("wood"), 100, {}, false, &total);
    // Both lists are needed: Firewood Pile (101) matches mid-word and so appears in the full list
    // alone.
    for (const Rows &list : {rows, all}) {
        for (const auto &row : list) {
            if (row.resultType == u"local") {
                // A row has a local and an online half, and the half that does not apply keeps its
                // defaults, with id 0.
                QCOMPARE(row.online.catalogAssetId, 0);
                QCOMPARE(row.online.catalogSource, QStringLiteral("trovex"));
                continue;
            }
            QCOMPARE(row.resultType, QStringLiteral("online"));
            QCOMPARE(row.local.id, 0);
            // isNull() is stricter than a test for emptiness: an empty but non-null string would
            // fail.
            if (row.online.catalogAssetId == 100)
                QVERIFY(row.online.thumbnailUrl.isNull());
            if (row.online.catalogAssetId == 101)
                QCOMPARE(row.online.thumbnailUrl, QStringLiteral("image://online/101"));
        }
    }
    // The online pass hands the records over untouched.
    const auto assets = SearchCoordinator::runOnline(index, QStringLiteral("fence"), {}, {}, &total);
    QCOMPARE(assets.size(), 1);
    QCOMPARE(assets.first().thumbnailUrl, QStringLiteral("https://cdn.example/fence.webp"));
}

// runOnline takes the text and two optional filters, for creator and type. The folded names sort
// as firewood pile, sky, wood fence, hence 101, 102, 100 for empty text.
void TestSearchPasses::online()
{
    const auto index = smallIndex();
    int total = 0;
    // Empty text: the whole catalog in name order.
    QCOMPARE(assetIds(SearchCoordinator::runOnline(index, QString(), {}, {}, &total)),
             (QStringList{"101", "102", "100"}));
    QCOMPARE(total, 3);
    // The word-start match in "Wood Fence" ranks above the mid-word one in "Firewood Pile",
    // although its name sorts later.
    QCOMPARE(assetIds(SearchCoordinator::runOnline(index, QStringLiteral("wood"), {}, {}, &total)),
             (QStringList{"100", "101"}));
    QCOMPARE(total, 2);
    // The creator is matched without regard to case. 102 falls out because smallIndex() replaced
    // its slug.
    QCOMPARE(assetIds(SearchCoordinator::runOnline(index, QString(), QStringLiteral("POLYHAVEN"), {}, &total)),
             (QStringList{"101", "100"}));
    QCOMPARE(assetIds(SearchCoordinator::runOnline(index, QString(), {}, QStringLiteral("HDRI"), &total)),
             QStringList{"102"});
    // A filter typed in the text gives the same result as the type argument above.
    QCOMPARE(assetIds(SearchCoordinator::runOnline(index, QStringLiteral("type:hdri"), {}, {}, &total)),
             QStringList{"102"});
    // Stone is a local asset, which this pass does not report. The total must drop to 0 and not
    // keep the value of the call before.
    QVERIFY(SearchCoordinator::runOnline(index, QStringLiteral("stone"), {}, {}, &total).isEmpty());
    QCOMPARE(total, 0);

    // Complete ties keep catalog order.
    const auto tied = SearchCoordinator::buildIndex(
        {}, {}, {catalogAsset(9, QStringLiteral("Rock"), {"b"}), catalogAsset(9, QStringLiteral("rock"), {"a"})});
    const auto rows = SearchCoordinator::runOnline(tied, QStringLiteral("rock"), {}, {}, &total);
    // Both records have id 9 and names that fold alike, so the tags tell them apart. Neither is
    // dropped as a duplicate.
    QCOMPARE(rows.at(0).tags, QStringList{"b"});
    QCOMPARE(rows.at(1).tags, QStringList{"a"});
}

// Runs the tests under a QCoreApplication, without a GUI. The moc file is included below because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestSearchPasses)
#include "tst_searchpasses.moc"
