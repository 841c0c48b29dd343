#pragma once

#include "search/SearchCoordinator.h"

#include <vector>

// Evaluates one prepared query against the entries of one search index with
// exactly the results of SearchCoordinator's scoring functions, but judges
// every term and phrase once per distinct token of the index (equality,
// prefix, containment, edit distance) instead of once per occurrence. A
// substring that spans several tokens of a field is found by stepping through
// the field's tokens with the sets of pattern positions each token can
// continue, so no field text is searched. Worth its set-up cost when a pass
// looks at many entries.
class SearchQueryMatcher
{
public:
    enum class Mode {
        Fast, // fastTermScore / fastPhraseMatch
        Full, // queryScore
    };

    SearchQueryMatcher(const SearchCoordinator::SearchIndex &index, const SearchQuery &preparedQuery, Mode mode);

    // The score of the entry at position, or SearchCoordinator::NoMatch when
    // the query rejects it. Fast mode gives the fast pass's sum of
    // fastTermScore over the include terms after its phrase, exclusion and
    // filter tests; Full mode gives queryScore.
    int score(int position) const;
    // Whether score(position) is a match; cheaper in Full mode, where a term
    // found in the name needs no look at the other fields.
    bool matches(int position) const;

    // A lower bound of score(position), NoMatch when the entry cannot match
    // every include term: per include term, its exact name score when that
    // is 0, 1 or 2, else the offset of the first field holding a token that
    // could take part in a match (3 for the name). 0 without include terms.
    // Stops early with a smaller bound, still enough, once it reaches enough.
    int lowerBound(int position, int enough = SearchCoordinator::NoMatch) const;

    // Whether gatherCandidates() pays: the query has an include term or
    // phrase, and the postings to read are few against the index's tokens.
    bool candidatesWorthGathering() const;
    // The positions below limit, ascending, whose tokens can match every
    // include term and phrase: a superset of the entries score() accepts.
    // Every position below limit when the query has neither.
    void gatherCandidates(int limit, std::vector<int> *positions) const;

    // Fast mode, for passes over many entries: reads once the postings of
    // the tokens that can take part in a match of an include term or that
    // hold an excluded term or phrase, and keeps per entry below limit what
    // the kinds of field holding them tell (see entryBound). Pays when those
    // postings are few against the entries a pass examines.
    bool entryBoundsWorthBuilding(int limit, qsizetype examined) const;
    void buildEntryBounds(int limit);
    bool hasEntryBounds() const { return !m_entryBounds.empty(); }
    // NoMatch when the entry cannot match an include term or certainly
    // meets an exclude term; else a lower bound of score(position), taken
    // from the first field (in scoring order) that could hold each include
    // term and, when that bound is below needed, sharpened from the name
    // or lowerBound() where they may tell more. Only with entry bounds
    // built, below their limit; needed is NoMatch when any score would do.
    int entryBound(int position, int needed) const;
    void prefetchBound(int position) const
    {
        __builtin_prefetch(m_entryBounds.data() + position);
        __builtin_prefetch(m_entryFlags.data() + position);
    }

    // Full mode: reads once the postings of the tokens that can take part
    // in a match of an exclude term or phrase, so that score() and matches()
    // reject an entry holding one that matches on its own without looking
    // at the entry, and skip the exclusions for an entry holding none. Pays
    // when those postings are few against the entries a pass examines.
    bool exclusionsWorthMarking(int limit, qsizetype examined) const;
    void markExclusions(int limit);

private:
    // What a token can do for a pattern (TokenFacts::flags).
    static constexpr quint8 Equal = 1;
    static constexpr quint8 Prefix = 2; // the token starts with the pattern (equal included)
    static constexpr quint8 Inside = 4; // the token contains the pattern (prefix included)
    static constexpr quint8 Beyond = 255;
    // Its roles in a match (Pattern::roles).
    static constexpr quint8 Anchor = 1;
    static constexpr quint8 SpanStart = 2;
    static constexpr quint8 SpanEnd = 4;
    static constexpr quint8 PrefixRole = 8; // the token starts with the pattern

    static constexpr quint8 NoBound = 255;
    enum EntryFlag : quint8 {
        NameMayMatch = 1,   // the one include term may score in the name
        NameOfSomeTerm = 2, // some include term may score in the name
        AcrossTokens = 4,   // a text past the name may equal an include term across tokens
        Excluded = 8,       // an exclusion certainly rejects the entry
    };

    // What one distinct token of the index can contribute to one pattern.
    struct TokenFacts
    {
        quint64 startMask = 0;  // bit k: the token ends with the pattern's first k units
        quint64 middleMask = 0; // bit k: the token equals the pattern's units from k on, not reaching its end
        quint64 endMask = 0;    // bit k: the token starts with the pattern's units from k to the end
        quint8 flags = 0;       // Equal, Prefix, Inside bits
        quint8 distance = 255;  // edit distance within the allowance, else 255
        int length = 0;
    };

    struct Pattern
    {
        QString text;
        int length = 0;
        int allowance = 1;    // edit allowance of the fuzzy rule
        bool stepped = false; // spanning matches found by stepping (pattern short enough)
        std::vector<TokenFacts> facts; // per vocabulary token
        // Per vocabulary token: Anchor when it can match on its own (holds
        // the pattern, is close to it, or the pattern is too long to step),
        // SpanStart / SpanEnd when it can begin / end an occurrence that
        // spans tokens. Kept apart from facts so the scan stays in cache.
        std::vector<quint8> roles;
    };

    // One field of the entry being scored: its tokens in the index's arrays.
    struct FieldRef
    {
        const int *ids;
        int count;
        int index; // 0 name, 1 creator, then file names, tags, type, description
    };

    Pattern compile(const QString &text, bool termMode) const;
    // The postings of the tokens whose roles and flags the pick accepts.
    template<typename Pick>
    qsizetype postingCount(const Pattern &pattern, Pick pick) const;
    // SpanStart or SpanEnd: the role whose tokens have fewer postings.
    quint8 spanSide(const Pattern &pattern) const;
    int evaluate(int position, bool matchOnly) const;
    std::vector<const Pattern *> requiredPatterns() const;
    bool textEquals(const Pattern &pattern, const FieldRef &field) const;
    bool fieldContains(const Pattern &pattern, const FieldRef &field) const;
    int termFieldScore(const Pattern &pattern, const FieldRef &field) const;
    int fastFieldScore(const Pattern &pattern, const FieldRef &field) const;

    const SearchCoordinator::SearchIndex &m_index;
    Mode m_mode;
    QList<SearchFilter> m_filters;
    std::vector<Pattern> m_includeTerms;
    std::vector<Pattern> m_excludeTerms;
    std::vector<Pattern> m_includePhrases;
    std::vector<Pattern> m_excludePhrases;
    std::vector<quint8> m_entryBounds; // per entry: see entryBound()
    std::vector<quint8> m_entryFlags;  // per entry: EntryFlag bits
    enum Exclusion : quint8 { NotExcluded = 0, MaybeExcluded = 1, SurelyExcluded = 2 };
    std::vector<quint8> m_exclusions;  // per entry: Exclusion; empty when not marked
};
