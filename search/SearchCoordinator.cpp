/*
 * Searches an in-memory index of local assets and online catalogue entries and delivers ranked
 * results through signals. A submitted text waits for a short timer, then runs on a one-thread
 * pool against the index held at that moment. Global and quick searches send the head of a cheap
 * fast pass first and then the further rows and the total of a full pass; online searches send one
 * complete list. Lower scores are better, and NoMatch has to compare greater than every real
 * score. Generation counters, raised by each submission and each new index, decide at delivery
 * whether a result is still wanted.
 */
#include "search/SearchCoordinator.h"

#include "library/AssetAnalyzer.h"
#include "search/BoundedEditDistance.h"
#include "search/SearchIndexBuilder.h"
#include "search/SearchQueryMatcher.h"

#include <QMetaObject>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

using Index = SearchCoordinator::SearchIndex;
using Entry = SearchCoordinator::SearchIndex::Entry;
using Field = SearchCoordinator::SearchIndex::Field;
using EntryKind = SearchCoordinator::SearchIndex::EntryKind;
using RankedPair = SearchCoordinator::RankedPair;

namespace {

constexpr int NoMatch = SearchCoordinator::NoMatch;

// Joins the tokens without a separator, so the tokens "red" and "brick" become "redbrick" and a
// query can match across the gap between two words.
QString compactText(const QString &text)
{
    return AssetAnalyzer::tokens(text).join(QString());
}

// Compares raw UTF-16 units, so both sides must already have the same letter case and form. The
// size test comes first because memcmp would otherwise read past the end of a shorter text.
inline bool startsWith(const QString &text, const QString &s)
{
    return text.size() >= s.size() && std::memcmp(text.constData(), s.constData(), s.size() * sizeof(QChar)) == 0;
}

inline bool contains(const QString &text, const QString &s)
{
    return text.size() >= s.size() && QStringView(text).indexOf(QStringView(s)) >= 0;
}

// Scores near spellings as 4 plus the edit distance of the closest token. fieldScore calls this
// after its exact tests, so a distance of 0 does not arise there and the results start at 5.
int fuzzyScore(const QString &s, const Field &field)
{
    const int length = int(s.size());
    // The permitted distance grows with the term: 3 letters allow 1 edit, 6 allow 2 and 9 allow 3.
    // The lower bound of 1 still lets very short terms have one typo.
    const int d = std::max(1, length / 3);
    int best = NoMatch;
    for (const QString &token : field.tokens) {
        if (std::abs(int(token.size()) - length) > d)
            continue;
        best = std::min(best, boundedEditDistance(s, token, d));
        if (best == 0)
            break;
    }
    return best <= d ? 4 + best : NoMatch;
}

// Equality and prefix tests of the fast scoring: 0 for an equal compact
// text, 1 for an equal token, 2 for a token starting with s.
int fastFieldScore(const Field &field, const QString &s)
{
    if (field.text.isEmpty())
        return NoMatch;
    if (field.text == s)
        return 0;
    // A prefix hit is remembered instead of returned, because a later token may be equal and score
    // better: for "wood", the tokens "woodland" and "wood" give 1, not 2.
    bool prefix = false;
    for (const QString &token : field.tokens) {
        if (startsWith(token, s)) {
            if (token.size() == s.size())
                return 1;
            prefix = true;
        }
    }
    return prefix ? 2 : NoMatch;
}

// Keeps NoMatch unchanged. With an offset added it would no longer equal the marker that callers
// test for, and a miss would pass as a very bad match.
inline int withOffset(int score, int offset)
{
    return score == NoMatch ? NoMatch : score + offset;
}

bool anyFieldContains(const QList<Field> &fields, const QString &s)
{
    for (const Field &field : fields) {
        if (contains(field.text, s))
            return true;
    }
    return false;
}

// The matcher pays for its set-up once per distinct token of the index and
// per term; it wins as soon as a pass looks at more than a small share of
// the entries.
bool worthMatcher(const Index &index, const SearchQuery &query, qsizetype examined)
{
    const qsizetype patterns = query.includeTerms.size() + query.excludeTerms.size() + query.includePhrases.size()
        + query.excludePhrases.size();
    // With a vocabulary of 8000 tokens and 2 patterns, the matcher is chosen from 2001 examined
    // entries on. A query of filters alone has 0 patterns, so any non-empty pass takes the
    // matcher.
    return examined * 8 > index.vocabulary.size() * patterns;
}

UnifiedSearchResultSnapshot snapshotFor(const Index &index, int position, int score)
{
    UnifiedSearchResultSnapshot snapshot;
    snapshot.score = score;
    if (index.kind(position) == EntryKind::Online) {
        snapshot.resultType = QStringLiteral("online");
        snapshot.online = index.onlineAsset(position);
        // Only local image sources reach the views; a web address would make
        // the grid fetch outside the thumbnail queue.
        if (!snapshot.online.thumbnailUrl.startsWith(QLatin1String("image://")))
            snapshot.online.thumbnailUrl = QString();
    } else {
        snapshot.resultType = QStringLiteral("local");
        snapshot.local = index.localAsset(position);
    }
    return snapshot;
}

// Source rows are copied here, after ranking, so the passes themselves handle just small score and
// position pairs. The count must not exceed the number of pairs.
QList<UnifiedSearchResultSnapshot> snapshotsFor(const Index &index, const std::vector<RankedPair> &pairs,
                                                qsizetype count)
{
    QList<UnifiedSearchResultSnapshot> rows;
    rows.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        rows.append(snapshotFor(index, pairs[i].position, pairs[i].score));
    return rows;
}

// The best `limit` ranked pairs seen so far, in a heap whose top is the
// worst pair held. Once the heap is full, an entry whose score cannot be
// below the name bound of the matcher is dismissed unscored when that bound
// already ranks it after the worst pair held.
class BoundedRanking
{
public:
    // A negative limit is raised to 0 before the cast, since as an unsigned size it would become
    // huge and the reserve below would fail.
    BoundedRanking(const Index &index, int limit) : m_index(index), m_limit(size_t(std::max(limit, 0)))
    {
        m_heap.reserve(m_limit);
    }

