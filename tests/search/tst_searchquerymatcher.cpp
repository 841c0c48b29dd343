/*
 * Runs SearchQueryMatcher and the two passes of SearchCoordinator beside slow, plain counterparts
 * and requires equal results. Indexes come from seeded random text or from a fixed word grid, and
 * query strings go through parseSearchQuery and prepareQuery before being scored. The entry-level
 * tests compare scores, candidates and lower bounds with queryScore and referenceFastScore; the
 * pass-level tests compare ranked rows and match counts with referencePass. Two smaller tests
 * check the token tables of a two-entry index and substrings that span tokens. Counters at the end
 * of the random tests guard against runs that compare next to nothing.
 */
#include <QRandomGenerator>
#include <algorithm>
#include <optional>
#include <QTest>

#include "SearchTestData.h"
#include "search/SearchCoordinator.h"
#include "search/SearchQueryMatcher.h"

// The matcher must give exactly the scores of the reference scoring
// functions; this compares both over random libraries and random queries
// built from a small alphabet, so that prefixes, substrings across tokens and
// misspellings are frequent.

namespace {

// Bounds are compared with scores by <= further down, so this value has to be no smaller than a
// bound for the checks on rejected entries to hold.
constexpr int NoMatch = SearchCoordinator::NoMatch;

// Source of the random text, driven by one seeded stream. The seed fixes the numbers drawn, so a
// failure can be repeated, but adding or removing a draw shifts the cases that come after it.
class Generator
{
public:
    explicit Generator(quint32 seed) : m_rng(seed) {}

    // Gives 0 to n - 1; n must be positive, so callers pass list sizes or string lengths known not
    // to be zero.
    int below(int n) { return int(m_rng.bounded(n)); }

    // Never returns an empty string, because each stem has at least one character. The edits below
    // that index into the word depend on that.
    QString word()
    {
        static const QStringList stems{"ab", "aba", "bab", "abba", "rock", "rack", "wall", "walls", "oak", "oaks",
                                       "wood", "firewood", "ba", "b", "a", "plate", "pla", "late", "metal", "meta",
                                       "4k", "2k", "lod", "arm", "normal", "café", "straße", "x1"};
        QString w = stems.at(below(int(stems.size())));
        // One word in four is two stems run together, such as firewood followed by wall, which
        // puts one stem inside a longer token.
        if (below(4) == 0)
            w += stems.at(below(int(stems.size())));
        // One word in six has a character replaced by a, b or c, giving near misses such as rock
        // turned into rack.
        if (below(6) == 0)
            w[below(int(w.size()))] = QChar(u'a' + below(3));
        if (below(5) == 0)
            w[0] = w[0].toUpper();
        return w;
    }

    // Joins zero to maxWords words, so the result may be empty. One of the separators is the empty
    // string, which fuses two neighbours, and no separator is written before the first word.
    QString text(int maxWords)
    {
        static const QStringList separators{" ", "_", "-", ".", ""};
        QString out;
        const int words = below(maxWords + 1);
        for (int i = 0; i < words; ++i) {
            if (i)
                out += separators.at(below(int(separators.size())));
            out += word();
        }
        return out;
    }

    // Builds one to three parts joined by spaces. Half of them are plain fragments; the rest are
    // spread evenly over excluded fragments, phrases, excluded phrases, filters and a run of 70
    // equal letters. Fragments and phrase texts may be empty or contain spaces, so a lone minus
    // sign, an empty pair of quotes and parts that fall into several words all occur.
    QString queryText()
    {
        QStringList parts;
        const int count = 1 + below(3);
        for (int i = 0; i < count; ++i) {
            const int kind = below(10);
            if (kind < 5)
                parts.append(fragment());
            else if (kind == 5)
                parts.append(u'-' + fragment());
            else if (kind == 6)
                parts.append(u'"' + text(3) + u'"');
            else if (kind == 7)
                parts.append(QStringLiteral("-\"") + text(2) + u'"');
            else if (kind == 8)
                parts.append(QStringList{"type:mesh", "res:4k", "-lod:true", "packed:false", "type:material"}.at(below(5)));
            else
                parts.append(QString(70, QChar(u'a' + below(2)))); // longer than the stepped patterns
        }
        return parts.join(u' ');
    }

private:
    // Returns up to two words, or half the time a random piece of them when they are longer than
    // two characters.
    QString fragment()
    {
        const QString w = text(2);
        if (w.size() > 2 && below(2) == 0) {
            // The start is at most size - 2 and the length at most size - from, so the cut stays
            // inside the text and is never empty. With size 4 and start 2, the length is 1 or 2.
            const int from = below(int(w.size()) - 1);
            return w.mid(from, 1 + below(int(w.size()) - from));
        }
        return w;
    }

