#include "search/SearchQueryMatcher.h"

#include "search/BoundedEditDistance.h"

#include <QVarLengthArray>

#include <algorithm>
#include <bit>
#include <cstring>

using Index = SearchCoordinator::SearchIndex;

namespace {

constexpr int NoMatch = SearchCoordinator::NoMatch;
// Patterns up to this length find matches that span tokens by stepping one
// bit per pattern position through a 64-bit mask; longer ones search the text.
constexpr int MaxSteppedLength = 63;

inline bool sameUnits(const QChar *a, const QChar *b, qsizetype count)
{
    return std::memcmp(a, b, size_t(count) * sizeof(QChar)) == 0;
}

} // namespace

SearchQueryMatcher::SearchQueryMatcher(const SearchCoordinator::SearchIndex &index, const SearchQuery &preparedQuery,
                                       Mode mode)
    : m_index(index), m_mode(mode), m_filters(preparedQuery.filters)
{
    for (const QString &term : preparedQuery.includeTerms)
        m_includeTerms.push_back(compile(term, true));
    for (const QString &term : preparedQuery.excludeTerms)
        m_excludeTerms.push_back(compile(term, true));
    for (const QString &phrase : preparedQuery.includePhrases)
        m_includePhrases.push_back(compile(phrase, false));
    for (const QString &phrase : preparedQuery.excludePhrases)
        m_excludePhrases.push_back(compile(phrase, false));
}

SearchQueryMatcher::Pattern SearchQueryMatcher::compile(const QString &text, bool termMode) const
{
    Pattern pattern;
    pattern.text = text;
    pattern.length = int(text.size());
    pattern.allowance = std::max(1, pattern.length / 3);
    if (pattern.length == 0)
        return pattern; // never matches; the tables stay empty
    pattern.stepped = pattern.length <= MaxSteppedLength;

    const bool fuzzy = termMode && m_mode == Mode::Full;
    const int L = pattern.length;
    const int d = pattern.allowance;
    const QChar *s = text.constData();
    const qsizetype count = m_index.vocabulary.size();
    pattern.facts.resize(size_t(count));
    pattern.roles.assign(size_t(count), 0);

    for (qsizetype v = 0; v < count; ++v) {
        const QString &token = m_index.vocabulary.at(v);
        const QChar *t = token.constData();
        const int m = int(token.size());
        TokenFacts &facts = pattern.facts[size_t(v)];
        facts.length = m;

        if (m >= L && sameUnits(t, s, L))
            facts.flags = m == L ? quint8(Equal | Prefix | Inside) : quint8(Prefix | Inside);
        else if (m > L && QStringView(token).indexOf(QStringView(text)) >= 0)
            facts.flags = Inside;

        if (fuzzy && std::abs(m - L) <= d) {
            const int distance = boundedEditDistance(text, token, d);
            if (distance <= d)
                facts.distance = quint8(distance);
        }

        if (pattern.stepped && !(facts.flags & Inside)) {
            for (int k = 1; k <= std::min(m, L - 1); ++k) {
                if (sameUnits(t + m - k, s, k))
                    facts.startMask |= quint64(1) << k;
            }
            for (int k = 1; k + m <= L - 1; ++k) {
                if (sameUnits(s + k, t, m))
                    facts.middleMask |= quint64(1) << k;
            }
            for (int k = std::max(1, L - m); k <= L - 1; ++k) {
                if (sameUnits(t, s + k, L - k))
                    facts.endMask |= quint64(1) << k;
            }
        }
        quint8 roles = 0;
        if (facts.flags != 0 || facts.distance != Beyond || !pattern.stepped)
            roles |= Anchor;
        if (facts.startMask != 0)
            roles |= SpanStart;
        if (facts.endMask != 0)
            roles |= SpanEnd;
        if (facts.flags & Prefix)
            roles |= PrefixRole;
        pattern.roles[size_t(v)] = roles;
    }
    return pattern;
}


bool SearchQueryMatcher::textEquals(const Pattern &pattern, const FieldRef &field) const
{
    // Called only when the tokens' lengths add up to the pattern's length:
    // compare token by token against the shared vocabulary strings.
    const QChar *s = pattern.text.constData();
    for (int i = 0; i < field.count; ++i) {
        const QString &token = m_index.vocabulary.at(field.ids[i]);
        if (!sameUnits(token.constData(), s, token.size()))
            return false;
        s += token.size();
    }
    return true;
}