    // Whether the entry at position cannot enter, judged from its name alone.
    bool cannotEnter(int position, const SearchQueryMatcher &matcher) const
    {
        const int needed = neededScore(position);
        // A needed score of 0 settles the question without asking the matcher, because scores are
        // not negative. NoMatch means the heap still has room, so nothing may be dismissed yet.
        return needed <= 0 || (needed != NoMatch && matcher.lowerBound(position, needed) >= needed);
    }

    // Whether an entry at position that scores bound or more cannot enter.
    bool cannotEnterWith(int position, int bound) const
    {
        const int needed = neededScore(position);
        return needed <= 0 || (needed != NoMatch && bound >= needed);
    }

    // The smallest score with which the entry at position cannot enter: 0
    // when nothing can, NoMatch while the heap has room.
    int neededScore(int position) const
    {
        if (m_limit == 0)
            return 0;
        if (m_heap.size() < m_limit)
            return NoMatch;
        // A name that sorts after the worst pair's loses the tie of equal scores.
        const RankedPair &worst = m_heap.front();
        // Suppose the worst pair held scores 5. An entry with a later name must score 4 or less,
        // so 5 already shuts it out; one with an earlier name still enters with 5, so 6 is
        // returned. Equal name ranks count as not later, which leaves the tie on ids to offer().
        const bool later = m_index.nameRanks.at(position) > m_index.nameRanks.at(worst.position);
        return later ? worst.score : worst.score + 1;
    }

    void offer(const RankedPair &pair)
    {
        if (m_limit == 0)
            return;
        // The standard heap keeps the element that sorts last at its front. Using the ranking
        // order as the comparison therefore puts the worst pair there, where it is quick to
        // compare against and replace.
        auto worse = [this](const RankedPair &a, const RankedPair &b) {
            return SearchCoordinator::compareRanked(a, b, m_index);
        };
        if (m_heap.size() < m_limit) {
            m_heap.push_back(pair);
            std::push_heap(m_heap.begin(), m_heap.end(), worse);
        } else if (SearchCoordinator::compareRanked(pair, m_heap.front(), m_index)) {
            // pop_heap moves the worst pair to the back, where the new one overwrites it, so the
            // heap stays at m_limit pairs and does not grow.
            std::pop_heap(m_heap.begin(), m_heap.end(), worse);
            m_heap.back() = pair;
            std::push_heap(m_heap.begin(), m_heap.end(), worse);
        }
    }

    // The held pairs, best first.
    std::vector<RankedPair> take()
    {
        // Heap order is not sorted order, so the pairs are sorted before they leave. The heap is
        // moved out, which makes this the last call on a ranking.
        std::sort(m_heap.begin(), m_heap.end(), [this](const RankedPair &a, const RankedPair &b) {
            return SearchCoordinator::compareRanked(a, b, m_index);
        });
        return std::move(m_heap);
    }

private:
    // Held by reference, so the index has to outlive the ranking; the passes ensure this by
    // holding an index pointer for their whole run.
    const Index &m_index;
    size_t m_limit;
    std::vector<RankedPair> m_heap;
};

} // namespace

SearchCoordinator::IndexPointer SearchCoordinator::buildIndex(const QList<AssetSummary> &assets,
                                                              const QHash<qint64, QStringList> &tagsByAssetId,
                                                              const QList<OnlineCatalogAsset> &catalogAssets,
                                                              const QStringList &libraryFolders)
{
    return SearchIndexBuilder::build(assets, tagsByAssetId, catalogAssets, 0, libraryFolders);
}

SearchCoordinator::IndexPointer SearchCoordinator::buildIndex(const QList<AssetSummary> &assets,
                                                              const QHash<qint64, QStringList> &tagsByAssetId,
                                                              const QList<OnlineCatalogAsset> &catalogAssets,
                                                              const IndexPointer &previous,
                                                              const QStringList &libraryFolders)
{
    // Unchanged sources give back the same index object instead of an equal copy. The tags are
    // compared by their digest, which is computed only when the asset, catalogue and folder lists
    // are all equal. A null previous index leads to a fresh build.
    if (previous && previous->assets == assets && previous->catalog == catalogAssets
        && previous->libraryFolders == libraryFolders
        && previous->sourceTagsDigest == SearchIndex::tagsDigest(assets, tagsByAssetId))
        return previous;
    return buildIndex(assets, tagsByAssetId, catalogAssets, libraryFolders);
}

