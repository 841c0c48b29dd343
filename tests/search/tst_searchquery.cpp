/*
 * Pins down the search query language and the helpers that read or edit filters inside a query
 * string. Text is split into tokens at blanks and quotes; a token becomes a term, a phrase or a
 * key:value filter, and a leading minus makes it an exclusion. The tests follow that path from the
 * parsed lists and the raw token text to the recognition of a single filter, then to reading and
 * rewriting a filter's state. Nearly all are table-driven, and no test depends on another.
 */
#include <QTest>

#include "search/SearchQuery.h"

namespace {

// Compact description of filters: "type:mesh", "-res:4k", "invalid", "-invalid".
QStringList describeFilters(const QList<SearchFilter> &filters)
{
    QStringList out;
    for (const SearchFilter &f : filters) {
        // An invalid filter must carry the key Type and an empty value. Anything else adds a
        // marker to the text, which makes the comparison in parse() fail.
        QString text = f.valid ? searchFilterKeyName(f.key) + u':' + f.value : QStringLiteral("invalid");
        if (!f.valid && (f.key != SearchFilterKey::Type || !f.value.isEmpty()))
            text += QStringLiteral("(bad key/value)");
        // The minus goes on last, so it shows on invalid filters too: "-RES:3k" is described as
        // "-invalid".
        out.append(f.negated ? u'-' + text : text);
    }
    return out;
}

// U+00A0 lies outside ASCII, so the row that uses it shows that blank, tab and newline are not the
// only separators.
const QString nbsp = QString(QChar(0x00A0));

} // namespace

class TestSearchQuery : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void tokenRaw_data();
    void tokenRaw();
    void filterToken_data();
    void filterToken();
    void keyNames();
    void setFilterState_data();
    void setFilterState();
    void filterState_data();
    void filterState();
};

void TestSearchQuery::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("includeTerms");
    QTest::addColumn<QStringList>("excludeTerms");
    QTest::addColumn<QStringList>("includePhrases");
    QTest::addColumn<QStringList>("excludePhrases");
    QTest::addColumn<QStringList>("filters");

    const QStringList none;
    QTest::newRow("empty") << "" << none << none << none << none << none;
    QTest::newRow("blanks only") << " \t \n" << none << none << none << none << none;
    QTest::newRow("terms keep their case") << "Rusty  METAL" << QStringList{"Rusty", "METAL"} << none << none << none << none;
    QTest::newRow("Type:MESH") << "Type:MESH" << none << none << none << none << QStringList{"type:mesh"};
    QTest::newRow("res:4K") << "res:4K" << none << none << none << none << QStringList{"res:4k"};
    QTest::newRow("every key") << "type:hdri res:16k lod:TRUE packed:false" << none << none << none << none
                               << QStringList{"type:hdri", "res:16k", "lod:true", "packed:false"};
    // A known key with a value that is not allowed stays a filter, marked invalid, and does not
    // turn into a term. An unknown key, as in "color:red", makes an ordinary term.
    QTest::newRow("res:32k invalid") << "res:32k" << none << none << none << none << QStringList{"invalid"};
    QTest::newRow("lod:yes invalid") << "lod:yes" << none << none << none << none << QStringList{"invalid"};
    QTest::newRow("type: empty invalid") << "type:" << none << none << none << none << QStringList{"invalid"};
    // The first colon splits key from value, so the value is "mesh:extra", which is not allowed. A
    // split at the last colon would give an unknown key and thus a term.
    QTest::newRow("type:mesh:extra invalid") << "type:mesh:extra" << none << none << none << none << QStringList{"invalid"};
    QTest::newRow("negated invalid") << "wood -RES:3k" << QStringList{"wood"} << none << none << none << QStringList{"-invalid"};
    QTest::newRow(":mesh is a term") << ":mesh" << QStringList{":mesh"} << none << none << none << none;
    QTest::newRow("color:red is a term") << "color:red" << QStringList{"color:red"} << none << none << none << none;
    // The minus is taken off before the key is looked up, so the exclude term reads "color:red"
    // without it.
    QTest::newRow("-color:red is an exclude term") << "-color:red" << none << QStringList{"color:red"} << none << none << none;
    QTest::newRow("-type:hdri") << "-type:hdri" << none << none << none << none << QStringList{"-type:hdri"};
    QTest::newRow("negated phrase") << "-\"old wood\"" << none << none << none << QStringList{"old wood"} << none;
    // Quotes win over filter syntax, which makes it possible to search for the literal text.
    QTest::newRow("quoted filter is a phrase") << "\"type:mesh\"" << none << none << QStringList{"type:mesh"} << none << none;
    // A minus negates what directly follows it. Standing alone it is a term itself, and the word
    // after the blank stays an include term.
    QTest::newRow("lone minus") << "- wood" << QStringList{"-", "wood"} << none << none << none << none;
    QTest::newRow("trailing minus") << "wood -" << QStringList{"wood", "-"} << none << none << none << none;
    // One minus is taken off; the second belongs to the term.
    QTest::newRow("double minus") << "--wood" << none << QStringList{"-wood"} << none << none << none;
    QTest::newRow("unclosed quote") << "\"brushed metal" << none << none << QStringList{"brushed metal"} << none << none;
    // A closing quote ends the token even without a blank after it. A quote in the middle of a
    // term opens no phrase, so the next row keeps ab"cd whole and splits at the blank.
    QTest::newRow("phrase then term without blank") << "\"ab\"cd" << QStringList{"cd"} << none << QStringList{"ab"} << none << none;
    QTest::newRow("quote inside a term") << "ab\"cd ef" << QStringList{"ab\"cd", "ef"} << none << none << none << none;
    QTest::newRow("empty quotes dropped") << "\"\" wood -\"\"" << QStringList{"wood"} << none << none << none << none;
    QTest::newRow("non-breaking space separates") << QString("oak" + nbsp + "bark") << QStringList{"oak", "bark"} << none
                                                  << none << none << none;
    // Parsing does not remove repeats; both spellings fold to the same filter and appear twice.
    QTest::newRow("duplicate filters kept") << "type:mesh TYPE:Mesh" << none << none << none << none
                                            << QStringList{"type:mesh", "type:mesh"};
    QTest::newRow("mixed") << "rock -moss \"old wood\" -\"wet\" res:2k -packed:true"
                           << QStringList{"rock"} << QStringList{"moss"} << QStringList{"old wood"} << QStringList{"wet"}
                           << QStringList{"res:2k", "-packed:true"};
}