    QRandomGenerator m_rng;
};

// Builds 60 library assets with ids from 1 and 30 catalog assets with ids from 100, so the two id
// ranges do not overlap.
SearchCoordinator::IndexPointer randomIndex(Generator &g)
{
    QList<AssetSummary> assets;
    QHash<qint64, QStringList> tags;
    for (int i = 0; i < 60; ++i) {
        QStringList files;
        // The count is drawn once, in the loop's initialiser, and gives zero to three files.
        // Drawing it in the condition would change both the distribution and the stream.
        for (int f = g.below(4); f > 0; --f)
            files.append(g.text(4) + QStringLiteral(".png"));
        AssetSummary asset = localAsset(i + 1, g.text(4), files);
        // Folder words below the library folder, with some assets in the
        // library folder itself or outside it (no words).
        const int place = g.below(6);
        asset.folder = place == 0 ? QStringLiteral("/lib")
            : place == 1          ? QStringLiteral("/elsewhere/") + g.text(2)
                                  : QStringLiteral("/lib/") + g.text(2) + u'/' + g.text(2);
        asset.hasMesh = g.below(3) == 0;
        asset.textures = g.below(3);
        asset.hasLod = g.below(2) == 0;
        asset.resolutions = g.below(2) ? QStringList{"4k"} : QStringList{};
        assets.append(asset);
        QStringList assetTags;
        for (int t = g.below(3); t > 0; --t)
            assetTags.append(g.text(2));
        tags.insert(asset.id, assetTags);
    }
    QList<OnlineCatalogAsset> catalog;
    for (int i = 0; i < 30; ++i) {
        // The two slugs map to the type names mesh and material, so type filters have something to
        // accept and to reject among the catalog entries too.
        OnlineCatalogAsset asset = catalogAsset(100 + i, g.text(4), {g.text(2), g.text(1)},
                                                g.below(2) ? QStringLiteral("3d-model") : QStringLiteral("sbsar"),
                                                g.text(6));
        asset.creatorName = g.text(2);
        catalog.append(asset);
    }
    // The library folder has a trailing slash here and none in negationIndex, so both spellings
    // are used.
    return SearchCoordinator::buildIndex(assets, tags, catalog, {QStringLiteral("/lib/")});
}

// Fast score of one entry worked out rule by rule. Each included term must match and adds its
// score, while phrases, exclusions and filters only accept or reject. For an entry named Oak Bark
// the query oak bark gives 1 + 1 = 2, and a query without included terms gives 0. Returning at the
// first miss keeps NoMatch out of the sum.
int referenceFastScore(const SearchCoordinator::SearchIndex::Entry &entry, const SearchQuery &query)
{
    int sum = 0;
    for (const QString &term : query.includeTerms) {
        const int x = SearchCoordinator::fastTermScore(entry, term);
        if (x == NoMatch)
            return NoMatch;
        sum += x;
    }
    for (const QString &phrase : query.includePhrases) {
        if (!SearchCoordinator::fastPhraseMatch(entry, phrase))
            return NoMatch;
    }
    // An empty excluded term gets NoMatch from fastTermScore, so it rejects nothing, whereas an
    // empty included term rejects the entry.
    for (const QString &term : query.excludeTerms) {
        if (SearchCoordinator::fastTermScore(entry, term) != NoMatch)
            return NoMatch;
    }
    for (const QString &phrase : query.excludePhrases) {
        if (SearchCoordinator::fastPhraseMatch(entry, phrase))
            return NoMatch;
    }
    for (const SearchFilter &filter : query.filters) {
        if (!SearchCoordinator::matchesFilter(entry, filter))
            return NoMatch;
    }
    return sum;
}

using RankedPair = SearchCoordinator::RankedPair;

// The passes as their rules read: score every candidate, sort them all, keep the head.
QList<UnifiedSearchResultSnapshot> referencePass(const SearchCoordinator::IndexPointer &index,
                                                 const SearchQuery &query, int limit, const QString &typeFilter,
                                                 bool localOnly, bool fastPass, int *count)
{
    // Library entries take the positions below localCount and catalog entries follow, so
    // restricting a pass to the library only needs a lower end.
    const int total = localOnly ? index->localCount : index->entryCount();
    QList<int> candidates;
    // Stays unset when no included term has a list in prefixIndex, which is what sends the fast
    // pass to a scan of all positions.
    std::optional<QList<int>> postings;
    if (fastPass) {
        // The shortest non-empty list wins, and on equal length the earlier term keeps its place.
        // With lists of 40 and 12 positions, the 12 are the candidates. This choice affects the
        // result and not just the speed: an entry missing from the chosen list is dropped even if
        // referenceFastScore would accept it, so runFastPass has to narrow in the same way.
        for (const QString &term : query.includeTerms) {
            const QList<int> found = index->prefixIndex.value(term);
            if (!found.isEmpty() && (!postings || found.size() < postings->size()))
                postings = found;
        }
    }
    if (postings) {
        // The lists cover the whole index, so catalog positions must be dropped here when only the
        // library is searched.
        for (const int p : *postings) {
            if (p < total)
                candidates.append(p);
        }
    } else {
        for (int p = 0; p < total; ++p)
            candidates.append(p);
    }
    std::vector<RankedPair> pairs;
    for (const int p : candidates) {
        const auto entry = index->entry(p);
        // The type is checked before scoring, so entries of another type do not enter the count
        // either.
        if (!typeFilter.isEmpty() && SearchCoordinator::entryTypeName(entry) != typeFilter)
            continue;
        const int score = fastPass ? referenceFastScore(entry, query) : SearchCoordinator::queryScore(entry, query);
        if (score != NoMatch)
            pairs.push_back({score, p});
    }
    *count = int(pairs.size());
    // The count above is taken before the cut to limit. Equal scores are common and std::sort does
    // not keep tied elements in order, so the row comparison relies on compareRanked to settle
    // ties.
    std::sort(pairs.begin(), pairs.end(), [&index](const RankedPair &a, const RankedPair &b) {
        return SearchCoordinator::compareRanked(a, b, *index);
    });
    QList<UnifiedSearchResultSnapshot> rows;
    for (size_t i = 0; i < pairs.size() && int(i) < limit; ++i) {
        UnifiedSearchResultSnapshot row;
        row.score = pairs[i].score;
        const auto entry = index->entry(pairs[i].position);
        row.resultType = entry.kind == SearchCoordinator::SearchIndex::EntryKind::Local ? QStringLiteral("local")
                                                                                        : QStringLiteral("online");
        row.local = entry.local;
        row.online = entry.online;
        rows.append(row);
    }
    return rows;
}

// Turns each row into its key and score, so that comparing two lists checks which results were
// found, their order and their scores at once.
QStringList describe(const QList<UnifiedSearchResultSnapshot> &rows)
{
    QStringList out;
    for (const auto &row : rows)
        out.append(SearchCoordinator::resultKey(row) + u'=' + QString::number(row.score));
    return out;
}

// A library large enough for the fast pass's head to fill and dismiss
// entries unscored: names from a few words (some sharing prefixes), tags,
// file names that repeat the name's words, and a token ("kit") in every entry.
SearchCoordinator::IndexPointer negationIndex()
{
    static const QStringList adjectives{"rusty", "rough", "round", "rocky", "old", "painted", ""};
    static const QStringList materials{"metal", "rock", "roof", "wood", "stone", "brick"};
    static const QStringList objects{"wall", "plate", "walls", "floor", "door", ""};
    static const QStringList tagWords{"wall", "rock", "ground", "urban", "kit", "metal"};
    QList<AssetSummary> assets;
    QHash<qint64, QStringList> tags;
    for (int i = 0; i < 240; ++i) {
        // The different divisors vary the words at different rates. For i = 6 the adjective is
        // empty, the material metal and the object walls, giving the name metal walls kit and the
        // stem metal_walls.
        QStringList words{adjectives.at(i % 7), materials.at((i / 7) % 6), objects.at((i / 3) % 5)};
        // Without this an empty adjective would leave a leading underscore in the file names and a
        // leading space in the asset name.
        words.removeAll(QString());
        const QString stem = words.join(u'_');
        // Added after the stem is taken, so the file names repeat the other words but not this
        // one.
        words.append(QStringLiteral("kit"));
        AssetSummary asset = localAsset(i + 1, words.join(u' '),
                                        {stem + QStringLiteral("_normal.png"), stem + QStringLiteral(".fbx")});
        asset.folder = QStringLiteral("/lib/") + materials.at((i / 11) % 6) + u'/' + objects.at(i % 5);
        // A third of the assets get a mesh, a third two textures and a third neither, so a type
        // filter splits the library.
        asset.hasMesh = i % 3 == 0;
        asset.textures = i % 3 == 1 ? 2 : 0;
        assets.append(asset);
        // Both tags can be the same word, as for i = 0, where each is wall.
        tags.insert(asset.id, {tagWords.at(i % 6), tagWords.at((i / 6) % 6)});
    }
    QList<OnlineCatalogAsset> catalog;
    for (int i = 0; i < 30; ++i) {
        // The shared description tells the passes apart: full scoring reads it and fast scoring
        // does not. Excluding walls therefore rejects all of these entries in the full pass, while
        // the fast pass cannot see the word there.
        catalog.append(catalogAsset(1000 + i,
                                    adjectives.at(i % 7) + u' ' + materials.at(i % 6) + QStringLiteral(" kit"),
                                    {tagWords.at(i % 6)}, i % 2 ? QStringLiteral("3d-model") : QStringLiteral("sbsar"),
                                    QStringLiteral("walls of rusty metal")));
    }
    return SearchCoordinator::buildIndex(assets, tags, catalog, {QStringLiteral("/lib")});
}

} // namespace