// Turns the parsed texts into the compact form that field texts are compared in; the passes and
// queryScore expect a query that has been through here. A text without tokens stays in its list as
// an empty string, which queryScore treats as a miss: as an include it rejects every entry, as an
// exclude it rejects none.
SearchQuery SearchCoordinator::prepareQuery(const SearchQuery &query)
{
    auto compactAll = [](const QStringList &texts) {
        QStringList out;
        out.reserve(texts.size());
        for (const QString &text : texts)
            out.append(compactText(text));
        return out;
    };
    SearchQuery prepared;
    prepared.includeTerms = compactAll(query.includeTerms);
    prepared.excludeTerms = compactAll(query.excludeTerms);
    prepared.includePhrases = compactAll(query.includePhrases);
    prepared.excludePhrases = compactAll(query.excludePhrases);
    prepared.filters = query.filters;
    return prepared;
}

// Grades how well one text fits one field: 0 for the whole text, 1 for an equal token, 2 for a
// token prefix, 3 for a hit anywhere inside, and 5 or more for a near spelling. A phrase has no
// grades; it is contained, giving 0, or it misses.
int SearchCoordinator::fieldScore(bool phrase, const QString &s, const SearchIndex::Field &field)
{
    if (phrase)
        return !s.isEmpty() && contains(field.text, s) ? 0 : NoMatch;

    if (s.isEmpty() || field.text.isEmpty())
        return NoMatch;
    if (s == field.text)
        return 0;
    // Equality needs its own loop over all tokens before the prefix loop, or a longer token
    // standing earlier in the field would hide an equal one.
    for (const QString &token : field.tokens) {
        if (token == s)
            return 1;
    }
    for (const QString &token : field.tokens) {
        if (startsWith(token, s))
            return 2;
    }
    // The joined text is searched here, so a hit may start in the middle of one token and end in
    // the next.
    if (contains(field.text, s))
        return 3;
    return fuzzyScore(s, field);
}

// Takes the best field score after adding an offset that ranks the fields: name 0, creator 3, file
// names 4, tags 5, type and folder 6, description 7. For example, a name two edits away scores 6,
// but a tag equal to the term scores 5 and wins. The early returns depend on this order, so a
// changed offset needs its thresholds changed too.
int SearchCoordinator::entryScore(bool phrase, const QString &s, const SearchIndex::Entry &entry)
{
    // Fields in ascending offset order; once the best score is no worse than
    // the next offset, no later field can improve it.
    int best = withOffset(fieldScore(phrase, s, entry.name), 0);
    // The next field, the creator, can reach 3 at best. The later thresholds follow the same
    // pattern with the offset of the field that comes next.
    if (best <= 3)
        return best;
    best = std::min(best, withOffset(fieldScore(phrase, s, entry.creator), 3));
    if (best <= 4)
        return best;
    for (const Field &field : entry.fileNames) {
        best = std::min(best, withOffset(fieldScore(phrase, s, field), 4));
        if (best <= 4)
            break;
    }
    if (best <= 5)
        return best;
    for (const Field &field : entry.tags) {
        best = std::min(best, withOffset(fieldScore(phrase, s, field), 5));
        if (best <= 5)
            break;
    }
    if (best <= 6)
        return best;
    // Type and folder share the offset 6, so both are looked at before the next stop.
    best = std::min(best, withOffset(fieldScore(phrase, s, entry.type), 6));
    best = std::min(best, withOffset(fieldScore(phrase, s, entry.folder), 6));
    if (best <= 7)
        return best;
    return std::min(best, withOffset(fieldScore(phrase, s, entry.description), 7));
}

// Adds up the best field score of each include term and phrase, which may lie in different fields.
// One include that misses, one exclude that hits or one filter that fails rejects the entry.
// Excluded terms use the same near-spelling rules: excluding "brick" also drops an entry with the
// token "brisk", one edit away. Without terms or phrases, an entry that passes the filters scores
// 0, so such results follow the name order.
int SearchCoordinator::queryScore(const SearchIndex::Entry &entry, const SearchQuery &preparedQuery)
{
    int sum = 0;
    for (const QString &term : preparedQuery.includeTerms) {
        const int x = entryScore(false, term, entry);
        if (x == NoMatch)
            return NoMatch;
        sum += x;
    }
    for (const QString &phrase : preparedQuery.includePhrases) {
        const int x = entryScore(true, phrase, entry);
        if (x == NoMatch)
            return NoMatch;
        sum += x;
    }
    for (const QString &term : preparedQuery.excludeTerms) {
        if (entryScore(false, term, entry) != NoMatch)
            return NoMatch;
    }
    for (const QString &phrase : preparedQuery.excludePhrases) {
        if (entryScore(true, phrase, entry) != NoMatch)
            return NoMatch;
    }
    for (const SearchFilter &filter : preparedQuery.filters) {
        if (!matchesFilter(entry, filter))
            return NoMatch;
    }
    return sum;
}

// A cheaper form of entryScore for terms, with the same offsets. It leaves out near spellings, the
// description, and hits inside a text other than the name, so an entry it misses may still be
// found by the full pass.
int SearchCoordinator::fastTermScore(const SearchIndex::Entry &entry, const QString &term)
{
    if (term.isEmpty())
        return NoMatch;

    // A name hit can be returned at once: it scores 3 or less, and no other field can score below
    // the creator's offset of 3.
    const int nameScore = fastFieldScore(entry.name, term);
    if (nameScore != NoMatch)
        return nameScore;
    if (contains(entry.name.text, term))
        return 3;

    const int creatorScore = fastFieldScore(entry.creator, term);
    if (creatorScore == 0)
        return 3;
    // Here the creator can add 4 or 5 or nothing, as its best case has returned above. Tags and
    // file names may be visited in either order because the minimum is taken over all of them.
    int best = withOffset(creatorScore, 3);
    for (const Field &tag : entry.tags)
        best = std::min(best, withOffset(fastFieldScore(tag, term), 5));
    for (const Field &fileName : entry.fileNames)
        best = std::min(best, withOffset(fastFieldScore(fileName, term), 4));
    // Type and folder give 6 at best, so they are worth a look only when the score so far is 7 or
    // more, which includes NoMatch.
    if (best >= 7)
        best = std::min({best, withOffset(fastFieldScore(entry.type, term), 6),
                         withOffset(fastFieldScore(entry.folder, term), 6)});
    return best;
}

