#include "search/SearchQueryMatcher.h"

#include <algorithm>
#include <span>
#include <vector>

// The per-entry bounds of the fast pass, read from the token postings.

using Index = SearchCoordinator::SearchIndex;

namespace {

constexpr int NoMatch = SearchCoordinator::NoMatch;

using FieldBits = quint8;
constexpr FieldBits ScoredFields = Index::NameField | Index::CreatorField | Index::FileNameField | Index::TagField
    | Index::TypeField; // the fast scoring leaves out the description
constexpr FieldBits OtherScoredFields = ScoredFields & ~Index::NameField;

constexpr quint8 NoField = 255;

// The offset of the first field, in fast scoring order, among the bits.
inline quint8 firstFieldOffset(FieldBits bits)
{
    if (bits & Index::NameField)
        return 0;
    if (bits & Index::CreatorField)
        return 3;
    if (bits & Index::FileNameField)
        return 4;
    if (bits & Index::TagField)
        return 5;
    return (bits & Index::TypeField) ? 6 : NoField;
}

} // namespace

template<typename Pick>
qsizetype SearchQueryMatcher::postingCount(const Pattern &pattern, Pick pick) const
{
    qsizetype count = 0;
    for (size_t v = 0; v < pattern.roles.size(); ++v) {
        if (pick(pattern.roles[v], pattern.facts[v].flags))
            count += qsizetype(m_index.tokenPostings(qsizetype(v)).size());
    }
    return count;
}

quint8 SearchQueryMatcher::spanSide(const Pattern &pattern) const
{
    if (!pattern.stepped)
        return 0;
    // An occurrence across tokens needs both a token that begins it and one
    // that ends it in the same field: reading either side's postings finds
    // every such entry, so read the shorter side.
    const qsizetype starts = postingCount(pattern, [](quint8 roles, quint8) { return roles & SpanStart; });
    const qsizetype ends = postingCount(pattern, [](quint8 roles, quint8) { return roles & SpanEnd; });
    return starts <= ends ? SpanStart : SpanEnd;
}

bool SearchQueryMatcher::entryBoundsWorthBuilding(int limit, qsizetype examined) const
{
    if (m_mode != Mode::Fast || limit <= 0 || (m_includeTerms.empty() && m_excludeTerms.empty()))
        return false;
    // Reading a posting costs a small share of walking one entry's tokens;
    // the per-entry arrays cost a pass of their own.
    qsizetype cost = limit / 16;
    for (const Pattern &pattern : m_includeTerms) {
        const quint8 side = spanSide(pattern);
        cost += postingCount(pattern, [side](quint8 roles, quint8) { return roles & (Anchor | side); });
    }
    const auto holds = [](quint8, quint8 flags) { return flags & Inside; };
    for (const Pattern &pattern : m_excludeTerms)
        cost += postingCount(pattern, holds);
    for (const Pattern &pattern : m_excludePhrases)
        cost += postingCount(pattern, holds);
    return cost <= 32 * examined;
}

void SearchQueryMatcher::buildEntryBounds(int limit)
{
    const size_t n = size_t(std::max(limit, 0));
    const bool single = m_includeTerms.size() == 1;
    m_entryBounds.assign(n, 0);
    m_entryFlags.assign(n, 0);
    // Visits the postings below the limit of every token the pick accepts.
    auto forEachPosting = [&](const Pattern &pattern, auto &&pick, auto &&visit) {
        for (size_t v = 0; v < pattern.roles.size(); ++v) {
            const quint8 roles = pattern.roles[v];
            const quint8 flags = pattern.facts[v].flags;
            if (!pick(roles, flags))
                continue;
            const std::span<const qint32> postings = m_index.tokenPostings(qsizetype(v));
            const std::span<const quint8> fields = m_index.tokenPostingFields(qsizetype(v));
            for (size_t i = 0; i < postings.size(); ++i) {
                if (postings[i] >= limit)
                    break;
                visit(size_t(postings[i]), fields[i], roles, flags);
            }
        }
    };

    std::vector<quint8> termBounds;
    for (const Pattern &pattern : m_includeTerms) {
        if (pattern.length == 0) {
            std::fill(m_entryBounds.begin(), m_entryBounds.end(), NoBound);
            std::fill(m_entryFlags.begin(), m_entryFlags.end(), 0);
            break;
        }
        // In the name, a token equal to the term scores 1 (0 when it is the
        // whole name), one starting with it 2, one holding it 3; an
        // occurrence across tokens may score 0 or 3 and is left to a look
        // at the name. Past the name, a token starting with the term scores
        // its field's offset plus the same 0, 1 or 2; an occurrence across
        // tokens counts only as a whole text, which begins and ends a field.
        // A pattern too long to step marks every token.
        const quint8 side = spanSide(pattern);
        const quint8 sideEdge = side == SpanStart ? Index::FirstPastName : Index::LastPastName;
        const quint8 scoresPastName = pattern.stepped ? PrefixRole : Anchor;
        std::vector<quint8> &bounds = single ? m_entryBounds : termBounds;
        bounds.assign(n, NoBound);
        forEachPosting(
            pattern, [side](quint8 roles, quint8) { return roles & (Anchor | side); },
            [&](size_t p, FieldBits fields, quint8 roles, quint8 flags) {
                quint8 bound = NoBound;
                if (fields & Index::NameField) {
                    if (flags & Equal)
                        bound = (fields & Index::WholeName) ? 0 : 1;
                    else if (flags & Prefix)
                        bound = 2;
                    else if (flags & Inside)
                        bound = 3;
                    if ((roles & side) || !pattern.stepped) {
                        m_entryFlags[p] |= NameMayMatch;
                        if (!single)
                            bound = 0;
                    }
                }
                const FieldBits past = fields & OtherScoredFields;
                if (past && (roles & scoresPastName)) {
                    const bool whole = (fields & Index::FirstPastName) && (fields & Index::LastPastName);
                    // Whole may describe a field of another kind: then it only lowers the bound.
                    bound = std::min(bound, quint8(firstFieldOffset(past) + ((flags & Equal) ? (whole ? 0 : 1) : 2)));
                }
                if (past && (roles & side) && (fields & sideEdge)) {
                    bound = std::min(bound, firstFieldOffset(past));
                    m_entryFlags[p] |= AcrossTokens;
                }
                bounds[p] = std::min(bounds[p], bound);
            });
        if (single)
            break;
        for (size_t p = 0; p < n; ++p) {
            const quint8 term = termBounds[p];
            const int sum = (m_entryBounds[p] == NoBound || term == NoBound)
                ? NoBound
                : std::min(int(m_entryBounds[p]) + int(term), NoBound - 1);
            m_entryBounds[p] = quint8(sum);
            if (m_entryFlags[p] & NameMayMatch)
                m_entryFlags[p] = quint8((m_entryFlags[p] & ~NameMayMatch) | NameOfSomeTerm);
        }
    }

    // Exclusions that certainly reject: a token starting with an excluded
    // term in a scored field, or holding it in the name; a token holding an
    // excluded phrase in a scored field. Others are left to score().
    auto exclude = [&](const Pattern &pattern, bool phrase) {
        if (pattern.length == 0)
            return; // never matches
        forEachPosting(
            pattern, [](quint8, quint8 flags) { return flags & Inside; },
            [&](size_t p, FieldBits fields, quint8, quint8 flags) {
                const bool certain = phrase ? bool(fields & ScoredFields)
                                            : (((flags & Prefix) && (fields & ScoredFields))
                                               || (fields & Index::NameField));
                if (certain)
                    m_entryFlags[p] |= Excluded;
            });
    };
    for (const Pattern &pattern : m_excludeTerms)
        exclude(pattern, false);
    for (const Pattern &pattern : m_excludePhrases)
        exclude(pattern, true);
}