bool SearchQueryMatcher::fieldContains(const Pattern &pattern, const FieldRef &field) const
{
    if (field.count == 0 || pattern.length == 0)
        return false;
    if (!pattern.stepped) {
        // Rare (very long patterns): rebuild the text from its tokens.
        QString text;
        for (int i = 0; i < field.count; ++i)
            text += m_index.vocabulary.at(field.ids[i]);
        return text.contains(pattern.text);
    }
    // Bit k of state: the text read so far ends with the pattern's first k units.
    quint64 state = 0;
    for (int i = 0; i < field.count; ++i) {
        const TokenFacts &facts = pattern.facts[size_t(field.ids[i])];
        if ((facts.flags & Inside) || (state & facts.endMask))
            return true;
        const quint64 middle = state & facts.middleMask;
        state = (middle ? middle << facts.length : 0) | facts.startMask;
    }
    return false;
}

int SearchQueryMatcher::termFieldScore(const Pattern &pattern, const FieldRef &field) const
{
    if (field.count == 0 || pattern.length == 0)
        return NoMatch;
    // The full scoring begins with the fast one's equality and prefix ranks.
    const int fast = fastFieldScore(pattern, field);
    if (fast != NoMatch)
        return fast;
    if (fieldContains(pattern, field))
        return 3;
    int best = Beyond;
    for (int i = 0; i < field.count; ++i)
        best = std::min(best, int(pattern.facts[size_t(field.ids[i])].distance));
    return best <= pattern.allowance ? 4 + best : NoMatch;
}

int SearchQueryMatcher::fastFieldScore(const Pattern &pattern, const FieldRef &field) const
{
    if (field.count == 0 || pattern.length == 0)
        return NoMatch;
    bool prefix = false;
    bool equalToken = false;
    int length = 0;
    for (int i = 0; i < field.count; ++i) {
        const TokenFacts &facts = pattern.facts[size_t(field.ids[i])];
        equalToken = equalToken || (facts.flags & Equal);
        prefix = prefix || (facts.flags & Prefix);
        length += facts.length;
    }
    if (length == pattern.length && textEquals(pattern, field))
        return 0;
    if (equalToken)
        return 1;
    return prefix ? 2 : NoMatch;
}

namespace {

// Field offsets of the full scoring, in the order the fields are stored:
// name, creator, file names, tags, type, description.
struct FieldLayout
{
    int fileCount;
    int tagCount;

    int offset(int i) const
    {
        if (i == 0)
            return 0;
        if (i == 1)
            return 3;
        if (i < 2 + fileCount)
            return 4;
        if (i < 2 + fileCount + tagCount)
            return 5;
        return i == 2 + fileCount + tagCount ? 6 : 7;
    }
};

} // namespace

int SearchQueryMatcher::score(int position) const
{
    return evaluate(position, false);
}

bool SearchQueryMatcher::matches(int position) const
{
    return evaluate(position, true) != NoMatch;
}

