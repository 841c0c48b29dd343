#include "search/SearchCoordinator.h"

#include "library/AssetAnalyzer.h"
#include "search/BoundedEditDistance.h"
#include "search/SearchQueryMatcher.h"

#include <QMetaObject>
#include <QPointer>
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

QString compactText(const QString &text)
{
    return AssetAnalyzer::tokens(text).join(QString());
}

// Adds p under every prefix of s that is two or more code units long. The
// posting lists stay ascending and repeat-free because all keys of one entry
// are added before the next entry.
void addPrefixKeys(QHash<QString, QList<int>> &prefixIndex, const QString &s, int p)
{
    const qsizetype n = s.size();
    for (qsizetype k = 2; k <= n; ++k) {
        // Look up through a non-owning view; copy the key only when it is new.
        const QString probe = QString::fromRawData(s.constData(), k);
        auto it = prefixIndex.find(probe);
        if (it == prefixIndex.end())
            prefixIndex.insert(QString(s.constData(), k), QList<int>{p});
        else if (it->constLast() != p)
            it->append(p);
    }
}

void addFieldKeys(QHash<QString, QList<int>> &prefixIndex, const Field &field, int p)
{
    addPrefixKeys(prefixIndex, field.text, p);
    for (const QString &token : field.tokens)
        addPrefixKeys(prefixIndex, token, p);
}

// Plain UTF-16 code-unit order (no code-point or locale adjustment), so that
// ranking is the same on every platform and Qt version.
bool lessByCodeUnits(const QString &a, const QString &b)
{
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
}

inline bool startsWith(const QString &text, const QString &s)
{
    return text.size() >= s.size() && std::memcmp(text.constData(), s.constData(), s.size() * sizeof(QChar)) == 0;
}

inline bool contains(const QString &text, const QString &s)
{
    return text.size() >= s.size() && QStringView(text).indexOf(QStringView(s)) >= 0;
}

int fuzzyScore(const QString &s, const Field &field)
{
    const int length = int(s.size());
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
    return examined * 8 > index.vocabulary.size() * patterns;
}

UnifiedSearchResultSnapshot snapshotFor(const Entry &entry, int score)
{
    UnifiedSearchResultSnapshot snapshot;
    snapshot.score = score;
    if (entry.kind == EntryKind::Online) {
        snapshot.resultType = QStringLiteral("online");
        snapshot.online = entry.online;
        // Only local image sources reach the views; a web address would make
        // the grid fetch outside the thumbnail queue.
        if (!snapshot.online.thumbnailUrl.startsWith(QLatin1String("image://")))
            snapshot.online.thumbnailUrl = QString();
    } else {
        snapshot.resultType = QStringLiteral("local");
        snapshot.local = entry.local;
    }
    return snapshot;
}

QList<UnifiedSearchResultSnapshot> snapshotsFor(const Index &index, const std::vector<RankedPair> &pairs,
                                                qsizetype count)
{
    QList<UnifiedSearchResultSnapshot> rows;
    rows.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        rows.append(snapshotFor(index.entries.at(pairs[i].position), pairs[i].score));
    return rows;
}

// The best `limit` ranked pairs seen so far, in a heap whose top is the
// worst pair held. Once the heap is full, an entry whose score cannot be
// below the name bound of the matcher is dismissed unscored when that bound
// already ranks it after the worst pair held.
class BoundedRanking
{
public:
    BoundedRanking(const Index &index, int limit) : m_index(index), m_limit(size_t(std::max(limit, 0)))
    {
        m_heap.reserve(m_limit);
    }

    // Whether the entry at position cannot enter, judged from its name alone.
    bool cannotEnter(int position, const SearchQueryMatcher &matcher) const
    {
        if (m_limit == 0)
            return true;
        if (m_heap.size() < m_limit || m_index.nameRanks.size() != m_index.entries.size())
            return false;
        // A name that sorts after the worst pair's loses the tie of equal scores.
        const RankedPair &worst = m_heap.front();
        const bool later = m_index.nameRanks.at(position) > m_index.nameRanks.at(worst.position);
        const int needed = later ? worst.score : worst.score + 1;
        return matcher.lowerBound(position, needed) >= needed;
    }