class TestSearchQueryMatcher : public QObject
{
    Q_OBJECT

private slots:
    void tokenTables();
    // Qt Test calls a slot once for each row added by the slot of the same name ending in _data,
    // and QFETCH reads that row's columns.
    void spanningSubstrings_data();
    void spanningSubstrings();
    void sameScoresAsReference();
    void passesSameAsReference();
    void negationsSameAsReference_data();
    void negationsSameAsReference();
};

void TestSearchQueryMatcher::tokenTables()
{
    const auto index = SearchCoordinator::buildIndex(
        {localAsset(1, QStringLiteral("Oak Bark"), {"oak_bark.png"}), localAsset(2, QStringLiteral("oak"))},
        {{1, {QStringLiteral("Oak")}}}, {});
    // Each distinct token once; equal tokens share one string.
    QCOMPARE(index->vocabulary, (QStringList{"oak", "bark", "png"}));
    // Ids follow first appearance: oak 0, bark 1, png 2. The sequence is the name (0, 1), the file
    // name (0, 1, 2) and the tag (0) of the first entry, then the name (0) of the second.
    QCOMPARE(index->tokenIds, (QList<int>{0, 1, 0, 1, 2, 0, 0}));
    // One count per field, with empty fields keeping a zero. The first entry has six counts, the
    // second, with neither file nor tag, has four.
    QCOMPARE(index->fieldTokenCounts, (QList<int>{2, 0, 3, 1, 0, 0, 1, 0, 0, 0}));
    QCOMPARE(index->entryTokens.size(), 2);
    QCOMPARE(index->entryTokens.at(0).firstToken, 0);
    QCOMPARE(index->entryTokens.at(0).fileCount, 1);
    QCOMPARE(index->entryTokens.at(0).tagCount, 1);
    // Offsets continue where the previous entry ended: 2 + 3 + 1 = 6 tokens, and likewise six
    // fields.
    QCOMPARE(index->entryTokens.at(1).firstToken, 6);
    QCOMPARE(index->entryTokens.at(1).firstField, 6);
    // Compares addresses and not characters, so two separate strings with equal text would fail.
    QCOMPARE(index->entry(0).tags.at(0).tokens.at(0).constData(),
             index->entry(1).name.tokens.at(0).constData());
    // Postings per token, each with the kinds of field holding it.
    using Index = SearchCoordinator::SearchIndex;
    const auto oak = index->tokenPostings(0);
    const auto oakFields = index->tokenPostingFields(0);
    // The first entry holds oak three times but is listed once, with the places merged into one
    // set of flags.
    QCOMPARE((std::vector<qint32>(oak.begin(), oak.end())), (std::vector<qint32>{0, 1}));
    // In the first entry oak starts the file name, and the one-token tag both starts and ends with
    // it. WholeName is set for the second entry alone, whose name is nothing but oak.
    QCOMPARE((std::vector<quint8>(oakFields.begin(), oakFields.end())),
             (std::vector<quint8>{Index::NameField | Index::FileNameField | Index::TagField | Index::FirstPastName
                                      | Index::LastPastName,
                                  Index::NameField | Index::WholeName}));
    // Here png ends the file name without starting it, so the flag for a first token is absent.
    const auto png = index->tokenPostingFields(2);
    QCOMPARE((std::vector<quint8>(png.begin(), png.end())),
             (std::vector<quint8>{Index::FileNameField | Index::LastPastName}));
}