int SearchQueryMatcher::evaluate(int position, bool matchOnly) const
{
    const quint8 exclusion = size_t(position) < m_exclusions.size() ? m_exclusions[size_t(position)] : quint8(MaybeExcluded);
    if (exclusion == SurelyExcluded)
        return NoMatch;
    const Index::EntryTokens &layoutInfo = m_index.entryTokens.at(position);
    const FieldLayout layout{layoutInfo.fileCount, layoutInfo.tagCount};
    const int fieldCount = 4 + layout.fileCount + layout.tagCount;
    const int *counts = m_index.fieldTokenCounts.constData() + layoutInfo.firstField;
    const int *const entryIds = m_index.tokenIds.constData() + layoutInfo.firstToken;
    const qsizetype tokenCount = (position + 1 < m_index.entryTokens.size()
                                      ? m_index.entryTokens.at(position + 1).firstToken
                                      : m_index.tokenIds.size())
        - layoutInfo.firstToken;

    // Most entries fail on a term or phrase that none of their tokens can
    // take part in: a match needs a token that matches alone, or one that
    // can start and one that can end an occurrence across tokens.
    auto mayMatch = [&](const Pattern &pattern) {
        if (pattern.length == 0)
            return false;
        const quint8 *roles = pattern.roles.data();
        quint8 seen = 0;
        for (qsizetype i = 0; i < tokenCount; ++i) {
            seen |= roles[entryIds[i]];
            if ((seen & Anchor) || (seen & (SpanStart | SpanEnd)) == (SpanStart | SpanEnd))
                return true;
        }
        return false;
    };
    // For a match test: 2 when a token of the entry holds the pattern (or is
    // close enough to it), so it matches; 1 when only a full look can tell;
    // 0 when it cannot match.
    auto presence = [&](const Pattern &pattern) {
        if (pattern.length == 0)
            return 0;
        const quint8 *roles = pattern.roles.data();
        quint8 seen = 0;
        for (qsizetype i = 0; i < tokenCount; ++i) {
            seen |= roles[entryIds[i]];
            if (seen & Anchor)
                return pattern.stepped ? 2 : 1;
        }
        return (seen & (SpanStart | SpanEnd)) == (SpanStart | SpanEnd) ? 1 : 0;
    };
    const FieldRef name{entryIds, counts[0], 0};
    // Full mode: each include term's name score, taken first because the
    // name alone settles most entries.
    QVarLengthArray<int, 8> nameScores;
    if (m_mode == Mode::Full && !matchOnly) {
        for (const Pattern &pattern : m_includeTerms) {
            const int x = termFieldScore(pattern, name);
            if (x == NoMatch && !mayMatch(pattern))
                return NoMatch;
            nameScores.append(x);
        }
    }
    for (const Pattern &pattern : m_includePhrases) {
        if (!mayMatch(pattern))
            return NoMatch;
    }

    // The field table is built only when a field past the name is needed.
    QVarLengthArray<FieldRef, 32> fields;
    auto ensureFields = [&]() {
        if (!fields.isEmpty())
            return;
        fields.resize(fieldCount);
        const int *ids = entryIds;
        for (int i = 0; i < fieldCount; ++i) {
            fields[i] = {ids, counts[i], i};
            ids += counts[i];
        }
    };

    // Best score over the fields with their offsets; stops once no later
    // field can do better. nameScore: the term's name score when known.
    auto bestOverFields = [&](const Pattern &pattern, bool phrase, int nameScore = -1) {
        int best = phrase ? (fieldContains(pattern, name) ? 0 : NoMatch)
                          : (nameScore >= 0 ? nameScore : termFieldScore(pattern, name));
        if (best <= layout.offset(1))
            return best;
        ensureFields();
        for (int i = 1; i < fieldCount; ++i) {
            const int offset = layout.offset(i);
            if (best <= offset)
                break;
            const int x = phrase ? (fieldContains(pattern, fields[i]) ? 0 : NoMatch)
                                 : termFieldScore(pattern, fields[i]);
            if (x != NoMatch)
                best = std::min(best, x + offset);
        }
        return best;
    };

    const int typeField = 2 + layout.fileCount + layout.tagCount;
    auto fastTerm = [&](const Pattern &pattern) {
        if (pattern.length == 0)
            return NoMatch;
        const int nameScore = fastFieldScore(pattern, name);
        if (nameScore != NoMatch)
            return nameScore;
        if (fieldContains(pattern, name))
            return 3;
        if (!mayMatch(pattern))
            return NoMatch;
        ensureFields();
        const int creatorScore = fastFieldScore(pattern, fields[1]);
        if (creatorScore == 0)
            return 3;
        int best = creatorScore == NoMatch ? NoMatch : creatorScore + 3;
        for (int i = 2; i < typeField; ++i) {
            const int x = fastFieldScore(pattern, fields[i]);
            if (x != NoMatch)
                best = std::min(best, x + layout.offset(i));
        }
        if (best >= 7) {
            const int x = fastFieldScore(pattern, fields[typeField]);
            if (x != NoMatch)
                best = std::min(best, x + 6);
        }
        return best;
    };
    auto fastPhrase = [&](const Pattern &pattern) {
        // Every field but the description.
        ensureFields();
        for (int i = 0; i <= typeField; ++i) {
            if (fieldContains(pattern, fields[i]))
                return true;
        }
        return false;
    };

    int sum = 0;
    if (m_mode == Mode::Full && matchOnly) {
        for (const Pattern &pattern : m_includeTerms) {
            const int found = presence(pattern);
            if (found == 0 || (found == 1 && bestOverFields(pattern, false) == NoMatch))
                return NoMatch;
        }
        for (const Pattern &pattern : m_includePhrases) {
            const int found = presence(pattern);
            if (found == 0 || (found == 1 && bestOverFields(pattern, true) == NoMatch))
                return NoMatch;
        }
        for (const Pattern &pattern : m_excludeTerms) {
            if (exclusion && mayMatch(pattern) && bestOverFields(pattern, false) != NoMatch)
                return NoMatch;
        }
        for (const Pattern &pattern : m_excludePhrases) {
            if (exclusion && mayMatch(pattern) && bestOverFields(pattern, true) != NoMatch)
                return NoMatch;
        }
    } else if (m_mode == Mode::Full) {
        for (size_t t = 0; t < m_includeTerms.size(); ++t) {
            const int x = bestOverFields(m_includeTerms[t], false, nameScores[qsizetype(t)]);
            if (x == NoMatch)
                return NoMatch;
            sum += x;
        }
        for (const Pattern &pattern : m_includePhrases) {
            const int x = bestOverFields(pattern, true);
            if (x == NoMatch)
                return NoMatch;
            sum += x;
        }
        for (const Pattern &pattern : m_excludeTerms) {
            if (exclusion && mayMatch(pattern) && bestOverFields(pattern, false) != NoMatch)
                return NoMatch;
        }
        for (const Pattern &pattern : m_excludePhrases) {
            if (exclusion && mayMatch(pattern) && bestOverFields(pattern, true) != NoMatch)
                return NoMatch;
        }
    } else {
        for (const Pattern &pattern : m_includeTerms) {
            const int x = fastTerm(pattern);
            if (x == NoMatch)
                return NoMatch;
            sum += x;
        }
        for (const Pattern &pattern : m_includePhrases) {
            if (!fastPhrase(pattern))
                return NoMatch;
        }
        for (const Pattern &pattern : m_excludeTerms) {
            if (mayMatch(pattern) && fastTerm(pattern) != NoMatch)
                return NoMatch;
        }
        for (const Pattern &pattern : m_excludePhrases) {
            if (mayMatch(pattern) && fastPhrase(pattern))
                return NoMatch;
        }
    }
    for (const SearchFilter &filter : m_filters) {
        if (!m_index.matchesFilter(position, filter))
            return NoMatch;
    }
    return sum;
}

