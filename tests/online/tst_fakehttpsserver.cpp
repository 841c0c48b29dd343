/*
 * Starts a local HTTPS server in the test process and sends it requests through a real network
 * manager, to check connection reuse, the request log, custom handlers, a second host name and
 * broken answers. One server and one manager live through all the tests, so routes, logged
 * requests and open connections carry over from one to the next. The server must be listening with
 * its standard routes installed before the first request goes out.
 */
#include "online/OnlineTlsConfiguration.h"

#include "FakeHttpsServer.h"
#include "TestCertificates.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>

// The test transport itself: later online tests rely on these behaviours.
class TestFakeHttpsServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keepAliveAndRecording();
    void handlersSeeTheRequest();
    void otherHostIsTheSameServer();
    void dropConnectionsEndsAnAnswerMidway();

private:
    QNetworkReply *get(const QUrl &url, const QByteArray &verb = "GET",
                       const QByteArray &body = {});

    QNetworkAccessManager manager;
    FakeHttpsServer server;
};

void TestFakeHttpsServer::initTestCase()
{
    QVERIFY2(TestCertificates::instance().isValid(),
             qPrintable(TestCertificates::instance().error()));
    QVERIFY2(server.listen(), qPrintable(server.errorString()));
    server.installStandardRoutes();
}

// The caller owns the returned reply; the tests put it in a QScopedPointer. It makes progress only
// while the event loop runs, which QTRY_VERIFY and QSignalSpy::wait take care of.
QNetworkReply *TestFakeHttpsServer::get(const QUrl &url, const QByteArray &verb,
                                        const QByteArray &body)
{
    QNetworkRequest request(url);
    QSslConfiguration config = OnlineTlsConfiguration::configuration();
    // The test CA is added to the configuration the application itself uses, so the requests run
    // under those TLS settings plus one more root.
    config.addCaCertificate(TestCertificates::instance().ca);
    request.setSslConfiguration(config);
    return manager.sendCustomRequest(request, verb, body);
}

void TestFakeHttpsServer::keepAliveAndRecording()
{
    // The log is counted from zero below, so requests of earlier tests must go first.
    server.clearRequests();
    QSignalSpy received(&server, &FakeHttpsServer::requestReceived);
    QScopedPointer<QNetworkReply> first(get(server.url(QStringLiteral("/json"))));
    QTRY_VERIFY(first->isFinished());
    // Sent only after the first reply has finished: two requests in flight at once could be given
    // two connections, and the comparison of connections would fail.
    QScopedPointer<QNetworkReply> second(get(server.url(QStringLiteral("/nowhere?x=1"))));
    QTRY_VERIFY(second->isFinished());

    QCOMPARE(first->readAll(), QByteArray(R"({"ok":true,"items":[1,2,3]})"));
    QCOMPARE(second->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    QCOMPARE(received.size(), 2);
    const QList<FakeHttpsServer::Request> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[1].path, QStringLiteral("/nowhere"));
    QCOMPARE(requests[1].query, QStringLiteral("x=1"));
    QCOMPARE(requests[0].connection, requests[1].connection); // one kept-alive connection
}

void TestFakeHttpsServer::handlersSeeTheRequest()
{
    // Status 201 instead of the usual 200 shows that the answer comes from this handler.
    server.route(QStringLiteral("/echo"), [](const FakeHttpsServer::Request &request) {
        return FakeHttpsServer::Response::text(request.method + ' ' + request.body, 201);
    });
    QScopedPointer<QNetworkReply> reply(
        get(server.url(QStringLiteral("/echo")), "POST", QByteArray("payload")));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    QCOMPARE(reply->readAll(), QByteArray("POST payload"));
    QCOMPARE(server.lastRequest().body, QByteArray("payload"));
}

void TestFakeHttpsServer::otherHostIsTheSameServer()
{
    QScopedPointer<QNetworkReply> reply(get(server.otherHostUrl(QStringLiteral("/json"))));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(server.lastRequest().header("Host"),
             QStringLiteral("127.0.0.2:%1").arg(server.port()).toUtf8());
}

void TestFakeHttpsServer::dropConnectionsEndsAnAnswerMidway()
{
    QScopedPointer<QNetworkReply> reply(get(server.url(QStringLiteral("/endless"))));
    QSignalSpy data(reply.data(), &QNetworkReply::readyRead);
    // Waiting for the first data proves that the answer has begun, so the drop hits it midway and
    // not before its start.
    QVERIFY(data.wait(10000));
    server.dropConnections();
    QTRY_VERIFY(reply->isFinished());
    QVERIFY(reply->error() != QNetworkReply::NoError);
}

QTEST_GUILESS_MAIN(TestFakeHttpsServer)
#include "tst_fakehttpsserver.moc"