void TestSearchQueryMatcher::spanningSubstrings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<bool>("found");
    QTest::newRow("inside one token") << "rustymetal" << "tyme" << true;
    QTest::newRow("across two tokens") << "rusty metal" << "tyme" << true;
    // The match takes the end of ab, all of cd and ef, and the start of gh, so it has to be
    // carried through tokens that it covers completely.
    QTest::newRow("across a whole middle token") << "ab cd ef gh" << "bcdefg" << true;
    QTest::newRow("middle token reaching the end") << "ab cd ef" << "bcdef" << true;
    // The joined text is aaaab. An attempt from the first letter fails at its fourth, and the
    // match starts one letter later.
    QTest::newRow("repeated starts") << "aa aab" << "aaab" << true;
    // In abababc the attempt from the first token breaks after abab, and the match begins at the
    // second ab. Dropping an attempt must not lose a later start that overlaps it.
    QTest::newRow("overlapping restarts") << "ab ab abc" << "ababc" << true;
    QTest::newRow("gap breaks it") << "ab x cd" << "abcd" << false;
    QTest::newRow("order matters") << "cd ab" << "abcd" << false;
    QTest::newRow("whole text") << "a b c" << "abc" << true;
    // The joined text ababc agrees with the phrase for three letters and then has b where c is
    // needed.
    QTest::newRow("single letters") << "a b a b c" << "abac" << false;
}

