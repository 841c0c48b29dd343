/*
 * Checks that a search entry built from a folded name, name tokens, file names and tags gives the
 * same tokens back. The data rows feed one round-trip test, which reads each entry through its
 * per-kind accessors and again as one flat list of texts: the name, then the file names, then the
 * tags. The other tests cover copies, which share storage while withTags builds a separate entry,
 * and the default entry, which holds nothing.
 */
#include "search/AssetSearchEntry.h"

#include <QTest>

namespace {

using Tokens = QStringList;
using TokenLists = QList<QStringList>;

Tokens tokensOf(const TokenizedTextView &text)
{
    Tokens tokens;
    for (qsizetype i = 0; i < text.tokenCount(); ++i)
        tokens.append(text.token(i).toString());
    return tokens;
}

// Every text of the entry as its tokens, in order.
TokenLists textsOf(const AssetSearchEntry &entry)
{
    TokenLists texts;
    for (qsizetype i = 0; i < entry.textCount(); ++i)
        texts.append(tokensOf(entry.text(i)));
    return texts;
}

} // namespace

class tst_assetsearchentry : public QObject
{
    Q_OBJECT

private slots:
    void holdsEveryTextAndToken_data()
    {
        QTest::addColumn<Tokens>("name");
        QTest::addColumn<TokenLists>("fileNames");
        QTest::addColumn<TokenLists>("tags");
        QTest::newRow("name only") << Tokens{"oak", "chair"} << TokenLists{} << TokenLists{};
        QTest::newRow("files and tags")
            << Tokens{"oak", "chair"} << TokenLists{{"oak", "chair", "fbx"}, {"oak", "base", "color", "png"}}
            << TokenLists{{"wood"}, {"old", "furniture"}};
        // Texts without tokens stand first, in the middle and last, and each must still count: one
        // name, three file names and two tags make six texts.
        QTest::newRow("texts without tokens")
            << Tokens{} << TokenLists{{}, {"a"}, {}} << TokenLists{{}, {"x", "y"}};
        // A token of 300 characters would not survive a length kept in one byte.
        QTest::newRow("non-ASCII and long tokens")
            << Tokens{"straße", "ürün"} << TokenLists{{QString(300, QChar(u'é')), "exr"}}
            << TokenLists{{"日本"}};
        TokenLists many;
        // Many tokens but few characters: 15,002 tokens with the name and tag, yet only 53,898
        // characters, so this row stays below the limit that the next one crosses.
        for (int i = 0; i < 5000; ++i)
            many.append(Tokens{QStringLiteral("part"), QString::number(i), QStringLiteral("png")});
        QTest::newRow("five thousand files") << Tokens{"scan"} << many << TokenLists{{"rock"}};
        // Past 65,535 characters the table needs wider values.
        TokenLists long_;
        // Each name has 200 letters and a number, so the total passes 65,535 within file 323 and
        // the entry has texts on both sides of the limit.
        for (int i = 0; i < 400; ++i)
            long_.append(Tokens{QString(200, QChar(u'a' + i % 26)), QString::number(i)});
        QTest::newRow("over 65,535 characters") << Tokens{"big"} << long_ << TokenLists{{"x"}, {"y", "z"}};
    }

    void holdsEveryTextAndToken()
    {
        QFETCH(Tokens, name);
        QFETCH(TokenLists, fileNames);
        QFETCH(TokenLists, tags);
        const AssetSearchEntry entry(name.join(u' '), name, fileNames, tags);
        QCOMPARE(entry.foldedName(), name.join(u' '));
        QCOMPARE(entry.fileNameCount(), fileNames.size());
        QCOMPARE(entry.tagCount(), tags.size());
        QCOMPARE(tokensOf(entry.name()), name);
        for (qsizetype i = 0; i < fileNames.size(); ++i)
            QCOMPARE(tokensOf(entry.fileName(i)), fileNames.at(i));
        for (qsizetype i = 0; i < tags.size(); ++i)
            QCOMPARE(tokensOf(entry.tag(i)), tags.at(i));
        QCOMPARE(textsOf(entry), TokenLists{name} + fileNames + tags);
        // The compact form is the tokens run together without a separator, as in
        // "oakbasecolorpng".
        for (qsizetype i = 0; i < entry.textCount(); ++i)
            QCOMPARE(entry.text(i).compact().toString(), tokensOf(entry.text(i)).join(QString()));
    }

    // Replacing the tags keeps the name and file names, leaves the entry it
    // came from (and whatever shares it) as it was, and equals an entry built
    // with those tags from the start.
    void withTagsReplacesOnlyTheTags()
    {
        const Tokens name{"brick", "wall"};
        const TokenLists files{{"brick", "wall", "albedo", "jpg"}, {"brick", "wall", "normal", "png"}};
        const AssetSearchEntry original(QStringLiteral("brick wall"), name, files, {{"red"}, {"old", "brick"}});
        const AssetSearchEntry copy = original;
        // Sharing must hold first, or the later check that a changed entry does not share would
        // prove nothing.
        QVERIFY(copy.sharesStorageWith(original));

        // No tags, one tag, and three with an empty one in the middle.
        for (const TokenLists &tags : {TokenLists{}, TokenLists{{"mossy"}}, TokenLists{{"a", "b"}, {}, {"c"}}}) {
            const AssetSearchEntry changed = copy.withTags(tags);
            QVERIFY(!changed.sharesStorageWith(original));
            QCOMPARE(changed.foldedName(), QStringLiteral("brick wall"));
            QCOMPARE(textsOf(changed), textsOf(AssetSearchEntry(QStringLiteral("brick wall"), name, files, tags)));
        }
        QCOMPARE(textsOf(copy), (TokenLists{name} + files + TokenLists{{"red"}, {"old", "brick"}}));
    }

    void emptyEntryHasNoTexts()
    {
        const AssetSearchEntry entry;
        QCOMPARE(entry.textCount(), 0);
        QCOMPARE(entry.fileNameCount(), 0);
        QCOMPARE(entry.tagCount(), 0);
        QVERIFY(entry.name().compact().isEmpty());
        QVERIFY(entry.foldedName().isEmpty());
        QCOMPARE(entry.name().tokenCount(), 0);
        // The default entry has no texts at all, but tags come after a name, so adding one yields
        // two texts, the first an empty name.
        QCOMPARE(textsOf(entry.withTags({{"tag"}})), (TokenLists{{}, {"tag"}}));
    }
};

QTEST_APPLESS_MAIN(tst_assetsearchentry)
#include "tst_assetsearchentry.moc"