    void offer(const RankedPair &pair)
    {
        if (m_limit == 0)
            return;
        auto worse = [this](const RankedPair &a, const RankedPair &b) {
            return SearchCoordinator::compareRanked(a, b, m_index);
        };
        if (m_heap.size() < m_limit) {
            m_heap.push_back(pair);
            std::push_heap(m_heap.begin(), m_heap.end(), worse);
        } else if (SearchCoordinator::compareRanked(pair, m_heap.front(), m_index)) {
            std::pop_heap(m_heap.begin(), m_heap.end(), worse);
            m_heap.back() = pair;
            std::push_heap(m_heap.begin(), m_heap.end(), worse);
        }
    }

    // The held pairs, best first.
    std::vector<RankedPair> take()
    {
        std::sort(m_heap.begin(), m_heap.end(), [this](const RankedPair &a, const RankedPair &b) {
            return SearchCoordinator::compareRanked(a, b, m_index);
        });
        return std::move(m_heap);
    }

private:
    const Index &m_index;
    size_t m_limit;
    std::vector<RankedPair> m_heap;
};

} // namespace

namespace {

// Builds each Field once per distinct source string and hands out shared
// copies: file names and tags repeat across a library, and a shared Field
// costs one list slot instead of its own text and token list. Tokens share
// one string per distinct value, a single-token field's text is its token,
// and every entry's token ids are recorded in field order.
class TokenInterner
{
public:
    explicit TokenInterner(SearchCoordinator::SearchIndex &index) : m_index(index) {}

    Field field(const QString &source)
    {
        const auto cached = m_fields.constFind(source);
        if (cached != m_fields.constEnd())
            return *cached;
        Field field;
        field.tokens = AssetAnalyzer::tokens(source);
        for (QString &token : field.tokens) {
            const auto shared = m_strings.constFind(token);
            if (shared != m_strings.constEnd())
                token = *shared;
            else
                m_strings.insert(token);
        }
        field.text = field.tokens.size() == 1 ? field.tokens.constFirst() : field.tokens.join(QString());
        m_fields.insert(source, field);
        return field;
    }

    // The fields of a list of strings; equal lists share one list.
    QList<Field> fields(const QStringList &sources)
    {
        const auto cached = m_lists.constFind(sources);
        if (cached != m_lists.constEnd())
            return *cached;
        QList<Field> list;
        list.reserve(sources.size());
        for (const QString &source : sources)
            list.append(field(source));
        m_lists.insert(sources, list);
        return list;
    }

    void add(const Field &field)
    {
        for (const QString &token : field.tokens) {
            auto it = m_ids.constFind(token);
            if (it == m_ids.constEnd()) {
                it = m_ids.insert(token, int(m_index.vocabulary.size()));
                m_index.vocabulary.append(token);
                m_index.tokenPostings.append(QList<int>());
            }
            m_index.tokenIds.append(*it);
            QList<int> &postings = m_index.tokenPostings[*it];
            if (postings.isEmpty() || postings.constLast() != m_position)
                postings.append(m_position);
        }
        m_index.fieldTokenCounts.append(int(field.tokens.size()));
    }

    void addEntry(const Entry &entry)
    {
        m_position = int(m_index.entryTokens.size());
        m_index.entryTokens.append({m_index.tokenIds.size(), m_index.fieldTokenCounts.size(),
                                    int(entry.fileNames.size()), int(entry.tags.size())});
        add(entry.name);
        add(entry.creator);
        for (const Field &field : entry.fileNames)
            add(field);
        for (const Field &field : entry.tags)
            add(field);
        add(entry.type);
        add(entry.description);
    }

private:
    SearchCoordinator::SearchIndex &m_index;
    QHash<QString, int> m_ids;
    QSet<QString> m_strings;
    QHash<QString, Field> m_fields;
    QHash<QStringList, QList<Field>> m_lists;
    int m_position = 0;
};

} // namespace

