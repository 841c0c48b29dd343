/*
 * Checks the scoring rules of SearchCoordinator against values worked out by hand, where a lower
 * score is a better match. The tests build up from a single field to a whole entry, then to
 * complete queries, type names and filters, and finally to a ranked pass over several assets.
 * Small helpers turn one asset into an index entry through buildIndex, so the tests see fields
 * split into tokens as a search does. Full scoring accepts misspellings and reads descriptions;
 * fast scoring does neither, and the two sets of rows show where they part.
 */
#include <QTest>

#include "SearchTestData.h"
#include "library/AssetAnalyzer.h"
#include "search/SearchCoordinator.h"

using Index = SearchCoordinator::SearchIndex;
using Entry = SearchCoordinator::SearchIndex::Entry;

namespace {

constexpr int NoMatch = SearchCoordinator::NoMatch;

// Builds a field without an index. The text is the tokens joined with nothing between them, so
// Rusty Metal Plate becomes rustymetalplate and a term can match across a word boundary.
Index::Field field(const QString &text)
{
    Index::Field f;
    f.tokens = AssetAnalyzer::tokens(text);
    f.text = f.tokens.join(QString());
    return f;
}

// One-entry index over a library asset with tags, or over a catalog asset.
Entry localEntry(const AssetSummary &asset, const QStringList &tags = {})
{
    return SearchCoordinator::buildIndex({asset}, {{asset.id, tags}}, {})->entry(0);
}

Entry onlineEntry(const OnlineCatalogAsset &asset)
{
    // With no library assets in the index, the catalog asset takes position 0.
    return SearchCoordinator::buildIndex({}, {}, {asset})->entry(0);
}

// Takes a query as a user would type it. The text must be parsed and then prepared, because the
// scoring functions compare folded terms with folded tokens.
int fullScore(const Entry &entry, const QString &text)
{
    return SearchCoordinator::queryScore(entry, SearchCoordinator::prepareQuery(parseSearchQuery(text)));
}

} // namespace

class TestSearchScoring : public QObject
{
    Q_OBJECT

private slots:
    void prepare();
    void fieldTermScore_data();
    void fieldTermScore();
    void fieldPhraseScore();
    void entryOffsets_data();
    void entryOffsets();
    void fastTermScore_data();
    void fastTermScore();
    void fastPhrase();
    void queryScore_data();
    void queryScore();
    void typeNames_data();
    void typeNames();
    void filters_data();
    void filters();
    void folderWords_data();
    void folderWords();
};

void TestSearchScoring::prepare()
{
    const SearchQuery prepared =
        SearchCoordinator::prepareQuery(parseSearchQuery("Rusty-Metal -Old_Wood \"rusty metal\" -\"x y\" ?! type:mesh"));
    // Separators inside a word are removed without splitting it, so Rusty-Metal stays one term. A
    // word made only of punctuation is kept as an empty term, which makes the query match nothing
    // instead of being ignored.
    QCOMPARE(prepared.includeTerms, (QStringList{"rustymetal", ""}));
    QCOMPARE(prepared.excludeTerms, QStringList{"oldwood"});
    QCOMPARE(prepared.includePhrases, QStringList{"rustymetal"});
    // Phrases lose their spaces as well, to match the joined text of a field.
    QCOMPARE(prepared.excludePhrases, QStringList{"xy"});
    QCOMPARE(prepared.filters.size(), 1);
}

