// Which links from the network may be opened or followed.
#include "app/SafeWebLink.h"

#include <QtTest>

class TestSafeWebLink : public QObject
{
    Q_OBJECT

private slots:
    void links_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("openable");
        QTest::newRow("asset page") << "https://polyhaven.com/a/rock" << true;
        QTest::newRow("capital scheme") << "HTTPS://example.com/x" << true;
        QTest::newRow("with port and query") << "https://127.0.0.1:8443/go?id=3" << true;
        QTest::newRow("plain http") << "http://example.com/x" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("no host") << "https:///x" << false;
        QTest::newRow("user and password") << "https://user:secret@example.com/x" << false;
        QTest::newRow("user only") << "https://evil.example@example.com/x" << false;
        QTest::newRow("surrounding blank") << " https://example.com/x" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("relative") << "/a/rock" << false;
        QTest::newRow("broken") << "https://[example.com/x" << false;
    }

    void links()
    {
        QFETCH(QString, text);
        QFETCH(bool, openable);
        QCOMPARE(SafeWebLink::isOpenable(text), openable);
        if (!text.startsWith(QLatin1Char(' ')))
            QCOMPARE(SafeWebLink::isOpenable(QUrl(text, QUrl::StrictMode)), openable);
    }
};

QTEST_MAIN(TestSafeWebLink)
#include "tst_safeweblink.moc"