std::vector<const SearchQueryMatcher::Pattern *> SearchQueryMatcher::requiredPatterns() const
{
    std::vector<const Pattern *> required;
    for (const Pattern &pattern : m_includeTerms)
        required.push_back(&pattern);
    for (const Pattern &pattern : m_includePhrases)
        required.push_back(&pattern);
    return required;
}

bool SearchQueryMatcher::candidatesWorthGathering() const
{
    const std::vector<const Pattern *> required = requiredPatterns();
    if (required.empty())
        return false;
    // Cost of gathering: every posting of every token with a part to play.
    qsizetype cost = 0;
    for (const Pattern *pattern : required) {
        for (size_t v = 0; v < pattern->roles.size(); ++v) {
            if (pattern->roles[v] != 0 || (pattern->stepped && pattern->facts[v].middleMask != 0))
                cost += qsizetype(m_index.tokenPostings(qsizetype(v)).size());
        }
    }
    return cost * 4 <= m_index.tokenIds.size();
}

void SearchQueryMatcher::gatherCandidates(int limit, std::vector<int> *positions) const
{
    const std::vector<const Pattern *> required = requiredPatterns();
    const size_t words = (size_t(std::max(limit, 0)) + 63) / 64;
    using Bits = std::vector<quint64>;
    auto mark = [limit](Bits &bits, std::span<const qint32> postings) {
        for (const int p : postings) {
            if (p >= limit)
                break;
            bits[size_t(p) >> 6] |= quint64(1) << (p & 63);
        }
    };
    Bits result(words, ~quint64(0));
    for (const Pattern *pattern : required) {
        // An entry can match when it holds an anchor token, or a token that
        // ends with the pattern's first k units together with one that
        // starts with the rest from k on (adjacent), or, when some token can
        // stand in the middle of an occurrence, a start at k and an end at a
        // later position plus such a middle token.
        Bits anchor(words);
        Bits middle;
        std::vector<Bits> start(size_t(pattern->length));
        std::vector<Bits> end(size_t(pattern->length));
        for (size_t v = 0; v < pattern->roles.size(); ++v) {
            const quint8 roles = pattern->roles[v];
            const bool inMiddle = pattern->stepped && pattern->facts[v].middleMask != 0;
            if (roles == 0 && !inMiddle)
                continue;
            const std::span<const qint32> postings = m_index.tokenPostings(qsizetype(v));
            if (roles & Anchor)
                mark(anchor, postings);
            if (roles & (SpanStart | SpanEnd)) {
                const TokenFacts &facts = pattern->facts[v];
                for (int k = 1; k < pattern->length; ++k) {
                    if (facts.startMask & (quint64(1) << k)) {
                        if (start[size_t(k)].empty())
                            start[size_t(k)].assign(words, 0);
                        mark(start[size_t(k)], postings);
                    }
                    if (facts.endMask & (quint64(1) << k)) {
                        if (end[size_t(k)].empty())
                            end[size_t(k)].assign(words, 0);
                        mark(end[size_t(k)], postings);
                    }
                }
            }
            if (inMiddle) {
                if (middle.empty())
                    middle.assign(words, 0);
                mark(middle, postings);
            }
        }
        Bits reachable = anchor;
        Bits startedBefore; // entries with a start at some k below the current one
        for (int k = 1; k < pattern->length; ++k) {
            const Bits &e = end[size_t(k)];
            if (!e.empty()) {
                const Bits &st = start[size_t(k)];
                for (size_t w = 0; w < words; ++w) {
                    quint64 x = st.empty() ? 0 : (st[w] & e[w]);
                    if (!middle.empty() && !startedBefore.empty())
                        x |= startedBefore[w] & middle[w] & e[w];
                    reachable[w] |= x;
                }
            }
            const Bits &st = start[size_t(k)];
            if (!st.empty()) {
                if (startedBefore.empty())
                    startedBefore.assign(words, 0);
                for (size_t w = 0; w < words; ++w)
                    startedBefore[w] |= st[w];
            }
        }
        for (size_t w = 0; w < words; ++w)
            result[w] &= reachable[w];
    }

    positions->clear();
    for (size_t w = 0; w < words; ++w) {
        quint64 bits = result[w];
        while (bits) {
            const int bit = std::countr_zero(bits);
            const int p = int(w * 64) + bit;
            if (p >= limit)
                return;
            positions->push_back(p);
            bits &= bits - 1;
        }
    }
}