// Scale within one field: 0 for the whole text, 1 for a whole token, 2 for a token prefix, 3 for a
// substring of the joined text, and 4 plus the number of edits for a misspelling. One edit
// therefore gives 5 and two give 6.
void TestSearchScoring::fieldTermScore_data()
{
    QTest::addColumn<QString>("fieldText");
    QTest::addColumn<QString>("term");
    QTest::addColumn<int>("expected");
    QTest::newRow("equal text") << "Rusty Metal Plate" << "rustymetalplate" << 0;
    QTest::newRow("equal token") << "Rusty Metal Plate" << "plate" << 1;
    QTest::newRow("token prefix") << "Rusty Metal Plate" << "pla" << 2;
    QTest::newRow("substring across tokens") << "Rusty Metal Plate" << "ymet" << 3;
    // Terms of three to five letters are allowed one edit in these rows, and a term of six letters
    // two.
    QTest::newRow("misspelt rock vs rack") << "rack" << "rock" << 5;
    QTest::newRow("five letters allow one edit") << "stone" << "stane" << 5;
    // Swapping two neighbouring letters counts as two edits, which is more than a five-letter term
    // is allowed.
    QTest::newRow("five letters, two edits") << "stone" << "stoen" << NoMatch;
    // The allowance goes by the term, which has six letters, and not by the eight-letter token.
    // Two letters are missing, so the score is 4 + 2 = 6.
    QTest::newRow("six letters allow two edits") << "concrete" << "cncrte" << 6;
    // The term is a prefix of the token, so it scores 2 however much the lengths differ.
    QTest::newRow("length difference over allowance") << "concretes" << "conc" << 2;
    // The lengths differ by two, while a four-letter term is allowed a single edit.
    QTest::newRow("too long for the allowance") << "ab" << "abcd" << NoMatch;
    QTest::newRow("one edit on a short term") << "oak" << "oax" << 5;
    QTest::newRow("empty field") << "" << "oak" << NoMatch;
    // An empty string is a prefix of any token, so it has to be turned away explicitly.
    QTest::newRow("empty term") << "oak" << "" << NoMatch;
    // The first token alone would give 2 as a prefix match. The search must go on past it to find
    // the equal token, which gives 1.
    QTest::newRow("equal token beats a prefix of an earlier token") << "planks plank" << "plank" << 1;
}

void TestSearchScoring::fieldTermScore()
{
    QFETCH(QString, fieldText);
    QFETCH(QString, term);
    // The first argument is false for a term and true for a phrase.
    QTEST(SearchCoordinator::fieldScore(false, term, field(fieldText)), "expected");
}

void TestSearchScoring::fieldPhraseScore()
{
    const Index::Field f = field(QStringLiteral("Rusty Metal Plate"));
    // A phrase found anywhere in the field scores 0, although it is only part of the text; the
    // same letters searched as a term would give 3.
    QCOMPARE(SearchCoordinator::fieldScore(true, QStringLiteral("rustymetal"), f), 0);
    QCOMPARE(SearchCoordinator::fieldScore(true, QStringLiteral("metalrusty"), f), NoMatch);
    QCOMPARE(SearchCoordinator::fieldScore(true, QString(), f), NoMatch);
    // Phrases are plain substrings: no misspellings.
    QCOMPARE(SearchCoordinator::fieldScore(true, QStringLiteral("rastymetal"), f), NoMatch);
}

// An entry's score is the field score plus an offset for the kind of field: 0 for the name, 3 for
// the creator, 4 for a file name, 5 for a tag, 6 for the type and 7 for the description. The best
// field decides.
void TestSearchScoring::entryOffsets_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("term");
    QTest::addColumn<int>("expected");
    // Library: name "Oak Bark", file "oak_bark_normal_4k.png", tags "firewood", "Tree".
    QTest::newRow("local name") << false << "oakbark" << 0;
    // A whole token gives 1, and the file name adds 4.
    QTest::newRow("local file name token") << false << "normal" << 5;
    QTest::newRow("local file name text") << false << "oakbarknormal4kpng" << 4;
    // The tag has a single token, so the term equals its whole text and scores 0 + 5 rather than 1
    // + 5.
    QTest::newRow("local tag token equal") << false << "tree" << 5;
    // A substring gives 3 and the tag adds 5, so 8.
    QTest::newRow("local tag substring") << false << "rewo" << 8;
    // One edit gives 5 and the tag adds 5, so 10.
    QTest::newRow("local misspelt tag") << false << "trae" << 10;
    QTest::newRow("local nothing") << false << "granite" << NoMatch;
    // Catalog: name "Forest Ground", tags "moss", creator Poly Haven, type Material / pbr-material,
    // description "Leaves and dirt".
    QTest::newRow("online creator") << true << "polyhavenpolyhaven" << 3;
    // The creator's joined text repeats its words, so a single word can match only as a token: 1 +
    // 3 = 4.
    QTest::newRow("online creator token") << true << "haven" << 4;
    QTest::newRow("online tag") << true << "moss" << 5;
    QTest::newRow("online type token") << true << "pbr" << 7;
    // The letters run from leaves into and, so the description is searched as joined text too: 3 +
    // 7 = 10.
    QTest::newRow("online description substring") << true << "eavesan" << 10;
    QTest::newRow("online description token") << true << "dirt" << 8;
}