// Phrases give a plain yes or no in the fast pass. The description is not searched here; that is
// left to the full pass.
bool SearchCoordinator::fastPhraseMatch(const SearchIndex::Entry &entry, const QString &phrase)
{
    if (phrase.isEmpty())
        return false;
    return contains(entry.name.text, phrase) || contains(entry.creator.text, phrase)
        || contains(entry.type.text, phrase) || contains(entry.folder.text, phrase)
        || anyFieldContains(entry.fileNames, phrase)
        || anyFieldContains(entry.tags, phrase);
}

// An invalid filter or an unhandled key rejects the entry whether or not it is negated, because
// both return before the negation is applied.
bool SearchCoordinator::matchesFilter(const SearchIndex::Entry &entry, const SearchFilter &filter)
{
    if (!filter.valid)
        return false;
    bool matches = false;
    switch (filter.key) {
    case SearchFilterKey::Type:
        matches = entryTypeName(entry) == filter.value;
        break;
    case SearchFilterKey::Resolution:
        matches = entry.resolutions.contains(filter.value);
        break;
    case SearchFilterKey::Lod:
        // Any value other than "true" asks for entries without the feature.
        matches = (filter.value == u"true") == entry.hasLod;
        break;
    case SearchFilterKey::Packed:
        matches = (filter.value == u"true") == entry.hasPacked;
        break;
    default:
        return false;
    }
    // The inequality flips the outcome for a negated filter: a match of true with negated true
    // gives false, and false with true gives true.
    return matches != filter.negated;
}

// Gives the name that type filters compare against, bringing catalogue slugs and local flags to
// the same words. An unlisted slug is its own type name in folded case, so filtering for it still
// works.
QString SearchCoordinator::entryTypeName(const SearchIndex::Entry &entry)
{
    if (entry.kind == EntryKind::Online) {
        const QString &slug = entry.online.assetTypeSlug;
        if (slug == u"hdri")
            return QStringLiteral("hdri");
        if (slug == u"3d-model")
            return QStringLiteral("mesh");
        if (slug == u"pbr-material" || slug == u"sbsar")
            return QStringLiteral("material");
        return slug.toCaseFolded();
    }
    const AssetSummary &asset = entry.local;
    // The order decides for assets of several kinds: one with a mesh and textures is a mesh, and
    // one with textures and an HDRI is a material.
    if (asset.hasMesh)
        return QStringLiteral("mesh");
    if (asset.hasMaterial || asset.textures > 0)
        return QStringLiteral("material");
    if (asset.hasHdri)
        return QStringLiteral("hdri");
    return QStringLiteral("asset");
}

// The single order shared by the heap, the merging of runs and the online list: score, then name
// rank, then id. These have to agree, since a heap ordered differently from the final sort would
// drop pairs that belong in the result.
bool SearchCoordinator::compareRanked(const RankedPair &a, const RankedPair &b, const SearchIndex &index)
{
    if (a.score != b.score)
        return a.score < b.score;
    const int ra = index.nameRanks.at(a.position);
    const int rb = index.nameRanks.at(b.position);
    if (ra != rb)
        return ra < rb;
    return index.idLess(a.position, b.position);
}

namespace {

// A pass's share of work on one thread: the best pairs of its run of
// entries and the number of matches among them.
struct RunResult
{
    std::vector<RankedPair> best;
    // Filled in by the full pass; the fast pass leaves it at 0 and asks for no total.
    int count = 0;
};

// The positions a pass visits, in ascending order: a list, or every
// position below a bound.
struct Visit
{
    // Borrowed, not owned: it points into the index's postings or a vector of the calling pass,
    // either of which must outlive the visit. Null stands for the dense case.
    const qint32 *list = nullptr;
    qsizetype size = 0;

    int at(qsizetype i) const { return list ? list[i] : int(i); }
};

// Candidates taken from postings lie far apart, and each costs a few cache
// misses (its token layout, tokens and name rank) that dominate the work:
// ask for those of a candidate a few steps ahead while scoring this one.
inline void prefetchAhead(const Index &index, const Visit &visit, qsizetype i, qsizetype end)
{
    if (!visit.list)
        return; // a dense scan: the hardware sees the stride
    constexpr qsizetype LayoutDistance = 16;
    constexpr qsizetype TokenDistance = 8;
    // Working out the token addresses means reading the layout itself, so the layout is requested
    // 16 steps ahead and read 8 steps later, when it should have arrived. The comparisons with end
    // keep the look-ahead inside this run.
    if (i + LayoutDistance < end) {
        const int p = visit.list[i + LayoutDistance];
        __builtin_prefetch(index.entryTokens.constData() + p);
        __builtin_prefetch(index.nameRanks.constData() + p);
    }
    if (i + TokenDistance < end) {
        const Index::EntryTokens &layout = index.entryTokens.at(visit.list[i + TokenDistance]);
        __builtin_prefetch(index.tokenIds.constData() + layout.firstToken);
        __builtin_prefetch(index.fieldTokenCounts.constData() + layout.firstField);
    }
}

// One pool shared by all coordinators, created on first use and kept until the process ends. It
// has to be separate from m_pool: a pass occupies that pool's one thread while it waits for its
// runs, so runs queued there could not start. One thread fewer than the ideal count accounts for
// the calling thread, which scores a run too.
QThreadPool *passPool()
{
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        return created;
    }();
    return pool;
}

