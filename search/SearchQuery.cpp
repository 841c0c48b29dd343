/*
 * Turns query text into terms, phrases and filters, and reads or rewrites the state of a single
 * filter in such a text. tokenizeSearchQuery() does the splitting for both parseSearchQuery() and
 * setSearchFilterState(): the first sorts tokens by their text, the second reuses their raw form.
 * parseSearchFilterToken() alone decides what counts as a valid filter, and its case-folded values
 * are what the state functions compare.
 */
#include "search/SearchQuery.h"

namespace {

const QChar Minus = u'-';
const QChar Quote = u'"';
const QChar Colon = u':';

// Tells a known key with a bad value from an ordinary term: "type:foo" becomes an invalid filter,
// while "foo:bar" is searched as text. The list must agree with the keys parseSearchFilterToken()
// accepts.
bool isFilterKeyText(const QString &foldedKey)
{
    return foldedKey == u"type" || foldedKey == u"res" || foldedKey == u"lod" || foldedKey == u"packed";
}

} // namespace

QList<SearchQueryToken> tokenizeSearchQuery(const QString &query)
{
    QList<SearchQueryToken> tokens;
    const qsizetype n = query.size();
    qsizetype p = 0;
    while (true) {
        while (p < n && query.at(p).isSpace())
            ++p;
        if (p >= n)
            break;

        const qsizetype start = p;
        SearchQueryToken token;
        // Where the text begins once a minus is taken off. A lone "-" stays a plain term, and
        // "--a" is the negated term "-a". Either way body is below n, so reading the character
        // there is in range.
        qsizetype body = start;
        // A minus negates only when something other than white space follows.
        if (query.at(start) == Minus && start + 1 < n && !query.at(start + 1).isSpace()) {
            token.negated = true;
            body = start + 1;
        }

        qsizetype end = body;
        // A quote opens a phrase only at the start of a token: ab"c d" splits into the terms ab"c
        // and d".
        if (query.at(body) == Quote) {
            token.quoted = true;
            const qsizetype close = query.indexOf(Quote, body + 1);
            // An unclosed quote takes the rest of the query, white space included.
            if (close < 0) {
                token.text = query.mid(body + 1);
                end = n;
            } else {
                token.text = query.mid(body + 1, close - body - 1);
                // The next token may follow the closing quote directly: "a"b gives the phrase a
                // and then the term b.
                end = close + 1;
            }
        } else {
            while (end < n && !query.at(end).isSpace())
                ++end;
            token.text = query.mid(body, end - body);
        }
        token.raw = query.mid(start, end - start);
        // An empty phrase is dropped, but p still moves past it. Since end lies beyond start for
        // every token, the loop cannot stall.
        if (!token.text.isEmpty())
            tokens.append(token);
        p = end;
    }
    return tokens;
}

bool parseSearchFilterToken(const QString &text, SearchFilterKey *key, QString *value)
{
    const qsizetype colon = text.indexOf(Colon);
    // Covers both a missing colon and an empty key, as in ":mesh".
    if (colon <= 0)
        return false;
    const QString foldedKey = text.left(colon).toCaseFolded();
    // Only the first colon separates, so "type:mesh:x" has the value "mesh:x" and is refused.
    const QString foldedValue = text.mid(colon + 1).toCaseFolded();

    SearchFilterKey recognised;
    if (foldedKey == u"type") {
        if (foldedValue != u"mesh" && foldedValue != u"material" && foldedValue != u"hdri")
            return false;
        recognised = SearchFilterKey::Type;
    } else if (foldedKey == u"res") {
        if (foldedValue != u"1k" && foldedValue != u"2k" && foldedValue != u"4k" && foldedValue != u"8k"
            && foldedValue != u"16k")
            return false;
        recognised = SearchFilterKey::Resolution;
    } else if (foldedKey == u"lod" || foldedKey == u"packed") {
        if (foldedValue != u"true" && foldedValue != u"false")
            return false;
        recognised = foldedKey == u"lod" ? SearchFilterKey::Lod : SearchFilterKey::Packed;
    } else {
        return false;
    }
    // Reached on success only; a refused text leaves the caller's variables untouched.
    if (key)
        *key = recognised;
    if (value)
        *value = foldedValue;
    return true;
}

