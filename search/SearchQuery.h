#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// The small query language every search field accepts: plain terms, quoted
// phrases, a leading minus for exclusion and key:value filters. The parser
// does no matching; terms and phrases keep the text exactly as typed and each
// consumer normalises them for its own matching.

enum class SearchFilterKey : qint32 {
    Type = 0,
    Resolution = 1,
    Lod = 2,
    Packed = 3,
};

// One key:value filter of a parsed query. An invalid filter (a known key with
// a value that is not accepted) carries key Type and an empty value; it
// matches nothing, negated or not.
struct SearchFilter
{
    SearchFilterKey key = SearchFilterKey::Type;
    QString value; // case-folded
    bool negated = false;
    bool valid = false;

    friend bool operator==(const SearchFilter &, const SearchFilter &) = default;
};

struct SearchQuery
{
    QStringList includeTerms;
    QStringList excludeTerms;
    QStringList includePhrases;
    QStringList excludePhrases;
    QList<SearchFilter> filters;
};

// One token of a query text. Positions and lengths count UTF-16 code units.
struct SearchQueryToken
{
    QString text;  // without the leading minus and without the quotes
    QString raw;   // as written, minus and closing quote included
    bool negated = false;
    bool quoted = false;
};

SearchQuery parseSearchQuery(const QString &text);

// Rewrites query so that the filter key:value is required (state 1), excluded
// (state -1) or absent (any other state). Returns query unchanged, byte for
// byte, when key and value do not form a valid filter.
QString setSearchFilterState(const QString &query, const QString &key, const QString &value, int state);

// 1 when query requires key:value, -1 when it excludes it (the last written
// form decides), 0 otherwise or when key:value is not a valid filter.
int searchFilterState(const QString &query, const QString &key, const QString &value);

QList<SearchQueryToken> tokenizeSearchQuery(const QString &query);

// Recognises the text of an unquoted token as a filter. On success stores the
// key and the case-folded value (either pointer may be null).
bool parseSearchFilterToken(const QString &text, SearchFilterKey *key, QString *value);

// "type", "res", "lod" or "packed"; empty for any other number.
QString searchFilterKeyName(SearchFilterKey key);

Q_DECLARE_METATYPE(SearchFilter)
Q_DECLARE_METATYPE(SearchQuery)