// Large passes split their entries into runs scored on several threads; a
// run is at least this many entries, so small indexes stay on one thread.
constexpr qsizetype MinRunSize = 16384;

// Runs body(result, visit, begin, end) over consecutive runs of the visit,
// the first on the calling thread, and merges the runs' best pairs: each
// run keeps its own best `limit`, so the best `limit` of their union are
// those of the whole visit, whatever the split.
template<typename Body>
std::vector<RankedPair> rankInRuns(const Index &index, const Visit &visit, int limit, int *count, Body body)
{
    // 40000 entries divided by 16384 give 2 runs, and anything below 32768 stays at 1. The thread
    // count caps the number.
    const qsizetype runs = std::clamp<qsizetype>(visit.size / MinRunSize, 1, QThread::idealThreadCount());
    // Sized before any run starts, so each run writes to its own element and the vector does not
    // reallocate under them.
    std::vector<RunResult> results(static_cast<size_t>(runs));
    if (runs > 1) {
        QSemaphore done;
        for (qsizetype r = 1; r < runs; ++r) {
            // The locals are captured by reference, which holds because acquire() below blocks
            // until every started run has released. The run number is captured by value, as the
            // loop changes it meanwhile.
            passPool()->start([&, r] {
                // The end of one run is computed exactly like the start of the next, so nothing is
                // skipped or visited twice. With 50000 entries in 3 runs the borders are 0, 16666,
                // 33333 and 50000.
                body(results[size_t(r)], visit.size * r / runs, visit.size * (r + 1) / runs);
                done.release();
            });
        }
        body(results[0], 0, visit.size / runs);
        done.acquire(int(runs - 1));
    } else {
        body(results[0], 0, visit.size);
    }
    if (count)
        *count = 0;
    std::vector<RankedPair> best;
    for (RunResult &result : results) {
        if (count)
            *count += result.count;
        best.insert(best.end(), result.best.begin(), result.best.end());
    }
    // A single run comes back from take() already sorted and within the limit, so the second sort
    // is needed only after joining several.
    if (runs > 1) {
        std::sort(best.begin(), best.end(), [&index](const RankedPair &a, const RankedPair &b) {
            return SearchCoordinator::compareRanked(a, b, index);
        });
        if (best.size() > size_t(std::max(limit, 0)))
            best.resize(size_t(std::max(limit, 0)));
    }
    return best;
}

} // namespace

// Finds good first rows quickly by narrowing the entries to candidates, dismissing those that
// cannot enter the ranking, and scoring the rest. It may miss entries the full pass finds, so it
// reports no total. The query must come from prepareQuery().
QList<UnifiedSearchResultSnapshot> SearchCoordinator::runFastPass(const IndexPointer &index,
                                                                  const SearchQuery &preparedQuery, int limit,
                                                                  const QString &typeFilter, bool localOnly)
{
    if (!index || limit <= 0)
        return {};
    const SearchIndex &ix = *index;
    // Local entries occupy the positions below localCount, so a local-only search needs just this
    // smaller bound and no test per entry.
    const int total = localOnly ? ix.localCount : ix.entryCount();

    // Candidates: the shortest posting list among the include terms, else every entry.
    std::optional<std::span<const qint32>> postings;
    for (const QString &term : preparedQuery.includeTerms) {
        const std::span<const qint32> found = ix.prefixIndex.postings(term);
        // A term without postings is passed over instead of ending the pass, since it may still
        // match inside a name. One list is enough to narrow by, because an entry must match every
        // include term anyway; the other terms are checked during scoring.
        if (!found.empty() && (!postings || found.size() < postings->size()))
            postings = found;
    }

    const qsizetype examined = postings ? qsizetype(postings->size()) : total;
    std::optional<SearchQueryMatcher> matcher;
    if (worthMatcher(ix, preparedQuery, examined))
        matcher.emplace(ix, preparedQuery, SearchQueryMatcher::Mode::Fast);

    // Scores without the matcher, for passes too small to repay its set-up. Unlike in queryScore,
    // phrases here decide whether an entry matches but add nothing to its score.
    auto fastScore = [&](const Entry &entry) {
        int sum = 0;
        for (const QString &term : preparedQuery.includeTerms) {
            const int x = fastTermScore(entry, term);
            if (x == NoMatch)
                return NoMatch;
            sum += x;
        }
        for (const QString &phrase : preparedQuery.includePhrases) {
            if (!fastPhraseMatch(entry, phrase))
                return NoMatch;
        }
        for (const QString &term : preparedQuery.excludeTerms) {
            if (fastTermScore(entry, term) != NoMatch)
                return NoMatch;
        }
        for (const QString &phrase : preparedQuery.excludePhrases) {
            if (fastPhraseMatch(entry, phrase))
                return NoMatch;
        }
        for (const SearchFilter &filter : preparedQuery.filters) {
            if (!matchesFilter(entry, filter))
                return NoMatch;
        }
        return sum;
    };

    // Declared outside the branch below because the visit may point into it until all runs have
    // finished.
    std::vector<int> narrowed;
    Visit visit;
    if (postings) {
        visit.list = postings->data();
        // Postings ascend, so the entries below total form a leading part. With positions 3, 8 and
        // 12 and a total of 10, the size becomes 2.
        visit.size = std::lower_bound(postings->begin(), postings->end(), total) - postings->begin();
    } else if (matcher && matcher->candidatesWorthGathering()) {
        // Same entries in the same order as the scan, less those that cannot match.
        matcher->gatherCandidates(total, &narrowed);
        static_assert(sizeof(int) == sizeof(qint32));
        visit.list = reinterpret_cast<const qint32 *>(narrowed.data());
        visit.size = qsizetype(narrowed.size());
    } else {
        visit.size = total;
    }

    // Built before the runs start, because all of them share this one matcher.
    if (matcher && matcher->entryBoundsWorthBuilding(total, visit.size))
        matcher->buildEntryBounds(total);
    const bool bounded = matcher && matcher->hasEntryBounds();

    auto body = [&](RunResult &result, qsizetype begin, qsizetype end) {
        BoundedRanking ranking(ix, limit);
        for (qsizetype i = begin; i < end; ++i) {
            const int position = visit.at(i);
            if (bounded) {
                if (visit.list && i + 16 < end) {
                    const int ahead = visit.list[i + 16];
                    __builtin_prefetch(ix.nameRanks.constData() + ahead);
                    matcher->prefetchBound(ahead);
                }
                // Most candidates are settled by a byte or two: what the
                // kinds of field holding the terms' tokens allow.
                const int bound = matcher->entryBound(position, ranking.neededScore(position));
                if (bound == NoMatch || ranking.cannotEnterWith(position, bound))
                    continue;
            } else {
                prefetchAhead(ix, visit, i, end);
                if (matcher && ranking.cannotEnter(position, *matcher))
                    continue;
            }
            // The type is tested before scoring here, so entries of another type cost no scoring
            // and do not take up room in the ranking.
            if (!typeFilter.isEmpty() && ix.typeName(position) != typeFilter)
                continue;
            const int sum = matcher ? matcher->score(position) : fastScore(ix.entry(position));
            if (sum != NoMatch)
                ranking.offer({sum, position});
        }
        result.best = ranking.take();
    };
    const std::vector<RankedPair> best = rankInRuns(ix, visit, limit, nullptr, body);
    return snapshotsFor(ix, best, qsizetype(best.size()));
}