void TestSearchScoring::entryOffsets()
{
    QFETCH(bool, online);
    QFETCH(QString, term);
    const Entry entry = online
        ? onlineEntry(catalogAsset(1, QStringLiteral("Forest Ground"), {"moss"}, QStringLiteral("pbr-material"),
                                   QStringLiteral("Leaves and dirt")))
        : localEntry(localAsset(1, QStringLiteral("Oak Bark"), {"oak_bark_normal_4k.png"}), {"firewood", "Tree"});
    QTEST(SearchCoordinator::entryScore(false, term, entry), "expected");
}

// The offsets are those of entryOffsets, but fewer kinds of match count. Substrings are tried in
// the name only, while the other fields need their whole text, a whole token or a token prefix.
void TestSearchScoring::fastTermScore_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("term");
    QTest::addColumn<int>("expected");
    QTest::newRow("name text") << false << "oakbark" << 0;
    QTest::newRow("name token") << false << "bark" << 1;
    QTest::newRow("name prefix") << false << "bar" << 2;
    QTest::newRow("name substring") << false << "kba" << 3;
    QTest::newRow("file name text") << false << "oakbarknormal4kpng" << 4;
    QTest::newRow("file name token") << false << "normal" << 5;
    QTest::newRow("file name prefix") << false << "norm" << 6;
    // The tag is fire wood here, so wood is one of two tokens and scores 1 + 5, while the joined
    // firewood in the next row is the whole text and scores 0 + 5.
    QTest::newRow("tag token") << false << "wood" << 6;
    QTest::newRow("tag text") << false << "firewood" << 5;
    QTest::newRow("one-token tag text") << false << "tree" << 5;
    QTest::newRow("tag prefix") << false << "fir" << 7;
    // The same letters score 8 in the full scoring, as a substring of a tag.
    QTest::newRow("tag substring is no match") << false << "rewo" << NoMatch;
    QTest::newRow("misspelling is no match") << false << "trae" << NoMatch;
    QTest::newRow("empty term") << false << "" << NoMatch;
    QTest::newRow("creator text") << true << "polyhavenpolyhaven" << 3;
    QTest::newRow("creator token") << true << "poly" << 4;
    QTest::newRow("creator prefix") << true << "pol" << 5;
    QTest::newRow("type token") << true << "pbr" << 7;
    // The type's tokens include material, so the prefix gives 2 + 6 = 8.
    QTest::newRow("type prefix") << true << "mat" << 8;
    QTest::newRow("description is not consulted") << true << "dirt" << NoMatch;
    // The catalog entry is named Rack. Full scoring would accept this as one edit; fast scoring
    // has no misspellings.
    QTest::newRow("misspelt rock vs rack") << true << "rock" << NoMatch;
}

void TestSearchScoring::fastTermScore()
{
    QFETCH(bool, online);
    QFETCH(QString, term);
    const Entry entry = online
        ? onlineEntry(catalogAsset(1, QStringLiteral("Rack"), {"moss"}, QStringLiteral("pbr-material"),
                                   QStringLiteral("Leaves and dirt")))
        : localEntry(localAsset(1, QStringLiteral("Oak Bark"), {"oak_bark_normal_4k.png"}), {"fire wood", "Tree"});
    QTEST(SearchCoordinator::fastTermScore(entry, term), "expected");
}