SearchCoordinator::IndexPointer SearchCoordinator::buildIndex(const QList<AssetSummary> &assets,
                                                              const QHash<qint64, QStringList> &tagsByAssetId,
                                                              const QList<OnlineCatalogAsset> &catalogAssets)
{
    auto index = std::make_shared<SearchIndex>();
    index->entries.reserve(assets.size() + catalogAssets.size());
    index->entryTokens.reserve(assets.size() + catalogAssets.size());
    TokenInterner interner(*index);

    for (const AssetSummary &asset : assets) {
        const int p = int(index->entries.size());
        Entry entry;
        entry.kind = EntryKind::Local;
        entry.local = asset;
        entry.name = interner.field(asset.name);
        entry.fileNames = interner.fields(asset.fileNames);
        const auto tags = tagsByAssetId.constFind(asset.id);
        if (tags != tagsByAssetId.constEnd())
            entry.tags = interner.fields(*tags);
        entry.resolutions = asset.resolutions;
        entry.hasLod = asset.hasLod;
        entry.hasPacked = asset.hasPacked;
        entry.foldedName = asset.name.toCaseFolded();

        addFieldKeys(index->prefixIndex, entry.name, p);
        for (const Field &tag : std::as_const(entry.tags))
            addFieldKeys(index->prefixIndex, tag, p);
        interner.addEntry(entry);
        index->entries.append(std::move(entry));
    }
    index->localCount = int(index->entries.size());

    static const QStringList resolutionLabels{QStringLiteral("1k"), QStringLiteral("2k"), QStringLiteral("4k"),
                                              QStringLiteral("8k"), QStringLiteral("16k")};
    index->onlineEntries.reserve(catalogAssets.size());
    for (const OnlineCatalogAsset &asset : catalogAssets) {
        const int p = int(index->entries.size());
        Entry entry;
        entry.kind = EntryKind::Online;
        entry.online = asset;
        entry.name = interner.field(asset.assetName);
        entry.foldedName = asset.assetName.toCaseFolded();
        entry.creator = interner.field(asset.creatorName + u' ' + asset.creatorSlug);
        entry.type = interner.field(asset.assetTypeName + u' ' + asset.assetTypeSlug);
        entry.description = interner.field(asset.description);
        entry.tags = interner.fields(asset.tags);

        auto collectResolutions = [&entry](const QStringList &tokens) {
            for (const QString &token : tokens) {
                if (resolutionLabels.contains(token) && !entry.resolutions.contains(token))
                    entry.resolutions.append(token);
            }
        };
        collectResolutions(entry.name.tokens);
        for (const Field &tag : std::as_const(entry.tags))
            collectResolutions(tag.tokens);

        // The catalog has no file analysis; guess the flags from the words
        // (deliberately loose: "normal" holds "orm").
        const QString words = compactText(asset.assetName + u' ' + asset.description + u' '
                                          + asset.tags.join(u' '));
        entry.hasLod = words.contains(QLatin1String("lod"));
        entry.hasPacked = words.contains(QLatin1String("packed")) || words.contains(QLatin1String("orm"))
            || words.contains(QLatin1String("arm"));

        addFieldKeys(index->prefixIndex, entry.name, p);
        for (const Field &tag : std::as_const(entry.tags))
            addFieldKeys(index->prefixIndex, tag, p);
        addFieldKeys(index->prefixIndex, entry.creator, p);

        interner.addEntry(entry);
        index->onlineEntries.append(p);
        index->entries.append(std::move(entry));
    }

    std::vector<int> byName(size_t(index->entries.size()));
    std::iota(byName.begin(), byName.end(), 0);
    std::sort(byName.begin(), byName.end(), [&index](int a, int b) {
        return lessByCodeUnits(index->entries.at(a).foldedName, index->entries.at(b).foldedName);
    });
    index->nameRanks.resize(index->entries.size());
    int rank = 0;
    for (size_t i = 0; i < byName.size(); ++i) {
        if (i > 0 && index->entries.at(byName[i]).foldedName != index->entries.at(byName[i - 1]).foldedName)
            ++rank;
        index->nameRanks[byName[i]] = rank;
    }
    return index;
}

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