// These spellings must remain keys that parseSearchFilterToken() accepts, because
// setSearchFilterState() writes them back into query text.
QString searchFilterKeyName(SearchFilterKey key)
{
    switch (key) {
    case SearchFilterKey::Type:
        return QStringLiteral("type");
    case SearchFilterKey::Resolution:
        return QStringLiteral("res");
    case SearchFilterKey::Lod:
        return QStringLiteral("lod");
    case SearchFilterKey::Packed:
        return QStringLiteral("packed");
    }
    return QString();
}

SearchQuery parseSearchQuery(const QString &text)
{
    SearchQuery query;
    const QList<SearchQueryToken> tokens = tokenizeSearchQuery(text);
    for (const SearchQueryToken &token : tokens) {
        // Checked first, so quoting is the way to search for text that looks like a filter:
        // "type:mesh" in quotes is a phrase.
        if (token.quoted) {
            (token.negated ? query.excludePhrases : query.includePhrases).append(token.text);
            continue;
        }
        SearchFilter filter;
        if (parseSearchFilterToken(token.text, &filter.key, &filter.value)) {
            filter.negated = token.negated;
            filter.valid = true;
            query.filters.append(filter);
            continue;
        }
        const qsizetype colon = token.text.indexOf(Colon);
        if (colon >= 0 && isFilterKeyText(token.text.left(colon).toCaseFolded())) {
            // A known key with a value it does not accept: the query can match nothing.
            filter.key = SearchFilterKey::Type;
            filter.value.clear();
            filter.negated = token.negated;
            filter.valid = false;
            query.filters.append(filter);
            continue;
        }
        (token.negated ? query.excludeTerms : query.includeTerms).append(token.text);
    }
    return query;
}

QString setSearchFilterState(const QString &query, const QString &key, const QString &value, int state)
{
    SearchFilterKey probeKey;
    QString probeValue;
    if (!parseSearchFilterToken(key + Colon + value, &probeKey, &probeValue))
        return query;

    QStringList kept;
    const QList<SearchQueryToken> tokens = tokenizeSearchQuery(query);
    for (const SearchQueryToken &token : tokens) {
        // Drops every unquoted form of the filter, repeats included. The token's text lacks the
        // minus and is folded before comparing, so setting type:mesh to 1 in "wood -type:Mesh"
        // gives "wood type:mesh".
        if (!token.quoted) {
            SearchFilterKey tokenKey;
            QString tokenValue;
            if (parseSearchFilterToken(token.text, &tokenKey, &tokenValue) && tokenKey == probeKey
                && tokenValue == probeValue)
                continue;
        }
        // The raw form keeps the minus and quotes as typed; white space between tokens becomes a
        // single space.
        kept.append(token.raw);
    }

    const QString filterText = searchFilterKeyName(probeKey) + Colon + probeValue;
    if (state == 1)
        kept.append(filterText);
    else if (state == -1)
        kept.append(Minus + filterText);
    return kept.join(u' ');
}

int searchFilterState(const QString &query, const QString &key, const QString &value)
{
    SearchFilterKey probeKey;
    QString probeValue;
    if (!parseSearchFilterToken(key + Colon + value, &probeKey, &probeValue))
        return 0;

    int result = 0;
    const SearchQuery parsed = parseSearchQuery(query);
    // Runs on after a hit so that a later form overwrites an earlier one: "type:mesh -type:mesh"
    // gives -1.
    for (const SearchFilter &filter : parsed.filters) {
        if (filter.valid && filter.key == probeKey && filter.value == probeValue)
            result = filter.negated ? -1 : 1;
    }
    return result;
}