void TestSearchQueryMatcher::spanningSubstrings()
{
    QFETCH(QString, name);
    QFETCH(QString, phrase);
    QFETCH(bool, found);
    const auto index = SearchCoordinator::buildIndex({localAsset(1, name)}, {}, {});
    // The quotes make this a phrase. Phrases accept no misspellings, so the rows that expect false
    // cannot pass as near misses.
    const SearchQuery query = SearchCoordinator::prepareQuery(parseSearchQuery(u'"' + phrase + u'"'));
    const SearchQueryMatcher full(*index, query, SearchQueryMatcher::Mode::Full);
    QCOMPARE(full.score(0) != NoMatch, found);
    QCOMPARE(SearchCoordinator::queryScore(index->entry(0), query) != NoMatch, found);
}

void TestSearchQueryMatcher::sameScoresAsReference()
{
    Generator g(4711);
    int compared = 0;
    int matched = 0;
    int narrowed = 0; // entries the candidates leave out
    for (int round = 0; round < 40; ++round) {
        const auto index = randomIndex(g);
        for (int q = 0; q < 40; ++q) {
            const QString text = g.queryText();
            const SearchQuery query = SearchCoordinator::prepareQuery(parseSearchQuery(text));
            const SearchQueryMatcher full(*index, query, SearchQueryMatcher::Mode::Full);
            const SearchQueryMatcher fast(*index, query, SearchQueryMatcher::Mode::Fast);
            // Candidates: ascending, below the limit, and never missing a match.
            const int limit = index->localCount + (q % 2) * int(index->onlineEntries.size());
            std::vector<int> fullCandidates;
            std::vector<int> fastCandidates;
            full.gatherCandidates(limit, &fullCandidates);
            fast.gatherCandidates(limit, &fastCandidates);
            // The binary searches below need ascending order, so it is checked first.
            QVERIFY(std::is_sorted(fullCandidates.begin(), fullCandidates.end()));
            QVERIFY(fullCandidates.empty() || fullCandidates.back() < limit);
            for (int p = 0; p < limit; ++p) {
                const bool inFull = std::binary_search(fullCandidates.begin(), fullCandidates.end(), p);
                const bool inFast = std::binary_search(fastCandidates.begin(), fastCandidates.end(), p);
                // Candidates may include entries that score NoMatch, since gathering only narrows
                // the work. Leaving out an entry that scores is the error looked for here.
                if ((!inFull && full.score(p) != NoMatch) || (!inFast && fast.score(p) != NoMatch)) {
                    qWarning() << "query" << text << "entry" << index->entry(p).name.tokens;
                    QFAIL("a matching entry is missing from the candidates");
                }
                narrowed += inFull ? 0 : 1;
            }
            for (int p = 0; p < index->entryCount(); ++p) {
                const auto entry = index->entry(p);
                const int expectedFull = SearchCoordinator::queryScore(entry, query);
                const int expectedFast = referenceFastScore(entry, query);
                QCOMPARE(full.matches(p), expectedFull != NoMatch);
                QCOMPARE(fast.matches(p), expectedFast != NoMatch);
                // The bounds never exceed a score the entry gets.
                QVERIFY2(full.lowerBound(p) <= expectedFull, qPrintable(text));
                // For a rejected entry the expected score is NoMatch and the check accepts a
                // smaller bound, so a bound need not detect a rejection.
                QVERIFY2(fast.lowerBound(p) <= expectedFast, qPrintable(text));
                // With a second argument the bound may take another value, but it must fall on the
                // same side of that threshold. If the plain bound is 6 and the threshold 3, then 3
                // or 5 would do and 2 would not.
                for (const int enough : {1, 2, 3, 5, 8}) {
                    QCOMPARE(full.lowerBound(p, enough) >= enough, full.lowerBound(p) >= enough);
                    QVERIFY(full.lowerBound(p, enough) <= expectedFull);
                }
                if (full.score(p) != expectedFull || fast.score(p) != expectedFast) {
                    // Collects the entry's other fields for the failure message, with plus signs
                    // between tokens and a leading mark for the field: # tag, @ creator, $ type, /
                    // folder, % description. File names carry no mark.
                    QStringList all;
                    for (const auto &f : entry.fileNames)
                        all << f.tokens.join(u'+');
                    for (const auto &f : entry.tags)
                        all << u'#' + f.tokens.join(u'+');
                    all << u'@' + entry.creator.tokens.join(u'+') << u'$' + entry.type.tokens.join(u'+')
                        << u'/' + entry.folder.tokens.join(u'+')
                        << u'%' + entry.description.tokens.join(u'+');
                    qWarning() << "query" << text << "entry" << entry.name.tokens << all
                               << "full" << full.score(p) << expectedFull << "fast" << fast.score(p) << expectedFast;
                    QFAIL("matcher and reference scoring differ");
                }
                ++compared;
                matched += expectedFull != NoMatch ? 1 : 0;
            }
        }
    }
    // The random cases must exercise matches as well as rejections.
    QVERIFY(matched > compared / 20);
    QVERIFY(matched < compared);
    // If gatherCandidates simply returned all positions, the checks in the loop would still pass;
    // this one would not. With 40 rounds of 40 queries over 90 entries, 144000 pairs are compared,
    // so more than 7200 entries must have been left out.
    QVERIFY(narrowed > compared / 20);
}