int SearchCoordinator::fieldScore(bool phrase, const QString &s, const SearchIndex::Field &field)
{
    if (phrase)
        return !s.isEmpty() && contains(field.text, s) ? 0 : NoMatch;

    if (s.isEmpty() || field.text.isEmpty())
        return NoMatch;
    if (s == field.text)
        return 0;
    for (const QString &token : field.tokens) {
        if (token == s)
            return 1;
    }
    for (const QString &token : field.tokens) {
        if (startsWith(token, s))
            return 2;
    }
    if (contains(field.text, s))
        return 3;
    return fuzzyScore(s, field);
}

int SearchCoordinator::entryScore(bool phrase, const QString &s, const SearchIndex::Entry &entry)
{
    // Fields in ascending offset order; once the best score is no worse than
    // the next offset, no later field can improve it.
    int best = withOffset(fieldScore(phrase, s, entry.name), 0);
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
    best = std::min(best, withOffset(fieldScore(phrase, s, entry.type), 6));
    if (best <= 7)
        return best;
    return std::min(best, withOffset(fieldScore(phrase, s, entry.description), 7));
}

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

int SearchCoordinator::fastTermScore(const SearchIndex::Entry &entry, const QString &term)
{
    if (term.isEmpty())
        return NoMatch;

    const int nameScore = fastFieldScore(entry.name, term);
    if (nameScore != NoMatch)
        return nameScore;
    if (contains(entry.name.text, term))
        return 3;

    const int creatorScore = fastFieldScore(entry.creator, term);
    if (creatorScore == 0)
        return 3;
    int best = withOffset(creatorScore, 3);
    for (const Field &tag : entry.tags)
        best = std::min(best, withOffset(fastFieldScore(tag, term), 5));
    for (const Field &fileName : entry.fileNames)
        best = std::min(best, withOffset(fastFieldScore(fileName, term), 4));
    if (best >= 7)
        best = std::min(best, withOffset(fastFieldScore(entry.type, term), 6));
    return best;
}

bool SearchCoordinator::fastPhraseMatch(const SearchIndex::Entry &entry, const QString &phrase)
{
    if (phrase.isEmpty())
        return false;
    return contains(entry.name.text, phrase) || contains(entry.creator.text, phrase)
        || contains(entry.type.text, phrase) || anyFieldContains(entry.fileNames, phrase)
        || anyFieldContains(entry.tags, phrase);
}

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
        matches = (filter.value == u"true") == entry.hasLod;
        break;
    case SearchFilterKey::Packed:
        matches = (filter.value == u"true") == entry.hasPacked;
        break;
    default:
        return false;
    }
    return matches != filter.negated;
}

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
    if (asset.hasMesh)
        return QStringLiteral("mesh");
    if (asset.hasMaterial || asset.textures > 0)
        return QStringLiteral("material");
    if (asset.hasHdri)
        return QStringLiteral("hdri");
    return QStringLiteral("asset");
}

bool SearchCoordinator::compareRanked(const RankedPair &a, const RankedPair &b, const SearchIndex &index)
{
    if (a.score != b.score)
        return a.score < b.score;
    if (index.nameRanks.size() == index.entries.size()) {
        const int ra = index.nameRanks.at(a.position);
        const int rb = index.nameRanks.at(b.position);
        if (ra != rb)
            return ra < rb;
    } else {
        const QString &na = index.entries.at(a.position).foldedName;
        const QString &nb = index.entries.at(b.position).foldedName;
        if (na != nb)
            return lessByCodeUnits(na, nb);
    }
    const Entry &ea = index.entries.at(a.position);
    const Entry &eb = index.entries.at(b.position);
    if (ea.kind != eb.kind)
        return ea.kind == EntryKind::Local;
    if (ea.kind == EntryKind::Local)
        return ea.local.id < eb.local.id;
    return ea.online.catalogAssetId < eb.online.catalogAssetId;
}