void TestSearchScoring::fastPhrase()
{
    const Entry local = localEntry(localAsset(1, QStringLiteral("Oak Bark"), {"oak_bark_normal_4k.png"}), {"fire wood"});
    QVERIFY(SearchCoordinator::fastPhraseMatch(local, QStringLiteral("kbark")));
    // Unlike a fast term, a fast phrase may lie anywhere in the joined text of a file name; it
    // crosses a token boundary here.
    QVERIFY(SearchCoordinator::fastPhraseMatch(local, QStringLiteral("normal4k")));
    QVERIFY(SearchCoordinator::fastPhraseMatch(local, QStringLiteral("firewood")));
    // An empty phrase is contained in every text, yet it must not count as a match.
    QVERIFY(!SearchCoordinator::fastPhraseMatch(local, QString()));
    const Entry online = onlineEntry(catalogAsset(1, QStringLiteral("Rack"), {}, QStringLiteral("pbr-material"),
                                                  QStringLiteral("Leaves and dirt")));
    // Creator and type are searched as joined text too, so a phrase may begin in one token and end
    // in the next.
    QVERIFY(SearchCoordinator::fastPhraseMatch(online, QStringLiteral("havenpoly")));
    QVERIFY(SearchCoordinator::fastPhraseMatch(online, QStringLiteral("pbrmat")));
    // The word is in the description, which fast phrases leave out just as fast terms do.
    QVERIFY(!SearchCoordinator::fastPhraseMatch(online, QStringLiteral("leaves")));
}

void TestSearchScoring::queryScore_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("expected");
    // Library asset "Metal Rack", file "metal_rack_4k.png", tag "shelf"; resolutions 4k; no LOD.
    QTest::newRow("terms add up") << "metal rack" << 2;
    // One whole token and one misspelt token add up: 1 + 5 = 6.
    QTest::newRow("misspelling adds") << "metal rock" << 6;
    // Exclusions use the full scoring as well, so a word one edit away from rack removes the
    // entry.
    QTest::newRow("misspelt exclusion rejects") << "metal -rock" << NoMatch;
    QTest::newRow("exclusion elsewhere") << "metal -wood" << 1;
    QTest::newRow("phrase in name") << "\"metal rack\"" << 0;
    // In the full scoring a phrase adds its score to the sum, here 0 for the match and 5 for the
    // tag. The fast scoring uses phrases only to accept or reject.
    QTest::newRow("phrase in tag adds its offset") << "\"shelf\"" << 5;
    QTest::newRow("phrase missing") << "\"rack metal\"" << NoMatch;
    QTest::newRow("excluded phrase") << "metal -\"rack\"" << NoMatch;
    // The term becomes empty, and an empty term never matches. As an included term it therefore
    // rejects the entry, and as an excluded one in the next row it has no effect.
    QTest::newRow("punctuation-only term rejects") << "metal ?!" << NoMatch;
    QTest::newRow("punctuation-only exclusion rejects nothing") << "metal -?!" << 1;
    QTest::newRow("empty phrase rejects") << "metal \"!!\"" << NoMatch;
    QTest::newRow("only filters score zero") << "res:4k lod:false" << 0;
    QTest::newRow("failing filter") << "metal res:8k" << NoMatch;
    QTest::newRow("invalid filter rejects") << "metal res:32k" << NoMatch;
    // Negation does not turn an invalid filter into one that passes; both forms reject.
    QTest::newRow("negated invalid filter rejects") << "metal -res:32k" << NoMatch;
    // With nothing to satisfy, the entry matches with a score of 0, which differs from NoMatch.
    QTest::newRow("empty query") << "" << 0;
}

void TestSearchScoring::queryScore()
{
    QFETCH(QString, query);
    AssetSummary asset = localAsset(1, QStringLiteral("Metal Rack"), {"metal_rack_4k.png"});
    asset.resolutions = {QStringLiteral("4k")};
    QTEST(fullScore(localEntry(asset, {"shelf"}), query), "expected");
}