void TestSearchQuery::parse()
{
    QFETCH(QString, text);
    const SearchQuery query = parseSearchQuery(text);
    QTEST(query.includeTerms, "includeTerms");
    QTEST(query.excludeTerms, "excludeTerms");
    QTEST(query.includePhrases, "includePhrases");
    QTEST(query.excludePhrases, "excludePhrases");
    QTEST(describeFilters(query.filters), "filters");
}

// The raw text is the token as typed: minus, quotes and blanks inside quotes stay, blanks around
// it go, and an unclosed quote gets no closing one.
void TestSearchQuery::tokenRaw_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("raws");
    QTest::newRow("minus and quotes kept") << "  -\"old wood\"  x" << QStringList{"-\"old wood\"", "x"};
    QTest::newRow("unclosed quote") << "-\"ab" << QStringList{"-\"ab"};
    QTest::newRow("adjacent") << "\"ab\"cd" << QStringList{"\"ab\"", "cd"};
}

void TestSearchQuery::tokenRaw()
{
    QFETCH(QString, text);
    QStringList raws;
    for (const SearchQueryToken &t : tokenizeSearchQuery(text))
        raws.append(t.raw);
    QTEST(raws, "raws");
}

// In the rows that are not recognised, 0 and "" are fillers that the test does not compare.
void TestSearchQuery::filterToken_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("recognised");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("type") << "TYPE:Material" << true << int(SearchFilterKey::Type) << "material";
    QTest::newRow("res") << "res:8K" << true << int(SearchFilterKey::Resolution) << "8k";
    QTest::newRow("lod") << "Lod:False" << true << int(SearchFilterKey::Lod) << "false";
    QTest::newRow("packed") << "packed:true" << true << int(SearchFilterKey::Packed) << "true";
    QTest::newRow("no colon") << "type" << false << 0 << "";
    QTest::newRow("leading colon") << ":mesh" << false << 0 << "";
    // The value here is " mesh" with its blank, which matches no type. In a whole query the blank
    // would split this into the invalid filter "type:" and the term "mesh".
    QTest::newRow("nothing trimmed") << "type: mesh" << false << 0 << "";
    QTest::newRow("unknown key") << "kind:mesh" << false << 0 << "";
}