void TestSearchQueryMatcher::passesSameAsReference()
{
    // Small limits, so that most matches compete for a full head and the
    // passes dismiss entries that cannot reach it.
    Generator g(1213);
    int rowsCompared = 0;
    for (int round = 0; round < 30; ++round) {
        const auto index = randomIndex(g);
        for (int q = 0; q < 40; ++q) {
            // Every third query is cut to its first character, which tends to match many entries
            // and so fills the head.
            const QString text = q % 3 == 0 ? g.queryText().left(1) : g.queryText();
            const SearchQuery query = SearchCoordinator::prepareQuery(parseSearchQuery(text));
            // The limit, the cut, localOnly and the type filter repeat every 4, 3, 5 and 7
            // queries. These periods share no factor, so within 40 queries each pair of settings
            // comes together in all its combinations.
            const int limit = QList<int>{1, 3, 8, 20}.at(q % 4);
            const bool localOnly = q % 5 == 0;
            const QString typeFilter = q % 7 == 0 ? QStringLiteral("mesh") : QString();
            int expectedCount = 0;
            const auto expectedFast = referencePass(index, query, limit, typeFilter, localOnly, true, &expectedCount);
            const auto fast = SearchCoordinator::runFastPass(index, query, limit, typeFilter, localOnly);
            QVERIFY2(describe(fast) == describe(expectedFast), qPrintable(text));
            // Overwrites the count left by the fast reference, which is not compared because
            // runFastPass reports none.
            const auto expectedFull = referencePass(index, query, limit, typeFilter, localOnly, false, &expectedCount);
            // Starts at a value no count can have, so a pass that fails to write it is noticed.
            int count = -1;
            const auto full = SearchCoordinator::runFullPass(index, query, limit, typeFilter, localOnly, &count);
            QVERIFY2(describe(full) == describe(expectedFull), qPrintable(text));
            QCOMPARE(count, expectedCount);
            rowsCompared += int(full.size() + fast.size());
        }
    }
    // Two empty lists compare equal, so enough real rows must have been produced for the
    // comparisons to mean something.
    QVERIFY(rowsCompared > 1000);
}