void TestSearchScoring::typeNames_data()
{
    QTest::addColumn<QString>("slug");
    QTest::addColumn<QString>("expected");
    QTest::newRow("hdri") << "hdri" << "hdri";
    QTest::newRow("3d-model") << "3d-model" << "mesh";
    QTest::newRow("pbr-material") << "pbr-material" << "material";
    QTest::newRow("sbsar") << "sbsar" << "material";
    // A slug without a mapping of its own is used as the type name, in lower case.
    QTest::newRow("other, folded") << "Brush" << "brush";
}

void TestSearchScoring::typeNames()
{
    QFETCH(QString, slug);
    QTEST(SearchCoordinator::entryTypeName(onlineEntry(catalogAsset(1, QStringLiteral("x"), {}, slug))), "expected");

    // The flags are added one after another and never cleared, so each step shows which type wins
    // when several apply: mesh before material, material before hdri, and asset when none is set.
    AssetSummary asset = localAsset(1, QStringLiteral("x"));
    QCOMPARE(SearchCoordinator::entryTypeName(localEntry(asset)), QStringLiteral("asset"));
    asset.hasHdri = true;
    QCOMPARE(SearchCoordinator::entryTypeName(localEntry(asset)), QStringLiteral("hdri"));
    asset.textures = 2;
    QCOMPARE(SearchCoordinator::entryTypeName(localEntry(asset)), QStringLiteral("material"));
    asset.hasMesh = true;
    QCOMPARE(SearchCoordinator::entryTypeName(localEntry(asset)), QStringLiteral("mesh"));
}

void TestSearchScoring::filters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("asset");
    QTest::addColumn<bool>("expected");
    // Assets: "plain" (nothing set), "lod" (hasLod, 2k and 8k), "textures" (textures 3, no material flag),
    // "meshTextures" (mesh and textures), "sbsar" and "brush" (catalog).
    QTest::newRow("lod:false on plain") << "lod:false" << "plain" << true;
    QTest::newRow("lod:false on lod") << "lod:false" << "lod" << false;
    // Must agree with lod:false above, and the next row shows the same for an asset that has the
    // flag.
    QTest::newRow("-lod:true on plain") << "-lod:true" << "plain" << true;
    QTest::newRow("-lod:true on lod") << "-lod:true" << "lod" << false;
    QTest::newRow("res exactly, present") << "res:8k" << "lod" << true;
    // The asset has 2k and 8k. A rule that took the filter as a minimum would accept it because of
    // 8k.
    QTest::newRow("res exactly, not at least") << "res:4k" << "lod" << false;
    QTest::newRow("-res:4k") << "-res:4k" << "lod" << true;
    // An asset without labels satisfies no resolution.
    QTest::newRow("res without labels") << "res:1k" << "plain" << false;
    QTest::newRow("packed:false") << "packed:false" << "plain" << true;
    QTest::newRow("type:material by textures") << "type:material" << "textures" << true;
    // Textures alone make a material, but a mesh takes precedence.
    QTest::newRow("type:material but mesh") << "type:material" << "meshTextures" << false;
    QTest::newRow("type:mesh") << "type:mesh" << "meshTextures" << true;
    QTest::newRow("sbsar is material") << "type:material" << "sbsar" << true;
    QTest::newRow("brush passes no type") << "type:material" << "brush" << false;
    QTest::newRow("brush fails type:mesh") << "type:mesh" << "brush" << false;
    QTest::newRow("invalid") << "res:32k" << "plain" << false;
    // An invalid filter is not a false condition that a minus sign could reverse.
    QTest::newRow("negated invalid") << "-res:32k" << "plain" << false;
}