int SearchQueryMatcher::lowerBound(int position, int enough) const
{
    const Index::EntryTokens &layoutInfo = m_index.entryTokens.at(position);
    const int *const ids = m_index.tokenIds.constData() + layoutInfo.firstToken;
    const int *const counts = m_index.fieldTokenCounts.constData() + layoutInfo.firstField;
    const FieldLayout layout{layoutInfo.fileCount, layoutInfo.tagCount};
    // The fast scoring leaves out the description, the last field.
    const int fieldCount = 4 + layout.fileCount + layout.tagCount - (m_mode == Mode::Fast ? 1 : 0);
    const FieldRef name{ids, counts[0], 0};
    int bound = 0;
    for (const Pattern &pattern : m_includeTerms) {
        if (pattern.length == 0)
            return NoMatch; // never matches
        bool prefix = false;
        bool equalToken = false;
        int length = 0;
        for (int i = 0; i < name.count; ++i) {
            const TokenFacts &facts = pattern.facts[size_t(name.ids[i])];
            equalToken = equalToken || (facts.flags & Equal);
            prefix = prefix || (facts.flags & Prefix);
            length += facts.length;
        }
        if (length == pattern.length && name.count > 0 && textEquals(pattern, name))
            continue;
        if (equalToken || prefix) {
            bound += equalToken ? 1 : 2;
            if (bound >= enough)
                return bound;
            continue;
        }
        if (bound + 3 >= enough)
            return bound + 3;
        // Any other match in a field needs a token that holds the pattern,
        // is close to it, or begins an occurrence (an equal text begins
        // with such a token); the first field with one bounds the score.
        // Past the name the fast scoring only tests equal texts, equal
        // tokens and token prefixes, which is narrower still.
        const quint8 *roles = pattern.roles.data();
        int first = -1;
        const int *field = ids;
        for (int f = 0; f < fieldCount && first < 0; ++f) {
            const int offset = f == 0 ? 3 : layout.offset(f);
            if (bound + offset >= enough)
                return bound + offset; // no later field can do better
            if (m_mode == Mode::Fast && f == 0) {
                // The fast scoring's only test left for the name is containment.
                if (fieldContains(pattern, name))
                    first = 0;
            } else if (m_mode == Mode::Fast) {
                // A token starting with the pattern, or a text equal to it,
                // whose first token then begins the pattern (a span start,
                // or an anchor when the pattern is too long to step). Read
                // from the one-byte roles first: this runs for most entries.
                if (counts[f] > 0 && (roles[field[0]] & (SpanStart | Anchor))) {
                    int length = 0;
                    for (int i = 0; i < counts[f]; ++i)
                        length += pattern.facts[size_t(field[i])].length;
                    if (length == pattern.length && textEquals(pattern, FieldRef{field, counts[f], f}))
                        first = f;
                }
                for (int i = 0; i < counts[f] && first < 0; ++i) {
                    if (roles[field[i]] & PrefixRole)
                        first = f;
                }
            } else {
                for (int i = 0; i < counts[f]; ++i) {
                    if (roles[field[i]] & (Anchor | SpanStart)) {
                        first = f;
                        break;
                    }
                }
            }
            field += counts[f];
        }
        if (first < 0)
            return NoMatch;
        bound += first == 0 ? 3 : layout.offset(first);
        if (bound >= enough)
            return bound;
    }
    return bound;
}
