/*
 * Checks how an online failure is turned into a kind, and a kind into wording for the user. One
 * pair of functions feeds classifyError a status and a text and compares the resulting kind; the
 * other builds an OnlineError from a kind and compares its two messages. Qt Test matches a _data
 * function to its test by name and runs the test once per row. Kinds travel as int, so rows can
 * also hold numbers outside the enum.
 */
#include "online/OnlineError.h"

#include <QTest>

class TestOnlineError : public QObject
{
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
    void userMessages_data();
    void userMessages();
};

void TestOnlineError::classify_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");

    QTest::newRow("429 empty text") << 429 << QString() << int(OnlineError::RateLimited);
    // The status outranks the text here: "timed out" alone would suggest Timeout, but 404 decides
    // first.
    QTest::newRow("404 mentioning a time-out") << 404 << "Operation timed out"
                                               << int(OnlineError::NotFound);
    QTest::newRow("500 empty text") << 500 << QString() << int(OnlineError::Unavailable);
    QTest::newRow("503 mentioning a time-out") << 503 << "gateway timeout"
                                               << int(OnlineError::Unavailable);
    QTest::newRow("0 TIMED OUT in capitals") << 0 << "Socket operation TIMED OUT"
                                             << int(OnlineError::Timeout);
    // 200 has no kind of its own in these rows, so the text decides, just as it does for status 0.
    QTest::newRow("200 with timeout") << 200 << "connection timeout" << int(OnlineError::Timeout);
    QTest::newRow("0 host lookup failure") << 0 << "Host example.invalid not found"
                                           << int(OnlineError::Offline);
    QTest::newRow("0 refused connection") << 0 << "Connection refused" << int(OnlineError::Offline);
    QTest::newRow("0 empty text") << 0 << QString() << int(OnlineError::InvalidResponse);
    QTest::newRow("401 text") << 401 << "Unauthorized" << int(OnlineError::InvalidResponse);
    QTest::newRow("302 text") << 302 << "Insecure redirect" << int(OnlineError::InvalidResponse);
    QTest::newRow("-1 text") << -1 << "Something broke" << int(OnlineError::InvalidResponse);
    // The next three rows share one text and step over the boundary: 400 and 499 give
    // InvalidResponse, 500 gives Unavailable.
    QTest::newRow("400 HTTP error") << 400 << "HTTP error" << int(OnlineError::InvalidResponse);
    QTest::newRow("499 HTTP error") << 499 << "HTTP error" << int(OnlineError::InvalidResponse);
    QTest::newRow("500 HTTP error") << 500 << "HTTP error" << int(OnlineError::Unavailable);
}

void TestOnlineError::classify()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(int, kind);
    QCOMPARE(classifyError(status, text), kind);
}

void TestOnlineError::userMessages_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("neutralMessage");

    // The position in the list is the kind's number, so the order must follow the enum. Index 2,
    // for example, is the rate limit wording.
    const QList<QPair<QString, QString>> messages = {
        {"Poly Haven is offline.", "The service is offline."},
        {"Poly Haven request timed out.", "The request timed out."},
        {"Poly Haven rate limit reached.", "The rate limit was reached."},
        {"The Poly Haven asset was not found.", "The item was not found."},
        {"Poly Haven is temporarily unavailable.", "The service is temporarily unavailable."},
        {"Poly Haven returned an invalid response.", "The service returned an invalid response."},
        {"Request cancelled.", "Request cancelled."},
        {"Download failed.", "Download failed."},
        {"Checksum verification failed.", "Checksum verification failed."},
        {"This variant is not supported.", "This variant is not supported."},
    };
    for (int kind = 0; kind < messages.size(); ++kind)
        QTest::addRow("kind %d", kind) << kind << messages[kind].first << messages[kind].second;
    // 10 and -1 lie just outside the listed range 0 to 9 and must reach the fallback text instead
    // of failing.
    QTest::newRow("kind 10") << 10 << "Online provider request failed." << "Online provider request failed.";
    QTest::newRow("kind -1") << -1 << "Online provider request failed." << "Online provider request failed.";
}

void TestOnlineError::userMessages()
{
    QFETCH(int, kind);
    QFETCH(QString, message);
    QFETCH(QString, neutralMessage);
    // Neither the technical text nor the status changes the wording.
    const OnlineError error{kind, QStringLiteral("HTTP 418"), 418};
    QCOMPARE(error.userMessage(), message);
    QCOMPARE(error.neutralUserMessage(), neutralMessage);
    // No neutral wording names a service.
    QVERIFY(!neutralMessage.contains(QLatin1String("Poly Haven")));
}

QTEST_GUILESS_MAIN(TestOnlineError)
#include "tst_onlineerror.moc"