void TestSearchScoring::filters()
{
    QFETCH(QString, filter);
    QFETCH(QString, asset);
    AssetSummary summary = localAsset(1, asset);
    // The name plain matches none of these branches and leaves the summary as localAsset made it.
    if (asset == u"lod") {
        summary.hasLod = true;
        summary.resolutions = {QStringLiteral("2k"), QStringLiteral("8k")};
    } else if (asset == u"textures") {
        summary.textures = 3;
    } else if (asset == u"meshTextures") {
        summary.textures = 3;
        summary.hasMesh = true;
    }
    // For the two catalog cases the name serves as the slug too, and the type follows from the
    // slug.
    const Entry entry = asset == u"sbsar" || asset == u"brush"
        ? onlineEntry(catalogAsset(1, asset, {}, asset))
        : localEntry(summary);
    const SearchQuery query = parseSearchQuery(filter);
    // Invalid filters are kept by the parser and counted here as well. The check also protects the
    // call to first below, which needs a list that is not empty.
    QCOMPARE(query.filters.size(), 1);
    QTEST(SearchCoordinator::matchesFilter(entry, query.filters.first()), "expected");
}

void TestSearchScoring::folderWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    // Below the library folder's own name only: name, tag and file name
    // matches rank first.
    QTest::newRow("folder word after name and tag") << "wood"
                                                    << QStringList{"Wood Floor", "Tagged Board", "Oak Planks"};
    QTest::newRow("prefix of a folder word") << "textur" << QStringList{"Oak Planks"};
    // Both surfaces match by name, and the folder Mossy_Rock removes the rough one.
    QTest::newRow("folder word excluded") << "surface -rock" << QStringList{"Smooth Surface"};
    QTest::newRow("folder word included") << "surface rock" << QStringList{"Rough Surface"};
    // The underscore separates two tokens, whose joined text contains the prepared phrase
    // mossyrock.
    QTest::newRow("folder phrase") << "\"mossy rock\"" << QStringList{"Rough Surface"};
    // The asset lies in /lib/Imports/Stone. As /lib/Imports is a library folder itself, stone is
    // the only word left.
    QTest::newRow("innermost library folder") << "stone" << QStringList{"Granite"};
    QTest::newRow("a nested library folder's own name") << "imports" << QStringList{};
    QTest::newRow("the library folder's own name") << "lib" << QStringList{};
    QTest::newRow("a folder outside the library folders") << "user" << QStringList{};
}

void TestSearchScoring::folderWords()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    const auto asset = [](qint64 id, const QString &name, const QString &folder) {
        AssetSummary summary = localAsset(id, name);
        summary.folder = folder;
        return summary;
    };
    const QList<AssetSummary> assets{
        asset(1, "Oak Planks", "/lib/Textures/Wood"),      asset(2, "Wood Floor", "/lib"),
        asset(3, "Tagged Board", "/lib/Boards"),           asset(4, "Rough Surface", "/lib/Mossy_Rock"),
        asset(5, "Smooth Surface", "/lib/Tiles"),          asset(6, "Granite", "/lib/Imports/Stone"),
        asset(7, "Pine Boards", "/home/user/Wood"),
    };
    // One folder ends with a slash and one does not, and the second lies inside the first, so the
    // longer match has to win for the asset stored there.
    const auto index = SearchCoordinator::buildIndex(assets, {{3, {"wood"}}}, {},
                                                     {QStringLiteral("/lib/"), QStringLiteral("/lib/Imports")});
    int total = -1;
    // The limit is far above the seven assets, so no row is cut off and the total must equal the
    // number of names expected.
    const auto rows = SearchCoordinator::runFullPass(
        index, SearchCoordinator::prepareQuery(parseSearchQuery(text)), 100, QString(), false, &total);
    QStringList found;
    for (const UnifiedSearchResultSnapshot &row : rows)
        found.append(row.local.name);
    // The order counts too. For wood, the name match comes first with 1, the tag match next with
    // 5, and the folder match last.
    QCOMPARE(found, names);
    QCOMPARE(total, names.size());
    // The words are the folder's path below its library folder.
    QCOMPARE(index->entry(0).folder.tokens, (QStringList{"textures", "wood"}));
    // An asset stored directly in the library folder has no words below it.
    QVERIFY(index->entry(1).folder.tokens.isEmpty());
    QCOMPARE(index->entry(5).folder.tokens, QStringList{"stone"});
}

// This test has a main function of its own, so it is built as a separate program.
QTEST_GUILESS_MAIN(TestSearchScoring)
#include "tst_searchscoring.moc"
