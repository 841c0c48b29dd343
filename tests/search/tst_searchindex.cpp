/*
 * Checks the search index that is built from library assets, their tags by asset id, and catalog
 * assets. Library assets take the first positions in list order and catalog assets follow; the
 * prefix index maps the beginnings of words to ascending lists of these positions, not to asset
 * ids. The tests compare keys, the fields of single entries, and resolutions and flags read from
 * text. They also require that the thread count makes no difference to the result, that the index
 * shares the caller's asset list, and that a rebuild from equal sources returns the previous
 * index.
 */
#include <QTest>

#include "SearchTestData.h"
#include "search/SearchCoordinator.h"
#include "search/SearchIndexBuilder.h"

#include <algorithm>

using Index = SearchCoordinator::SearchIndex;
using EntryKind = SearchCoordinator::SearchIndex::EntryKind;

namespace {

QStringList sortedKeys(const Index &index)
{
    // Sorted so that comparisons do not depend on the order in which the index lists its keys.
    QStringList keys = index.prefixIndex.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

class TestSearchIndex : public QObject
{
    Q_OBJECT

private slots:
    void emptyInputs();
    void prefixWorkedExample();
    void shortTokensAndEmptyNames();
    void postingListsAscendingWithoutRepeats();
    void longWordsAddBoundedKeys();
    void localEntryFields();
    void catalogEntryFields();
    void catalogResolutions();
    void catalogFlags_data();
    void catalogFlags();
    void catalogKeysSkipTypeAndDescription();
    void sameIndexOnAnyThreadCount();
    void libraryListShared();
    void unchangedSourcesKeepTheIndex_data();
    void unchangedSourcesKeepTheIndex();
};

void TestSearchIndex::emptyInputs()
{
    // No input still gives an index to work with, not a null pointer.
    const auto index = SearchCoordinator::buildIndex({}, {}, {});
    QVERIFY(index);
    QCOMPARE(index->entryCount(), 0);
    QCOMPARE(index->localCount, 0);
    QVERIFY(index->onlineEntries.isEmpty());
    QVERIFY(index->prefixIndex.isEmpty());
}

void TestSearchIndex::prefixWorkedExample()
{
    const auto index = SearchCoordinator::buildIndex({localAsset(7, QStringLiteral("Oak_Bark"), {"oak_bark_normal.png"})},
                                                     {{7, {QStringLiteral("wood")}}}, {});
    // Prefixes start at two characters. "oak" gives 2 keys, "bark" 3, the joined name "oakbark" 4
    // more beyond "oak", and the tag "wood" 3, which makes 12. The file name would have added "no"
    // and "pn".
    const QStringList expected{"ba", "bar", "bark", "oa", "oak", "oakb", "oakba", "oakbar", "oakbark", "wo", "woo", "wood"};
    QCOMPARE(sortedKeys(*index), expected); // file names add no keys
    for (const QString &key : expected)
        QCOMPARE(index->prefixIndex.value(key), QList<int>{0});
}

void TestSearchIndex::shortTokensAndEmptyNames()
{
    // Tags are looked up by asset id, so those of id 99, which no asset has, must leave no keys
    // behind. The asset without a name still takes position 1.
    const auto index = SearchCoordinator::buildIndex(
        {localAsset(1, QStringLiteral("a xy")), localAsset(2, QString())}, {{99, {QStringLiteral("lost")}}}, {});
    // "a" adds nothing, "xy" exactly one key, the text "axy" two.
    QCOMPARE(sortedKeys(*index), (QStringList{"ax", "axy", "xy"}));
    const auto unnamed = index->entry(1);
    QVERIFY(unnamed.name.text.isEmpty());
    QVERIFY(unnamed.name.tokens.isEmpty());
    QVERIFY(unnamed.tags.isEmpty()); // id 2 has no tags in the hash
    QVERIFY(index->entry(0).tags.isEmpty());
}

void TestSearchIndex::postingListsAscendingWithoutRepeats()
{
    const auto index = SearchCoordinator::buildIndex(
        {localAsset(1, QStringLiteral("oak oak")), localAsset(2, QStringLiteral("Oakwood")),
         localAsset(3, QStringLiteral("pine"))},
        {{3, {QStringLiteral("oak"), QStringLiteral("OAK tree")}}}, {catalogAsset(50, QStringLiteral("Oak Leaves"))});
    // Position 0 holds "oak" in two words and position 2 in two tags, yet each is listed once.
    QCOMPARE(index->prefixIndex.value(QStringLiteral("oak")), (QList<int>{0, 1, 2, 3}));
    // Comes only from the joined text "oakoak"; "Oakwood" continues with a w.
    QCOMPARE(index->prefixIndex.value(QStringLiteral("oako")), (QList<int>{0}));
    // Every word of a tag adds keys, not just the first.
    QCOMPARE(index->prefixIndex.value(QStringLiteral("tr")), (QList<int>{2}));
    for (const QString &key : index->prefixIndex.keys()) {
        const QList<int> postings = index->prefixIndex.value(key);
        // The strict comparison rules out repeats as well as wrong order.
        for (qsizetype i = 1; i < postings.size(); ++i)
            QVERIFY2(postings.at(i - 1) < postings.at(i), qPrintable(key));
    }
}

// A word's keys stop at the cap, so a 1 MB tag costs what a short one does;
// a term longer than the cap finds the entries holding its capped prefix.
void TestSearchIndex::longWordsAddBoundedKeys()
{
    constexpr qsizetype cap = SearchPrefixIndex::kMaxKeyLength;
    // About a million characters, left uninitialized because the loop below writes every one of
    // them.
    QString word(1 << 20, Qt::Uninitialized);
    // Steps of 7 through the alphabet give a, h, o, v, c, j and so on, reaching all 26 letters
    // before repeating. There is no separator, so the tag stays a single word.
    for (qsizetype i = 0; i < word.size(); ++i)
        word[i] = QChar(u'a' + char16_t(i * 7 % 26));
    const auto index = SearchCoordinator::buildIndex({localAsset(1, QStringLiteral("xy"))},
                                                     {{1, {word}}}, {});
    // "xy", and the tag's prefixes of 2 to `cap` units.
    QCOMPARE(index->prefixIndex.size(), 1 + (cap - 1));
    // Sums the key lengths: 2 for "xy", then 2 + 3 + ... + cap. With a cap of 4 the second part
    // would be 2 + 3 + 4 = 9, which is 4 * 5 / 2 - 1.
    QCOMPARE(index->prefixIndex.keyUnits(), 2 + (cap * (cap + 1) / 2 - 1));
    for (const qsizetype length : {qsizetype(2), cap, cap + 1, qsizetype(1000), word.size()})
        QCOMPARE(index->prefixIndex.value(QStringView(word).first(length)), QList<int>{0});
    // Exactly as long as the cap, so nothing is cut off and the differing last character must make
    // the lookup fail.
    QVERIFY(!index->prefixIndex.contains(word.left(cap - 1) + QStringLiteral("!")));
}

void TestSearchIndex::localEntryFields()
{
    // The name mentions LOD and 8k while the summary below says no LOD and 2k, so the two sources
    // can be told apart.
    AssetSummary asset = localAsset(4, QStringLiteral("Rock LOD packed 8k"), {"Rock_BaseColor.png", "rock.fbx"});
    asset.resolutions = {QStringLiteral("2k")};
    asset.hasLod = false;
    asset.hasPacked = true;
    const auto index = SearchCoordinator::buildIndex({asset}, {{4, {QStringLiteral("Stone Wall")}}}, {});
    QCOMPARE(index->localCount, 1);
    const auto entry = index->entry(0);
    QCOMPARE(entry.kind, EntryKind::Local);
    QCOMPARE(entry.local.id, 4);
    // The online part of a local entry keeps its default values.
    QCOMPARE(entry.online.catalogAssetId, 0);
    QCOMPARE(entry.online.catalogSource, QStringLiteral("trovex"));
    // The text is the tokens joined without spaces, while foldedName keeps the spaces and only
    // changes the case.
    QCOMPARE(entry.name.text, QStringLiteral("rocklodpacked8k"));
    QCOMPARE(entry.name.tokens, (QStringList{"rock", "lod", "packed", "8k"}));
    QCOMPARE(entry.foldedName, QStringLiteral("rock lod packed 8k"));
    QCOMPARE(entry.fileNames.size(), 2);
    // A word is split at underscores, at the dot and where a capital follows a small letter, so
    // "BaseColor" becomes two tokens.
    QCOMPARE(entry.fileNames.at(0).tokens, (QStringList{"rock", "base", "color", "png"}));
    QCOMPARE(entry.tags.size(), 1);
    QCOMPARE(entry.tags.at(0).text, QStringLiteral("stonewall"));
    // Flags and labels come from the summary, whatever the name says.
    QCOMPARE(entry.resolutions, QStringList{"2k"});
    QCOMPARE(entry.hasLod, false);
    QCOMPARE(entry.hasPacked, true);
    // Creator, type and description are filled for catalog entries only.
    QVERIFY(entry.creator.text.isEmpty() && entry.type.text.isEmpty() && entry.description.text.isEmpty());
}

void TestSearchIndex::catalogEntryFields()
{
    OnlineCatalogAsset asset = catalogAsset(77, QStringLiteral("Forest Ground"), {"moss", "Dirt"}, "pbr-material",
                                            QStringLiteral("Leaves and dirt."));
    const auto index =
        SearchCoordinator::buildIndex({localAsset(1, QStringLiteral("x")), localAsset(2, QStringLiteral("y"))}, {},
                                      {asset, catalogAsset(78, QStringLiteral("Sky"))});
    QCOMPARE(index->localCount, 2);
    // The two library assets hold positions 0 and 1, so the catalog starts at 2.
    QCOMPARE(index->onlineEntries, (QList<int>{2, 3}));
    const auto entry = index->entry(2);
    QCOMPARE(entry.kind, EntryKind::Online);
    QCOMPARE(entry.local.id, 0);
    QVERIFY(entry.local.name.isEmpty());
    QCOMPARE(entry.online.catalogAssetId, 77);
    QCOMPARE(entry.foldedName, QStringLiteral("forest ground"));
    QCOMPARE(entry.creator.tokens, (QStringList{"poly", "haven", "polyhaven"}));
    // The joined text keeps repeats: "poly", "haven" and "polyhaven" in a row.
    QCOMPARE(entry.creator.text, QStringLiteral("polyhavenpolyhaven"));
    QCOMPARE(entry.type.tokens, (QStringList{"material", "pbr", "material"}));
    // Case, spaces and the full stop are all gone from the joined text.
    QCOMPARE(entry.description.text, QStringLiteral("leavesanddirt"));
    QCOMPARE(entry.tags.size(), 2);
    QCOMPARE(entry.tags.at(1).text, QStringLiteral("dirt"));
    QVERIFY(entry.fileNames.isEmpty());
}

void TestSearchIndex::catalogResolutions()
{
    const auto index = SearchCoordinator::buildIndex(
        {}, {}, {catalogAsset(1, QStringLiteral("Rock 4k"), {"2k", "4k"}), catalogAsset(2, QStringLiteral("Rock 4K 32k 16K"))});
    // The name is read before the tags, and the "4k" that occurs in both is listed once.
    QCOMPARE(index->entry(0).resolutions, (QStringList{"4k", "2k"}));
    // Case does not matter, and 32k is not among the labels that are recognized.
    QCOMPARE(index->entry(1).resolutions, (QStringList{"4k", "16k"}));
}

void TestSearchIndex::catalogFlags_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("hasLod");
    QTest::addColumn<bool>("hasPacked");
    QTest::newRow("plain") << "Rock" << QStringList{"stone"} << "A grey rock." << false << false;
    // One word in the description is enough, even if name and tags say nothing.
    QTest::newRow("normal in description") << "Rock" << QStringList{} << "Normal map included" << false << true;
    QTest::newRow("lod tag") << "Tree" << QStringList{"lod"} << "" << true << false;
    // Flags are found inside words too: "melody" contains "lod", and "warm" in the next row
    // contains "arm".
    QTest::newRow("melody") << "Melody Hall" << QStringList{} << "" << true << false;
    QTest::newRow("warm") << "Studio" << QStringList{"warm"} << "" << false << true;
    // Name and description are searched as one run of letters, so "pac" and "ked" together read as
    // "packed".
    QTest::newRow("packed across words") << "Pac" << QStringList{} << "Ked" << false << true;
    QTest::newRow("ORM upper case") << "Crate ORM" << QStringList{} << "" << false << true;
}

void TestSearchIndex::catalogFlags()
{
    QFETCH(QString, name);
    QFETCH(QStringList, tags);
    QFETCH(QString, description);
    OnlineCatalogAsset asset = catalogAsset(1, name, tags, QStringLiteral("pbr-material"), description);
    const auto index = SearchCoordinator::buildIndex({}, {}, {asset});
    // QTEST compares with the data column of the given name, which is why the two flags are not
    // fetched above.
    QTEST(index->entry(0).hasLod, "hasLod");
    QTEST(index->entry(0).hasPacked, "hasPacked");
}

void TestSearchIndex::catalogKeysSkipTypeAndDescription()
{
    const auto index = SearchCoordinator::buildIndex(
        {}, {}, {catalogAsset(1, QStringLiteral("Sky"), {"cloud"}, QStringLiteral("hdri"), QStringLiteral("Evening"))});
    QCOMPARE(index->prefixIndex.value(QStringLiteral("sk")), QList<int>{0});
    QCOMPARE(index->prefixIndex.value(QStringLiteral("clo")), QList<int>{0});
    QCOMPARE(index->prefixIndex.value(QStringLiteral("havenpo")), QList<int>{}); // only text prefixes and tokens
    // One character longer than the token "polyhaven", so only the creator's joined text can
    // supply this key.
    QCOMPARE(index->prefixIndex.value(QStringLiteral("polyhavenp")), QList<int>{0});
    QCOMPARE(index->prefixIndex.value(QStringLiteral("hav")), QList<int>{0});
    // "hd" would come from the type and "eve" below from the description. Neither field adds keys,
    // so a lookup by prefix cannot find an asset through them.
    QVERIFY(!index->prefixIndex.contains(QStringLiteral("hd")));
    QVERIFY(!index->prefixIndex.contains(QStringLiteral("eve")));
}

void TestSearchIndex::sameIndexOnAnyThreadCount()
{
    // Enough entries for several runs of a few thousand: words repeat across
    // runs, and some first appear in a later run.
    const QStringList words{"oak", "Pine", "rusty", "metal", "floor_tile", "BrickWall", "moss", "x", "grass"};
    QList<AssetSummary> assets;
    QHash<qint64, QStringList> tags;
    for (int i = 0; i < 14000; ++i) {
        // These words first occur at entry 9001, far behind the start, so a build in several runs
        // meets them only in a later one.
        const QString late = i > 9000 ? QStringLiteral(" late%1").arg(i % 7) : QString();
        // The second index moves on after every nine entries, so 81 entries in a row cover each
        // pair of the nine words.
        const QString name = words.at(i % words.size()) + u' ' + words.at((i / 9) % words.size())
            + QStringLiteral(" %1").arg(i % 97) + late;
        AssetSummary asset = localAsset(i + 1, name, {name + QStringLiteral("_normal.png")});
        asset.hasMesh = i % 3 == 0;
        asset.hasLod = i % 5 == 0;
        assets.append(asset);
        // Every fourth asset gets no tags, so the builder also has to cope with ids missing from
        // the hash.
        if (i % 4 != 0)
            tags.insert(asset.id, {words.at((i / 4) % words.size()), QStringLiteral("tag %1").arg(i % 11)});
    }
    const QList<OnlineCatalogAsset> catalog{catalogAsset(5, QStringLiteral("Oak Floor 4k"), {"wood", "2k"}),
                                            catalogAsset(6, QStringLiteral("Night sky"), {"late3"}, "hdri")};

    // The build on one thread is the reference for all the others.
    const auto one = SearchIndexBuilder::build(assets, tags, catalog, 1);
    for (const int threads : {2, 3, 8}) {
        const auto many = SearchIndexBuilder::build(assets, tags, catalog, threads);
        // The order of the words matters as well, because the postings further down are looked up
        // by a word's place in this list.
        QCOMPARE(many->vocabulary, one->vocabulary);
        QCOMPARE(many->tokenIds, one->tokenIds);
        QCOMPARE(many->fieldTokenCounts, one->fieldTokenCounts);
        QCOMPARE(many->nameRanks, one->nameRanks);
        QVERIFY(many->flags == one->flags);
        QVERIFY(many->catalogResolutionBits == one->catalogResolutionBits);
        QCOMPARE(many->entryCount(), one->entryCount());
        for (int p = 0; p < one->entryCount(); ++p) {
            QCOMPARE(many->entryTokens.at(p).firstToken, one->entryTokens.at(p).firstToken);
            QCOMPARE(many->entryTokens.at(p).firstField, one->entryTokens.at(p).firstField);
        }
        for (qsizetype v = 0; v < one->vocabulary.size(); ++v) {
            const auto a = one->tokenPostings(v);
            const auto b = many->tokenPostings(v);
            // With both end iterators std::equal also compares the lengths, so a shorter list
            // fails instead of being read past its end. The word is printed to show which one
            // differs.
            QVERIFY2(std::equal(a.begin(), a.end(), b.begin(), b.end()), qPrintable(one->vocabulary.at(v)));
            const auto fa = one->tokenPostingFields(v);
            const auto fb = many->tokenPostingFields(v);
            QVERIFY2(std::equal(fa.begin(), fa.end(), fb.begin(), fb.end()), qPrintable(one->vocabulary.at(v)));
        }
        // Once the key sets are known to be equal, looping over the keys of one index covers those
        // of the other too.
        QCOMPARE(sortedKeys(*many), sortedKeys(*one));
        for (const QString &key : one->prefixIndex.keys())
            QCOMPARE(many->prefixIndex.value(key), one->prefixIndex.value(key));
    }
    // A word first seen in a late run keeps its place in the vocabulary.
    QVERIFY(one->vocabulary.indexOf(QStringLiteral("late0")) > one->vocabulary.indexOf(QStringLiteral("96")));
    // The last entry is the catalog asset tagged "late3", at position 14001. It must close the
    // list, behind all library entries from the later runs.
    QCOMPARE(one->prefixIndex.value(QStringLiteral("late3")).constLast(), one->entryCount() - 1);
}

void TestSearchIndex::libraryListShared()
{
    // The index keeps the grid's list itself, not a second array of it.
    const QList<AssetSummary> assets{localAsset(3, QStringLiteral("Oak")), localAsset(9, QStringLiteral("Pine"))};
    const QList<OnlineCatalogAsset> catalog{catalogAsset(40, QStringLiteral("Sky"))};
    const auto index = SearchCoordinator::buildIndex(assets, {}, catalog);
    // Both lists point to the same array, so indexing a large library does not copy its rows.
    QVERIFY(index->assets.isSharedWith(assets));
    // Takes a position, not an id: position 1 is the asset with id 9. onlineAsset below counts
    // from the same start, so 2 is the first catalog asset.
    QCOMPARE(index->localAsset(1).id, 9);
    QCOMPARE(index->localAsset(1).name.constData(), assets.at(1).name.constData()); // strings still shared
    QCOMPARE(index->onlineAsset(2).catalogAssetId, 40);
}

// This defines main, and the test functions below it still run because the class already declares
// them.
QTEST_GUILESS_MAIN(TestSearchIndex)
using Tags = QHash<qint64, QStringList>;

void TestSearchIndex::unchangedSourcesKeepTheIndex_data()
{
    QTest::addColumn<QList<AssetSummary>>("assets");
    QTest::addColumn<Tags>("tags");
    QTest::addColumn<QList<OnlineCatalogAsset>>("catalog");
    QTest::addColumn<bool>("kept");

    // These sources equal those of the previous index in the test below; each row that must not
    // keep the index changes one thing about them.
    const QList<AssetSummary> assets{localAsset(1, QStringLiteral("Oak Bark"), {"oak_bark.png"}),
                                     localAsset(2, QStringLiteral("Pine"))};
    const Tags tags{{1, {QStringLiteral("ab"), QStringLiteral("c")}}};
    const QList<OnlineCatalogAsset> catalog{catalogAsset(50, QStringLiteral("Oak Leaves"))};
    QTest::newRow("equal sources") << assets << tags << catalog << true;
    // Tags of an id that is not in the library never reach the index, so they do not count as a
    // change.
    QTest::newRow("tags of an asset not listed") << assets << Tags{{1, tags.value(1)}, {9, {"x"}}} << catalog << true;
    QList<AssetSummary> favourite = assets;
    // The flag is no search text, but the index hands out the asset rows themselves, so keeping it
    // would keep the old flag.
    favourite[1].favorite = true;
    QTest::newRow("a changed row") << favourite << tags << catalog << false;
    // Postings hold positions, so the same assets in another order need another index.
    QList<AssetSummary> reordered{assets.at(1), assets.at(0)};
    QTest::newRow("another order") << reordered << tags << catalog << false;
    QTest::newRow("a row less") << assets.mid(0, 1) << tags << catalog << false;
    // "a" and "bc" join to the same letters as "ab" and "c", so the comparison has to respect
    // where each tag ends.
    QTest::newRow("tags split otherwise") << assets << Tags{{1, {QStringLiteral("a"), QStringLiteral("bc")}}}
                                          << catalog << false;
    // The same tags under id 2 instead of id 1: the comparison must look at the owner too.
    QTest::newRow("tags of another asset") << assets << Tags{{2, tags.value(1)}} << catalog << false;
    QTest::newRow("no tags") << assets << Tags() << catalog << false;
    QList<OnlineCatalogAsset> renamed = catalog;
    renamed[0].assetName = QStringLiteral("Oak Leaf");
    QTest::newRow("a changed catalog asset") << assets << tags << renamed << false;
    QTest::newRow("no catalog") << assets << tags << QList<OnlineCatalogAsset>() << false;
}

// A reload whose sources equal those of the index in use keeps that index
// (a new build would give the same); any difference builds a new one.
void TestSearchIndex::unchangedSourcesKeepTheIndex()
{
    QFETCH(QList<AssetSummary>, assets);
    QFETCH(Tags, tags);
    QFETCH(QList<OnlineCatalogAsset>, catalog);
    QFETCH(bool, kept);

    // Built anew rather than taken from the data rows, so equality has to be found by content and
    // not by a shared array.
    const QList<AssetSummary> builtAssets{localAsset(1, QStringLiteral("Oak Bark"), {"oak_bark.png"}),
                                          localAsset(2, QStringLiteral("Pine"))};
    const auto previous = SearchCoordinator::buildIndex(builtAssets, {{1, {QStringLiteral("ab"), QStringLiteral("c")}}},
                                                        {catalogAsset(50, QStringLiteral("Oak Leaves"))});
    const auto index = SearchCoordinator::buildIndex(assets, tags, catalog, previous);
    // Compares pointers: the very same index object must come back, not just an equal one.
    QCOMPARE(index == previous, kept);
    if (!kept) {
        // A rebuild that was given a previous index must match one made without it, so nothing of
        // the old index may leak in.
        const auto fresh = SearchCoordinator::buildIndex(assets, tags, catalog);
        QCOMPARE(index->entryCount(), fresh->entryCount());
        QCOMPARE(index->vocabulary, fresh->vocabulary);
        QCOMPARE(index->tokenIds, fresh->tokenIds);
    }
    // Without a previous index even equal sources give a new object. The old one is still alive
    // here, so the two addresses cannot coincide by chance.
    QVERIFY(SearchCoordinator::buildIndex(assets, tags, catalog, nullptr) != previous);
}

#include "tst_searchindex.moc"