// Looks at every entry that could match, with all fields and near spellings, and returns the best
// rows along with the number of all matches.
QList<UnifiedSearchResultSnapshot> SearchCoordinator::runFullPass(const IndexPointer &index,
                                                                  const SearchQuery &preparedQuery, int limit,
                                                                  const QString &typeFilter, bool localOnly,
                                                                  int *totalMatchCount)
{
    // Cleared before the index test so that a null index reports 0. A limit of 0 does not end the
    // pass as it does in runFastPass: no rows come back, but the matches are still counted.
    if (totalMatchCount)
        *totalMatchCount = 0;
    if (!index)
        return {};
    const SearchIndex &ix = *index;
    const int total = localOnly ? ix.localCount : ix.entryCount();

    std::optional<SearchQueryMatcher> matcher;
    if (worthMatcher(ix, preparedQuery, total))
        matcher.emplace(ix, preparedQuery, SearchQueryMatcher::Mode::Full);

    std::vector<int> narrowed;
    Visit visit;
    if (matcher && matcher->candidatesWorthGathering()) {
        matcher->gatherCandidates(total, &narrowed);
        visit.list = reinterpret_cast<const qint32 *>(narrowed.data());
        visit.size = qsizetype(narrowed.size());
    } else {
        visit.size = total;
    }
    if (matcher && matcher->exclusionsWorthMarking(total, visit.size))
        matcher->markExclusions(total);

    // Every match is counted; only those that can still enter the head are scored.
    auto body = [&](RunResult &result, qsizetype begin, qsizetype end) {
        BoundedRanking ranking(ix, limit);
        int count = 0;
        for (qsizetype i = begin; i < end; ++i) {
            prefetchAhead(ix, visit, i, end);
            const int position = visit.at(i);
            // An entry shut out of the head still belongs in the total, so it gets the plain
            // yes-or-no test in place of a score. The type filter has to be repeated here, or the
            // total would include other types.
            if (matcher && ranking.cannotEnter(position, *matcher)) {
                if (matcher->matches(position) && (typeFilter.isEmpty() || ix.typeName(position) == typeFilter))
                    ++count;
                continue;
            }
            const int score = matcher ? matcher->score(position) : queryScore(ix.entry(position), preparedQuery);
            // The type test comes second: the matcher needs no source row, so
            // most entries are rejected without touching theirs.
            if (score != NoMatch && (typeFilter.isEmpty() || ix.typeName(position) == typeFilter)) {
                ++count;
                ranking.offer({score, position});
            }
        }
        result.best = ranking.take();
        result.count = count;
    };
    const std::vector<RankedPair> best = rankInRuns(ix, visit, limit, totalMatchCount, body);
    return snapshotsFor(ix, best, qsizetype(best.size()));
}