void TestSearchQueryMatcher::negationsSameAsReference_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("typeFilter");
    QTest::newRow("excluded word") << "wall -rusty" << "";
    // The prefix covers rough, round, rocky, rock and roof, so one exclusion has to gather the
    // entries of several tokens.
    QTest::newRow("excluded prefix of many tokens") << "wall -ro" << "";
    // An entry holding the token walls is rejected as well, because the excluded word is a prefix
    // of it.
    QTest::newRow("excluded prefix of the included word") << "walls -wall" << "";
    QTest::newRow("included word in tags only") << "ground -metal" << "";
    QTest::newRow("excluded token in every entry") << "wall -kit" << "";
    QTest::newRow("excluded word only past the name") << "rock -urban" << "";
    // The term lies across rusty and metal in the joined name and starts neither token, so a
    // lookup by token prefix alone would miss it.
    QTest::newRow("excluded across name tokens") << "metal -tymet" << "";
    QTest::newRow("excluded phrase") << "wall -\"rusty metal\"" << "";
    QTest::newRow("excluded description word") << "metal -walls" << "";
    QTest::newRow("with the type filter") << "wall -rusty" << "mesh";
    QTest::newRow("with a type filter in the text") << "rock -old type:mesh" << "";
    QTest::newRow("with a negated filter") << "kit -wall -type:material" << "";
    QTest::newRow("two included words") << "rock wall -painted" << "";
    QTest::newRow("included across name tokens") << "tymetal -plate" << "";
    // With no included term each surviving entry scores 0, so the order rests entirely on how ties
    // are settled.
    QTest::newRow("only exclusions") << "-wall -rock" << "";
    QTest::newRow("excluded folder word") << "kit -door" << "";
    QTest::newRow("included folder word") << "floor -rusty" << "";
}

void TestSearchQueryMatcher::negationsSameAsReference()
{
    QFETCH(QString, text);
    QFETCH(QString, typeFilter);
    const auto index = negationIndex();
    const SearchQuery query = SearchCoordinator::prepareQuery(parseSearchQuery(text));

    // The per-entry bounds never exceed a fast score, and say NoMatch only
    // for entries the fast scoring rejects.
    SearchQueryMatcher matcher(*index, query, SearchQueryMatcher::Mode::Fast);
    // Done once for the whole index, before the loop asks for the bound of each position.
    matcher.buildEntryBounds(index->entryCount());
    for (int p = 0; p < index->entryCount(); ++p) {
        const int expected = referenceFastScore(index->entry(p), query);
        for (const int needed : {NoMatch, 1, 2, 3, 5, 6, 8}) {
            const int bound = matcher.entryBound(p, needed);
            // A bound above the real score is accepted only when both reach the needed value. With
            // a score of 4, a bound of 6 passes for a needed value of 3 but fails for 5, where it
            // would dismiss an entry wrongly.
            QVERIFY2(bound <= expected || (bound >= needed && expected >= needed),
                     qPrintable(index->entry(p).name.text));
        }
    }

    for (const bool localOnly : {false, true}) {
        // The count must be the number of all matches, also when a limit of 1 or 8 keeps just a
        // few of them as rows.
        for (const int limit : {1, 8, 30}) {
            int expectedCount = 0;
            const auto expectedFast = referencePass(index, query, limit, typeFilter, localOnly, true, &expectedCount);
            QCOMPARE(describe(SearchCoordinator::runFastPass(index, query, limit, typeFilter, localOnly)),
                     describe(expectedFast));
            const auto expectedFull = referencePass(index, query, limit, typeFilter, localOnly, false, &expectedCount);
            int count = -1;
            QCOMPARE(describe(SearchCoordinator::runFullPass(index, query, limit, typeFilter, localOnly, &count)),
                     describe(expectedFull));
            QCOMPARE(count, expectedCount);
        }
    }
}

// Runs under QCoreApplication, so no display is needed. The moc output is included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSearchQueryMatcher)
#include "tst_searchquerymatcher.moc"
