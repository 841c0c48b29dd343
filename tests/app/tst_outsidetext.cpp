/*
 * Feeds strings to OutsideText::sanitized and compares what comes back: surrounding white space
 * and control characters go, inner line feeds stay, and long text is cut to a limit. One
 * data-driven test covers the filtering, and a separate one covers the cut, both with the default
 * limit and with one given by the caller.
 */
#include "app/OutsideText.h"

#include <QtTest>

class TestOutsideText : public QObject
{
    Q_OBJECT

private slots:
    void sanitized_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain") << QStringLiteral("Rate limit reached.")
                               << QStringLiteral("Rate limit reached.");
        QTest::newRow("trimmed") << QStringLiteral("  \n Server busy. \t\n")
                                 << QStringLiteral("Server busy.");
        QTest::newRow("line feeds kept") << QStringLiteral("first\nsecond")
                                         << QStringLiteral("first\nsecond");
        // Only the escape character itself goes; the printable rest of its sequence, "[31m", stays
        // in the text. U+0085 is a control outside ASCII and goes too.
        QTest::newRow("controls dropped")
            << QStringLiteral("a\rb\tc\x1b[31md\x07") + QChar(0x85) + QStringLiteral("e")
            << QStringLiteral("abc[31mde");
        QTest::newRow("direction override dropped")
            << QStringLiteral("file") + QChar(0x202e) + QStringLiteral("gpj.exe")
            << QStringLiteral("filegpj.exe");
        // The length of 4 is passed because fromUtf16 would otherwise stop at the nul and never
        // hand over the "!".
        QTest::newRow("nul dropped") << QString::fromUtf16(u"ok\u0000!", 4) << QStringLiteral("ok!");
        QTest::newRow("only controls") << QStringLiteral("\x01\x02 \r") << QString();
    }

    void sanitized()
    {
        QFETCH(QString, input);
        QTEST(OutsideText::sanitized(input), "expected");
    }

    void longTextIsCapped()
    {
        const QString huge(100000, QLatin1Char('x'));
        const QString result = OutsideText::sanitized(huge);
        // The ellipsis counts towards the limit, so the result is exactly kMaxLength long and not
        // one more.
        QCOMPARE(result.size(), OutsideText::kMaxLength);
        QVERIFY(result.endsWith(QChar(0x2026)));

        // A cut never leaves half of a surrogate pair behind.
        QString emoji;
        for (int i = 0; i < 20; ++i)
            emoji += QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, two UTF-16 units
        // With one of the 8 units taken by the ellipsis, 7 are left, which would split the fourth
        // pair; at most three whole emoji, 6 units, can stay.
        const QString cut = OutsideText::sanitized(emoji, 8);
        QVERIFY(cut.size() <= 8);
        // Takes the ellipsis off, so that what is left must be whole pairs and thus of even
        // length.
        const QString body = cut.chopped(1);
        QVERIFY(!body.isEmpty());
        QVERIFY(!body.back().isHighSurrogate());
        QCOMPARE(body.size() % 2, 0);
    }
};

QTEST_GUILESS_MAIN(TestOutsideText)
#include "tst_outsidetext.moc"