int SearchQueryMatcher::entryBound(int position, int needed) const
{
    const quint8 flags = m_entryFlags[size_t(position)];
    const quint8 bound = m_entryBounds[size_t(position)];
    if (flags & Excluded)
        return NoMatch;
    if (m_includeTerms.size() == 1 && (flags & NameMayMatch)) {
        // An occurrence across the name's tokens: the name's score is cheap
        // to take exactly, and only needed when the rest cannot enter.
        if (needed == NoMatch || bound < needed)
            return 0; // scored anyway
        const Index::EntryTokens &layout = m_index.entryTokens.at(position);
        const FieldRef name{m_index.tokenIds.constData() + layout.firstToken,
                            m_index.fieldTokenCounts.at(layout.firstField), 0};
        const Pattern &pattern = m_includeTerms.front();
        int nameScore = fastFieldScore(pattern, name);
        if (nameScore == NoMatch && fieldContains(pattern, name))
            nameScore = 3;
        return std::min(nameScore, bound == NoBound ? NoMatch : int(bound));
    }
    if (bound == NoBound)
        return NoMatch;
    if (needed != NoMatch && bound < needed && (flags & (NameOfSomeTerm | AcrossTokens)) && m_includeTerms.size() > 1)
        return lowerBound(position, needed);
    return bound;
}

bool SearchQueryMatcher::exclusionsWorthMarking(int limit, qsizetype examined) const
{
    if (m_mode != Mode::Full || limit <= 0 || (m_excludeTerms.empty() && m_excludePhrases.empty()))
        return false;
    qsizetype cost = limit / 16;
    auto add = [&](const Pattern &pattern, bool phrase) {
        if (!pattern.stepped) {
            cost += m_index.tokenIds.size(); // every token may take part: not worth it
            return;
        }
        const quint8 side = spanSide(pattern);
        cost += postingCount(pattern, [&](quint8 roles, quint8 flags) {
            return (phrase ? (flags & Inside) : (roles & Anchor)) || (roles & side);
        });
    };
    for (const Pattern &pattern : m_excludeTerms)
        add(pattern, false);
    for (const Pattern &pattern : m_excludePhrases)
        add(pattern, true);
    return cost <= 8 * examined;
}

void SearchQueryMatcher::markExclusions(int limit)
{
    const size_t n = size_t(std::max(limit, 0));
    m_exclusions.assign(n, NotExcluded);
    // A term matches any field holding a token that holds it or is close
    // to it, a phrase any field holding a token that holds it; an
    // occurrence across tokens needs a token of the shorter span side.
    auto mark = [&](const Pattern &pattern, bool phrase) {
        if (pattern.length == 0)
            return; // never matches
        if (!pattern.stepped) {
            std::fill(m_exclusions.begin(), m_exclusions.end(), quint8(MaybeExcluded));
            return;
        }
        const quint8 side = spanSide(pattern);
        for (size_t v = 0; v < pattern.roles.size(); ++v) {
            const quint8 roles = pattern.roles[v];
            const bool surely = phrase ? bool(pattern.facts[v].flags & Inside) : bool(roles & Anchor);
            if (!surely && !(roles & side))
                continue;
            for (const qint32 p : m_index.tokenPostings(qsizetype(v))) {
                if (p >= limit)
                    break;
                quint8 &state = m_exclusions[size_t(p)];
                state = std::max(state, quint8(surely ? SurelyExcluded : MaybeExcluded));
            }
        }
    };
    for (const Pattern &pattern : m_excludeTerms)
        mark(pattern, false);
    for (const Pattern &pattern : m_excludePhrases)
        mark(pattern, true);
}