// Returns just the rows to append after the fast ones, which keep their places even where the full
// pass ranks them differently. Rows already on screen therefore do not move.
QList<UnifiedSearchResultSnapshot> SearchCoordinator::mergeResults(const QList<UnifiedSearchResultSnapshot> &fastRows,
                                                                   const QList<UnifiedSearchResultSnapshot> &fullRows,
                                                                   int limit)
{
    QSet<QString> delivered;
    delivered.reserve(fastRows.size() + fullRows.size());
    for (const UnifiedSearchResultSnapshot &row : fastRows)
        delivered.insert(resultKey(row));

    QList<UnifiedSearchResultSnapshot> merged;
    // With a limit of 100 and 30 fast rows there is room for 70 more. A full pass with the same
    // limit supplies enough rows for that, even if all 30 fast rows appear among them.
    const qsizetype room = limit - fastRows.size();
    if (room <= 0)
        return merged;
    merged.reserve(room);
    for (const UnifiedSearchResultSnapshot &row : fullRows) {
        const QString key = resultKey(row);
        if (delivered.contains(key))
            continue;
        // Recording the key also keeps a repeated row within fullRows from being added twice.
        delivered.insert(key);
        merged.append(row);
        if (fastRows.size() + merged.size() >= limit)
            break;
    }
    return merged;
}

// Lists the matching catalogue entries without a limit, so the total equals the length of the
// list. It takes the raw text and prepares the query itself, unlike the two passes above.
QList<OnlineCatalogAsset> SearchCoordinator::runOnline(const IndexPointer &index, const QString &text,
                                                       const QString &creator, const QString &assetType,
                                                       int *totalMatchCount)
{
    if (totalMatchCount)
        *totalMatchCount = 0;
    if (!index)
        return {};
    const SearchIndex &ix = *index;
    const SearchQuery prepared = prepareQuery(parseSearchQuery(text));

    std::optional<SearchQueryMatcher> matcher;
    if (worthMatcher(ix, prepared, ix.onlineEntries.size()))
        matcher.emplace(ix, prepared, SearchQueryMatcher::Mode::Full);

    std::vector<RankedPair> pairs;
    for (const int position : ix.onlineEntries) {
        const OnlineCatalogAsset &asset = ix.onlineAsset(position);
        // Creator and type are plain slug comparisons that ignore case, made before the costlier
        // scoring. An empty value leaves that restriction out.
        if (!creator.isEmpty() && asset.creatorSlug.compare(creator, Qt::CaseInsensitive) != 0)
            continue;
        if (!assetType.isEmpty() && asset.assetTypeSlug.compare(assetType, Qt::CaseInsensitive) != 0)
            continue;
        const int score = matcher ? matcher->score(position) : queryScore(ix.entry(position), prepared);
        if (score != NoMatch)
            pairs.push_back({score, position});
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [&ix](const RankedPair &a, const RankedPair &b) { return compareRanked(a, b, ix); });

    QList<OnlineCatalogAsset> assets;
    assets.reserve(qsizetype(pairs.size()));
    for (const RankedPair &pair : pairs)
        assets.append(ix.onlineAsset(pair.position));
    if (totalMatchCount)
        *totalMatchCount = int(pairs.size());
    return assets;
}

// The prefix keeps the two id ranges apart: local asset 7 and catalogue asset 7 become "local:7"
// and "online:7".
QString SearchCoordinator::resultKey(const UnifiedSearchResultSnapshot &snapshot)
{
    if (snapshot.resultType == u"local")
        return QStringLiteral("local:%1").arg(snapshot.local.id);
    return QStringLiteral("online:%1").arg(snapshot.online.catalogAssetId);
}

namespace {

// Each new submission restarts the timer, so typing quickly leads to one search, 45 ms after the
// last change.
constexpr int DebounceMs = 45;

} // namespace

SearchCoordinator::SearchCoordinator(QObject *parent) : QObject(parent)
{
    // Qt needs these list types registered by name to carry them as signal arguments over queued
    // connections.
    qRegisterMetaType<QList<UnifiedSearchResultSnapshot>>("QList<UnifiedSearchResultSnapshot>");
    qRegisterMetaType<QList<OnlineCatalogAsset>>("QList<OnlineCatalogAsset>");
    for (QTimer *timer : {&m_globalTimer, &m_onlineTimer, &m_quickTimer}) {
        timer->setSingleShot(true);
        timer->setInterval(DebounceMs);
    }
    connect(&m_globalTimer, &QTimer::timeout, this, &SearchCoordinator::startGlobalWork);
    connect(&m_onlineTimer, &QTimer::timeout, this, &SearchCoordinator::startOnlineWork);
    connect(&m_quickTimer, &QTimer::timeout, this, &SearchCoordinator::startQuickSearchWork);
    // With one thread, the searches of this coordinator run one after another, and the priority
    // given at start decides which waiting search is next.
    m_pool.setMaxThreadCount(1);
}

SearchCoordinator::~SearchCoordinator()
{
    // A running pass keeps its own index reference and copies; wait for it so
    // that nothing runs on behalf of a coordinator that is gone. Deliveries it
    // posts meanwhile are discarded with this object's pending events.
    m_pool.clear();
    m_pool.waitForDone();
}

// Installs the new index and returns the old one, which leaves it to the caller when to let go of
// it. Raising the generations makes results computed from the old index be dropped on arrival. No
// search is repeated by this, so callers that want fresh results must submit again.
SearchCoordinator::IndexPointer SearchCoordinator::setIndex(IndexPointer index)
{
    std::swap(m_index, index);
    ++m_globalGeneration;
    ++m_onlineGeneration;
    ++m_quickGeneration;
    return index;
}

