/*
 * Checks how safePathComponent() turns arbitrary text into a single file or folder name of at most
 * 200 UTF-8 bytes. The table pins the replacements and the fallback name; the separate test pins
 * where long names are cut. The function keeps no state between calls, so the rows do not depend
 * on their order.
 */
#include <QTest>

#include "online/SafePathComponent.h"

class TestSafePathComponent : public QObject
{
    Q_OBJECT

private slots:
    void component_data();
    void component();
    void longNamesAreCutAtCharacters();
};

void TestSafePathComponent::component_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "rock_wall_01" << "rock_wall_01";
    QTest::newRow("trimmed") << "  rock  " << "rock";
    QTest::newRow("slashes") << "a/b/c" << "a_b_c";
    QTest::newRow("backslashes") << "a\\b" << "a_b";
    QTest::newRow("parent") << ".." << "_";
    // Each pair of dots and each slash becomes one underscore: two pairs and two slashes give the
    // four before "etc".
    QTest::newRow("escape") << "../../etc" << "____etc";
    QTest::newRow("dots inside") << "v1..2" << "v1_2";
    QTest::newRow("empty") << "" << "asset";
    QTest::newRow("blanks only") << " \t  " << "asset";
    QTest::newRow("single dot") << "." << "_";
    // Pairs are taken from the left, so the third dot stays over. It may stay, because the result
    // is no longer made of dots alone.
    QTest::newRow("three dots") << "..." << "_.";
    QTest::newRow("four dots") << "...." << "__";
    QTest::newRow("dot with blanks") << " . " << "_";
    QTest::newRow("tab inside") << "rock\twall" << "rockwall";
    QTest::newRow("newline and DEL") << "a\nb\x7f" << "ab";
    QTest::newRow("controls only") << "\x01\x02" << "asset";
    // The control character goes first and leaves a lone dot, which must then still be replaced.
    QTest::newRow("dot hidden by controls") << ".\x01" << "_";
    QTest::newRow("letters kept") << QStringLiteral("Felsw\u00e4nde \u5ca9") << QStringLiteral("Felsw\u00e4nde \u5ca9");
    QTest::newRow("300 ASCII bytes") << QString(300, QLatin1Char('a')) << QString(200, QLatin1Char('a'));
}

void TestSafePathComponent::component()
{
    QFETCH(QString, input);
    QTEST(safePathComponent(input), "expected");
}

void TestSafePathComponent::longNamesAreCutAtCharacters()
{
    // 199 ASCII bytes then a two-byte letter: the letter no longer fits.
    const QString twoByte = QString(199, QLatin1Char('a')) + QStringLiteral("\u00e4\u00e4");
    QCOMPARE(safePathComponent(twoByte), QString(199, QLatin1Char('a')));

    // Three-byte letters: 66 of them make 198 bytes, the 67th would pass 200.
    const QString threeByte(100, QChar(0x5ca9));
    const QString cut3 = safePathComponent(threeByte);
    QCOMPARE(cut3, QString(66, QChar(0x5ca9)));

    // A letter outside the basic plane is one surrogate pair, four bytes: never split.
    QString emoji;
    // 60 letters of four bytes make 240 bytes; 50 of them fill the 200 exactly.
    for (int i = 0; i < 60; ++i)
        emoji += QString::fromUcs4(U"\U0001F5FF", 1);
    const QString cut4 = safePathComponent(emoji);
    QCOMPARE(cut4.toUtf8().size(), 200);
    QVERIFY(!cut4.back().isHighSurrogate());
    // Half a surrogate pair would not survive the way to UTF-8 and back.
    QCOMPARE(QString::fromUtf8(cut4.toUtf8()), cut4);

    for (const QString &text : {twoByte, threeByte, emoji, QString(500, QLatin1Char('/'))})
        QVERIFY(safePathComponent(text).toUtf8().size() <= 200);
}

QTEST_GUILESS_MAIN(TestSafePathComponent)
#include "tst_safepathcomponent.moc"