QList<UnifiedSearchResultSnapshot> SearchCoordinator::runFastPass(const IndexPointer &index,
                                                                  const SearchQuery &preparedQuery, int limit,
                                                                  const QString &typeFilter, bool localOnly)
{
    if (!index || limit <= 0)
        return {};
    const SearchIndex &ix = *index;
    const int total = localOnly ? ix.localCount : int(ix.entries.size());

    // Candidates: the shortest posting list among the include terms, else every entry.
    const QList<int> *postings = nullptr;
    for (const QString &term : preparedQuery.includeTerms) {
        const auto it = ix.prefixIndex.constFind(term);
        if (it != ix.prefixIndex.constEnd() && (!postings || it->size() < postings->size()))
            postings = &*it;
    }

    const qsizetype examined = postings ? postings->size() : total;
    std::optional<SearchQueryMatcher> matcher;
    if (worthMatcher(ix, preparedQuery, examined))
        matcher.emplace(ix, preparedQuery, SearchQueryMatcher::Mode::Fast);

    BoundedRanking ranking(ix, limit);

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

    auto consider = [&](int position) {
        if (matcher && ranking.cannotEnter(position, *matcher))
            return;
        const Entry &entry = ix.entries.at(position);
        const int sum = matcher ? matcher->score(position) : fastScore(entry);
        if (sum == NoMatch || (!typeFilter.isEmpty() && entryTypeName(entry) != typeFilter))
            return;
        ranking.offer({sum, position});
    };

    std::vector<int> narrowed;
    if (postings) {
        for (const int position : *postings) {
            if (position >= total)
                break;
            consider(position);
        }
    } else if (matcher && matcher->candidatesWorthGathering()) {
        matcher->gatherCandidates(total, &narrowed);
        // Same entries in the same order as the scan, less those that cannot match.
        for (const int position : narrowed)
            consider(position);
    } else {
        for (int position = 0; position < total; ++position)
            consider(position);
    }

    const std::vector<RankedPair> best = ranking.take();
    return snapshotsFor(ix, best, qsizetype(best.size()));
}

QList<UnifiedSearchResultSnapshot> SearchCoordinator::runFullPass(const IndexPointer &index,
                                                                  const SearchQuery &preparedQuery, int limit,
                                                                  const QString &typeFilter, bool localOnly,
                                                                  int *totalMatchCount)
{
    if (totalMatchCount)
        *totalMatchCount = 0;
    if (!index)
        return {};
    const SearchIndex &ix = *index;
    const int total = localOnly ? ix.localCount : int(ix.entries.size());

    std::optional<SearchQueryMatcher> matcher;
    if (worthMatcher(ix, preparedQuery, total))
        matcher.emplace(ix, preparedQuery, SearchQueryMatcher::Mode::Full);

    // Every match is counted; only those that can still enter the head are scored.
    BoundedRanking ranking(ix, limit);
    int count = 0;
    auto consider = [&](int position) {
        if (matcher && ranking.cannotEnter(position, *matcher)) {
            if (matcher->matches(position)
                && (typeFilter.isEmpty() || entryTypeName(ix.entries.at(position)) == typeFilter))
                ++count;
            return;
        }
        const Entry &entry = ix.entries.at(position);
        const int score = matcher ? matcher->score(position) : queryScore(entry, preparedQuery);
        // The type test comes second: the matcher needs no entry record, so
        // most entries are rejected without touching theirs.
        if (score != NoMatch && (typeFilter.isEmpty() || entryTypeName(entry) == typeFilter)) {
            ++count;
            ranking.offer({score, position});
        }
    };
    std::vector<int> narrowed;
    if (matcher && matcher->candidatesWorthGathering()) {
        matcher->gatherCandidates(total, &narrowed);
        for (const int position : narrowed)
            consider(position);
    } else {
        for (int position = 0; position < total; ++position)
            consider(position);
    }
    if (totalMatchCount)
        *totalMatchCount = count;

    const std::vector<RankedPair> best = ranking.take();
    return snapshotsFor(ix, best, qsizetype(best.size()));
}