// Builds the index on the calling thread and returns when it is in place. The old index is
// released here, unless a running pass still holds a reference.
void SearchCoordinator::setSources(const QList<AssetSummary> &assets, const QHash<qint64, QStringList> &tagsByAssetId,
                                   const QList<OnlineCatalogAsset> &catalogAssets)
{
    setIndex(buildIndex(assets, tagsByAssetId, catalogAssets));
}

// Stores the request and restarts the timer. The generation rises for a blank text too, so a
// search still running for the previous text delivers nothing afterwards. A blank text starts no
// search and emits no signal, so the caller clears its own rows.
void SearchCoordinator::submitGlobal(const QString &text, const QString &typeFilter, bool localOnly)
{
    m_globalText = text;
    m_globalTypeFilter = typeFilter;
    m_globalLocalOnly = localOnly;
    ++m_globalGeneration;
    if (text.trimmed().isEmpty())
        m_globalTimer.stop();
    else
        m_globalTimer.start();
}

// A blank text still starts a search here, unlike in the other two submissions, so the catalogue
// can be listed by creator or type alone.
void SearchCoordinator::submitOnline(const QString &text, const QString &creator, const QString &assetType)
{
    m_onlineText = text;
    m_onlineCreator = creator;
    m_onlineAssetType = assetType;
    ++m_onlineGeneration;
    m_onlineTimer.start();
}

void SearchCoordinator::submitQuickSearch(const QString &text, bool localOnly)
{
    m_quickText = text;
    m_quickLocalOnly = localOnly;
    ++m_quickGeneration;
    if (text.trimmed().isEmpty())
        m_quickTimer.stop();
    else
        m_quickTimer.start();
}

void SearchCoordinator::startGlobalWork()
{
    // The fast limit, the full limit, the generation counter and the two signals are all that sets
    // a global search apart, so startLocalSearch can serve both kinds through member pointers.
    static const LocalSearch global{30, 100, &SearchCoordinator::m_globalGeneration,
                                    &SearchCoordinator::globalFastResultsReady,
                                    &SearchCoordinator::globalResultsReady};
    startLocalSearch(global, m_globalText, m_globalTypeFilter, m_globalLocalOnly, 0);
}

void SearchCoordinator::startQuickSearchWork()
{
    static const LocalSearch quick{8, 20, &SearchCoordinator::m_quickGeneration,
                                   &SearchCoordinator::quickSearchFastResultsReady,
                                   &SearchCoordinator::quickSearchResultsReady};
    // Quick Search jumps ahead of waiting global and online searches.
    startLocalSearch(quick, m_quickText, QString(), m_quickLocalOnly, 1);
}

// Runs both passes in one pool task and posts two deliveries: the fast rows as soon as they exist,
// then the additional rows with the total. The task works on its own copies and a shared index
// pointer, so a later submission or a new index does not disturb it.
void SearchCoordinator::startLocalSearch(const LocalSearch &search, const QString &text, const QString &typeFilter,
                                         bool localOnly, int priority)
{
    const QPointer<SearchCoordinator> self(this);
    const IndexPointer index = m_index;
    // Read when the work starts, after the timer, so it belongs to the text passed in. A
    // submission during the search raises the counter, and both deliveries then fail the
    // comparison.
    const qint64 generation = this->*search.generation;
    m_pool.start(
        [self, index, text, typeFilter, localOnly, generation, search]() {
            const SearchQuery query = prepareQuery(parseSearchQuery(text));
            const QList<UnifiedSearchResultSnapshot> fastRows =
                runFastPass(index, query, search.fastLimit, typeFilter, localOnly);
            if (!self)
                return;
            // Posted to the coordinator's thread, so the signal is emitted there. The generation
            // is compared on delivery and not here, because a new submission can arrive while the
            // event waits in the queue.
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation, search, fastRows]() {
                    if (self && generation == self.data()->*search.generation)
                        (self.data()->*search.fastReady)(fastRows);
                },
                Qt::QueuedConnection);

            int total = 0;
            const QList<UnifiedSearchResultSnapshot> fullRows =
                runFullPass(index, query, search.fullLimit, typeFilter, localOnly, &total);
            // The merged rows exclude those already sent, whereas total counts the full pass's
            // matches, the fast rows' among them. A receiver appends the rows and must not take
            // their number for the total.
            const QList<UnifiedSearchResultSnapshot> merged = mergeResults(fastRows, fullRows, search.fullLimit);
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation, search, merged, total]() {
                    if (self && generation == self.data()->*search.generation)
                        (self.data()->*search.ready)(merged, total);
                },
                Qt::QueuedConnection);
        },
        priority);
}

// Follows the pattern of startLocalSearch with a single delivery, since the online list has no
// fast pass.
void SearchCoordinator::startOnlineWork()
{
    const QPointer<SearchCoordinator> self(this);
    const IndexPointer index = m_index;
    // The request is copied on the coordinator's thread because a submission may overwrite the
    // members while the pool thread is searching.
    const QString text = m_onlineText;
    const QString creator = m_onlineCreator;
    const QString assetType = m_onlineAssetType;
    const qint64 generation = m_onlineGeneration;
    m_pool.start(
        [self, index, text, creator, assetType, generation]() {
            int total = 0;
            const QList<OnlineCatalogAsset> assets = runOnline(index, text, creator, assetType, &total);
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation, assets, total]() {
                    if (self && generation == self->m_onlineGeneration)
                        emit self->onlineResultsReady(assets, total);
                },
                Qt::QueuedConnection);
        },
        0);
}