void TestSearchQuery::filterToken()
{
    QFETCH(QString, text);
    SearchFilterKey key = SearchFilterKey::Type;
    QString value;
    QTEST(parseSearchFilterToken(text, &key, &value), "recognised");
    QFETCH(bool, recognised);
    // The out-values are compared after a success alone, so nothing is promised about them when
    // the token is refused.
    if (recognised) {
        QTEST(int(key), "key");
        QTEST(value, "value");
    }
    // Null out-pointers are allowed.
    QCOMPARE(parseSearchFilterToken(text, nullptr, nullptr), recognised);
}

void TestSearchQuery::keyNames()
{
    QCOMPARE(searchFilterKeyName(SearchFilterKey::Type), QStringLiteral("type"));
    QCOMPARE(searchFilterKeyName(SearchFilterKey::Resolution), QStringLiteral("res"));
    QCOMPARE(searchFilterKeyName(SearchFilterKey::Lod), QStringLiteral("lod"));
    QCOMPARE(searchFilterKeyName(SearchFilterKey::Packed), QStringLiteral("packed"));
    // A number that stands for no key gives an empty name.
    QCOMPARE(searchFilterKeyName(static_cast<SearchFilterKey>(7)), QString());
}

// State 1 requires the filter, -1 excludes it and any other number removes it. Unquoted forms of
// the same key and value, plain or negated and in any letter case, are taken out first; the new
// filter then goes to the end in lower case.
void TestSearchQuery::setFilterState_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("expected");

    // "-type:mesh" is taken out, "wood" stays and "type:mesh" is appended. The two blanks become
    // one because the tokens are joined again with single spaces.
    QTest::newRow("replace negated") << "wood  -type:mesh" << "TYPE" << "Mesh" << 1 << "wood type:mesh";
    QTest::newRow("remove every form") << "TYPE:mesh rock -type:Mesh type:hdri" << "type" << "mesh" << 0
                                       << "rock type:hdri";
    QTest::newRow("exclude") << "rock" << "res" << "4K" << -1 << "rock -res:4k";
    // A refused value returns the query exactly as it came, extra blanks included, and leaves the
    // existing filter alone.
    QTest::newRow("invalid value keeps query") << "  wood   -type:mesh " << "res" << "32k" << 1
                                               << "  wood   -type:mesh ";
    QTest::newRow("empty query") << "" << "type" << "mesh" << 1 << "type:mesh";
    QTest::newRow("moves to the end") << "type:mesh rock" << "type" << "mesh" << 1 << "rock type:mesh";
    // The quoted "type:mesh" is a phrase, so it is not taken for the filter being set. The empty
    // quotes vanish in the rewrite.
    QTest::newRow("phrases and invalid filters kept") << "\"type:mesh\" res:32k -\"old\" \"\"" << "type" << "mesh" << 1
                                                      << "\"type:mesh\" res:32k -\"old\" type:mesh";
    QTest::newRow("other state removes") << "lod:true" << "lod" << "true" << 5 << "";
}

void TestSearchQuery::setFilterState()
{
    QFETCH(QString, query);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, state);
    QTEST(setSearchFilterState(query, key, value, state), "expected");
}

// The answer is 1 for a required filter, -1 for an excluded one and 0 if the query does not hold
// it. With several forms of one filter, the last one counts.
void TestSearchQuery::filterState_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("last decides") << "type:mesh -type:mesh" << "type" << "mesh" << -1;
    QTest::newRow("required") << "-type:mesh TYPE:MESH" << "Type" << "mesh" << 1;
    QTest::newRow("only quoted") << "\"type:mesh\"" << "type" << "mesh" << 0;
    QTest::newRow("other value") << "type:hdri" << "type" << "mesh" << 0;
    // The query holds this very text, but 32k is not an allowed value, so the answer is 0 and not
    // 1.
    QTest::newRow("invalid probe") << "res:32k" << "res" << "32k" << 0;
    QTest::newRow("packed") << "-packed:true" << "packed" << "TRUE" << -1;
}

void TestSearchQuery::filterState()
{
    QFETCH(QString, query);
    QFETCH(QString, key);
    QFETCH(QString, value);
    // Key and value are matched without regard to case, as the rows with "Type" and "TRUE"
    // require.
    QTEST(searchFilterState(query, key, value), "expected");
}

QTEST_GUILESS_MAIN(TestSearchQuery)
#include "tst_searchquery.moc"