QList<UnifiedSearchResultSnapshot> SearchCoordinator::mergeResults(const QList<UnifiedSearchResultSnapshot> &fastRows,
                                                                   const QList<UnifiedSearchResultSnapshot> &fullRows,
                                                                   int limit)
{
    QSet<QString> delivered;
    delivered.reserve(fastRows.size() + fullRows.size());
    for (const UnifiedSearchResultSnapshot &row : fastRows)
        delivered.insert(resultKey(row));

    QList<UnifiedSearchResultSnapshot> merged;
    const qsizetype room = limit - fastRows.size();
    if (room <= 0)
        return merged;
    merged.reserve(room);
    for (const UnifiedSearchResultSnapshot &row : fullRows) {
        const QString key = resultKey(row);
        if (delivered.contains(key))
            continue;
        delivered.insert(key);
        merged.append(row);
        if (fastRows.size() + merged.size() >= limit)
            break;
    }
    return merged;
}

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
        const Entry &entry = ix.entries.at(position);
        if (!creator.isEmpty() && entry.online.creatorSlug.compare(creator, Qt::CaseInsensitive) != 0)
            continue;
        if (!assetType.isEmpty() && entry.online.assetTypeSlug.compare(assetType, Qt::CaseInsensitive) != 0)
            continue;
        const int score = matcher ? matcher->score(position) : queryScore(entry, prepared);
        if (score != NoMatch)
            pairs.push_back({score, position});
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [&ix](const RankedPair &a, const RankedPair &b) { return compareRanked(a, b, ix); });

    QList<OnlineCatalogAsset> assets;
    assets.reserve(qsizetype(pairs.size()));
    for (const RankedPair &pair : pairs)
        assets.append(ix.entries.at(pair.position).online);
    if (totalMatchCount)
        *totalMatchCount = int(pairs.size());
    return assets;
}

QString SearchCoordinator::resultKey(const UnifiedSearchResultSnapshot &snapshot)
{
    if (snapshot.resultType == u"local")
        return QStringLiteral("local:%1").arg(snapshot.local.id);
    return QStringLiteral("online:%1").arg(snapshot.online.catalogAssetId);
}

namespace {

constexpr int DebounceMs = 45;

} // namespace

SearchCoordinator::SearchCoordinator(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<QList<UnifiedSearchResultSnapshot>>("QList<UnifiedSearchResultSnapshot>");
    qRegisterMetaType<QList<OnlineCatalogAsset>>("QList<OnlineCatalogAsset>");
    for (QTimer *timer : {&m_globalTimer, &m_onlineTimer, &m_quickTimer}) {
        timer->setSingleShot(true);
        timer->setInterval(DebounceMs);
    }
    connect(&m_globalTimer, &QTimer::timeout, this, &SearchCoordinator::startGlobalWork);
    connect(&m_onlineTimer, &QTimer::timeout, this, &SearchCoordinator::startOnlineWork);
    connect(&m_quickTimer, &QTimer::timeout, this, &SearchCoordinator::startQuickSearchWork);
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

SearchCoordinator::IndexPointer SearchCoordinator::setIndex(IndexPointer index)
{
    std::swap(m_index, index);
    ++m_globalGeneration;
    ++m_onlineGeneration;
    ++m_quickGeneration;
    return index;
}

void SearchCoordinator::setSources(const QList<AssetSummary> &assets, const QHash<qint64, QStringList> &tagsByAssetId,
                                   const QList<OnlineCatalogAsset> &catalogAssets)
{
    setIndex(buildIndex(assets, tagsByAssetId, catalogAssets));
}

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

void SearchCoordinator::startLocalSearch(const LocalSearch &search, const QString &text, const QString &typeFilter,
                                         bool localOnly, int priority)
{
    const QPointer<SearchCoordinator> self(this);
    const IndexPointer index = m_index;
    const qint64 generation = this->*search.generation;
    m_pool.start(
        [self, index, text, typeFilter, localOnly, generation, search]() {
            const SearchQuery query = prepareQuery(parseSearchQuery(text));
            const QList<UnifiedSearchResultSnapshot> fastRows =
                runFastPass(index, query, search.fastLimit, typeFilter, localOnly);
            if (!self)
                return;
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

void SearchCoordinator::startOnlineWork()
{
    const QPointer<SearchCoordinator> self(this);
    const IndexPointer index = m_index;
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
