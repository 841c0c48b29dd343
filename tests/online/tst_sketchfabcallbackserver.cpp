/*
 * Runs the sign-in callback server on a local port and talks raw HTTP to it over real sockets. A
 * fresh server is made before each test or table row and deleted after it, so no connection or
 * port carries over. The socket tests send request bytes through a Client, read until the server
 * hangs up and compare the result with answerBytes(), while the parser test calls
 * requestComplete() directly with no socket. Server and client share one thread, so a step that
 * waits for the server has to keep the event loop turning.
 */
#include "online/sketchfab/SketchfabCallbackServer.h"

#include <QSignalSpy>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

using Answer = SketchfabCallbackServer::Answer;

namespace {

// The only state that the check installed in init() accepts. Its letters, digits, hyphens and
// underscore need no percent-encoding, so it goes into form bodies as it stands.
const QByteArray goodState = "s7ate-Of-This-Sign-In_0123456789abcdefghijk";

// Plays the browser's side of one connection. It owns its socket, so a Client that leaves scope
// closes the connection with it.
struct Client
{
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    QByteArray received;

    // This can block without the event loop because the system completes the connection for a
    // listening port by itself. A true result therefore does not mean that the server object has
    // seen the connection yet.
    bool connectTo(quint16 port)
    {
        socket->connectToHost(QHostAddress::LocalHost, port);
        return socket->waitForConnected(5000);
    }
    // Without flush() the bytes could stay in the socket's buffer until the event loop next runs.
    void send(const QByteArray &bytes)
    {
        socket->write(bytes);
        socket->flush();
    }
    // Everything the server sent until it hung up.
    bool waitClosed(int ms = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        // Turning the event loop here lets the server read, answer and close on the same thread. A
        // blocking wait on the client socket would keep the server from running at all.
        while (socket->state() != QAbstractSocket::UnconnectedState && timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            received += socket->readAll();
        }
        // The last bytes can arrive in the same round as the hang-up, which ends the loop. They
        // stay readable after the disconnect, so one more read collects them.
        received += socket->readAll();
        return socket->state() == QAbstractSocket::UnconnectedState;
    }
};

} // namespace

class TestSketchfabCallbackServer : public QObject
{
    Q_OBJECT

private:
    SketchfabCallbackServer *server = nullptr;
    // The port has to be read from the running server, since listen(0) lets the system pick a free
    // one.
    QByteArray host() const { return "Host: 127.0.0.1:" + QByteArray::number(server->port()) + "\r\n"; }
    // Extra header lines go in before Content-Length, and each must bring its own line end. The
    // length is taken from the body, so it always fits.
    QByteArray post(const QByteArray &body, const QByteArray &extra = {}) const
    {
        return "POST /callback/token HTTP/1.1\r\n" + host() + extra
            + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    // Sends the pieces over one new connection and returns the whole answer. QVERIFY cannot be
    // used in a function that returns a value, so a failure comes back as a text that equals no
    // answer and makes the caller's comparison fail readably.
    QByteArray exchange(const QList<QByteArray> &pieces)
    {
        Client client;
        if (!client.connectTo(server->port()))
            return "<no connection>";
        for (const QByteArray &piece : pieces) {
            client.send(piece);
            // Running the loop between pieces lets the server read them one by one instead of as a
            // single block.
            QTest::qWait(20);
        }
        if (!client.waitClosed())
            return "<not closed>";
        return client.received;
    }

private slots:
    // Qt Test calls this before each test and before each row of a table. Port 0 asks for any free
    // port, so parallel runs do not collide.
    void init()
    {
        server = new SketchfabCallbackServer(this);
        server->setStateCheck([](const QString &state) { return state == QString::fromLatin1(goodState); });
        QVERIFY(server->listen(0));
    }
    void cleanup()
    {
        delete server;
        server = nullptr;
    }

    void answersAreExact()
    {
        // An answer without a body still states a length of 0. The relay page below states none,
        // so there the closing of the connection marks the end of the page.
        const QByteArray base = "HTTP/1.1 400 Bad Request\r\nCache-Control: no-store\r\n"
                                "Referrer-Policy: no-referrer\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        QCOMPARE(SketchfabCallbackServer::answerBytes(Answer::BadRequest), base);
        const QByteArray relay = SketchfabCallbackServer::answerBytes(Answer::RelayPage);
        QVERIFY(relay.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
                                 "Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n<!doctype html>"));
        QVERIFY(relay.endsWith("Connecting Sketchfab\xE2\x80\xA6"));
        QVERIFY(!relay.contains("Content-Length"));
    }

    // Qt Test runs this before init(), when there is no server and so no known port. That is why
    // the rows hold placeholders, which requestTable() fills in.
    void requestTable_data()
    {
        QTest::addColumn<QString>("request"); // "%HOST%" stands for the right Host line
        QTest::addColumn<int>("answer");
        const int relay = int(Answer::RelayPage), bad = int(Answer::BadRequest);
        const int accepted = int(Answer::TokenAccepted), rejected = int(Answer::TokenRejected);
        const int tooLarge = int(Answer::TooLarge);
        // The %2B must come out as a plus sign: requestTable() expects the token "tok+en" from
        // this body.
        const QString goodBody = QStringLiteral("access_token=tok%2Ben&state=") + QString::fromLatin1(goodState);
        auto postWith = [](const QString &headers, const QString &body) {
            return QStringLiteral("POST /callback/token HTTP/1.1\r\n%HOST%") + headers + QStringLiteral("\r\n") + body;
        };
        // Counts characters, which equals the byte count only because the bodies are plain ASCII
        // and are sent as Latin-1.
        auto len = [](const QString &body) { return QStringLiteral("Content-Length: %1\r\n").arg(body.size()); };

        QTest::newRow("get") << "GET /callback HTTP/1.1\r\n%HOST%\r\n" << relay;
        QTest::newRow("get slash") << "GET /callback/ HTTP/1.1\r\n%HOST%\r\n" << relay;
        QTest::newRow("get length 0") << "GET /callback HTTP/1.1\r\n%HOST%Content-Length: 0\r\n\r\n" << relay;
        QTest::newRow("get with body") << "GET /callback HTTP/1.1\r\n%HOST%Content-Length: 1\r\n\r\nx" << bad;
        QTest::newRow("query") << "GET /callback?x=1 HTTP/1.1\r\n%HOST%\r\n" << bad;
        QTest::newRow("small method") << "get /callback HTTP/1.1\r\n%HOST%\r\n" << bad;
        QTest::newRow("http 1.0") << "GET /callback HTTP/1.0\r\n%HOST%\r\n" << bad;
        QTest::newRow("double space") << "GET  /callback HTTP/1.1\r\n%HOST%\r\n" << bad;
        QTest::newRow("no host") << "GET /callback HTTP/1.1\r\n\r\n" << bad;
        QTest::newRow("foreign host") << "GET /callback HTTP/1.1\r\nHost: evil.example:80\r\n\r\n" << bad;
        QTest::newRow("host without port") << "GET /callback HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" << bad;
        QTest::newRow("two hosts") << "GET /callback HTTP/1.1\r\n%HOST%%HOST%\r\n" << bad;
        QTest::newRow("malformed header") << "GET /callback HTTP/1.1\r\n%HOST%NoColon\r\n\r\n" << bad;
        QTest::newRow("header starts with colon") << "GET /callback HTTP/1.1\r\n%HOST%: x\r\n\r\n" << bad;
        QTest::newRow("token") << postWith(len(goodBody), goodBody) << accepted;
        QTest::newRow("token own origin") << postWith(QStringLiteral("Origin: http://%HOSTONLY%\r\n") + len(goodBody), goodBody) << accepted;
        QTest::newRow("token foreign origin") << postWith(QStringLiteral("Origin: https://evil.example\r\n") + len(goodBody), goodBody) << bad;
        QTest::newRow("token null origin") << postWith(QStringLiteral("Origin: null\r\n") + len(goodBody), goodBody) << bad;
        // A wrong or missing state and an empty token are well-formed HTTP, so these rows expect
        // TokenRejected and its signal, not BadRequest.
        QTest::newRow("wrong state") << postWith(len(QStringLiteral("access_token=t&state=x")), QStringLiteral("access_token=t&state=x")) << rejected;
        QTest::newRow("no state") << postWith(len(QStringLiteral("access_token=t")), QStringLiteral("access_token=t")) << rejected;
        const QString emptyToken = QStringLiteral("access_token=&state=") + QString::fromLatin1(goodState);
        QTest::newRow("empty token") << postWith(len(emptyToken), emptyToken) << rejected;
        QTest::newRow("no length") << postWith(QString(), goodBody) << bad;
        QTest::newRow("plus length") << postWith(QStringLiteral("Content-Length: +5\r\n"), QStringLiteral("abcde")) << bad;
        QTest::newRow("empty length") << postWith(QStringLiteral("Content-Length:\r\n"), QString()) << bad;
        // A repeated length is refused even when both values agree.
        QTest::newRow("two lengths") << postWith(QStringLiteral("Content-Length: 1\r\nContent-Length: 1\r\n"), QStringLiteral("x")) << bad;
        QTest::newRow("huge length") << postWith(QStringLiteral("Content-Length: 99999999999999999999999\r\n"), QString()) << bad;
        // Refused on the header alone, as no body follows. The next row sends exactly 4096 bytes
        // and gets past the length check, failing only for want of a token, so 4096 is the last
        // permitted length.
        QTest::newRow("length 4097") << postWith(QStringLiteral("Content-Length: 4097\r\n"), QString()) << bad;
        QTest::newRow("length 4096") << postWith(QStringLiteral("Content-Length: 4096\r\n"), QString(4096, QLatin1Char('a'))) << rejected;
        QTest::newRow("transfer encoding") << postWith(QStringLiteral("Transfer-Encoding: identity\r\n"), QString()) << bad;
        QTest::newRow("transfer encoding case") << postWith(QStringLiteral("transfer-ENCODING: chunked\r\nContent-Length: 1\r\n"), QStringLiteral("x")) << bad;
        QTest::newRow("trailing data") << "GET /callback HTTP/1.1\r\n%HOST%\r\nGET /callback HTTP/1.1\r\n%HOST%\r\n" << bad;
        // One byte over the 12288 allowed for headers is a bad request. Past 16384, which is 12288
        // plus the 4096 of the largest body, the answer changes to TooLarge.
        QTest::newRow("12289 without end") << QString(12289, QLatin1Char('a')) << bad;
        QTest::newRow("over 16384 bytes") << QString(16400, QLatin1Char('a')) << tooLarge;
    }
    void requestTable()
    {
        QFETCH(QString, request);
        QFETCH(int, answer);
        QByteArray bytes = request.toLatin1();
        bytes.replace("%HOSTONLY%", "127.0.0.1:" + QByteArray::number(server->port()));
        bytes.replace("%HOST%", host());
        // Both spies have to exist before the exchange, because the signals fire while it runs.
        // Each row checks both counts, so an answer that fires the wrong signal, or one too many,
        // is caught.
        QSignalSpy accepted(server, &SketchfabCallbackServer::tokenReceived);
        QSignalSpy rejected(server, &SketchfabCallbackServer::tokenRejected);
        QCOMPARE(exchange({bytes}), SketchfabCallbackServer::answerBytes(Answer(answer)));
        QCOMPARE(accepted.size(), answer == int(Answer::TokenAccepted) ? 1 : 0);
        QCOMPARE(rejected.size(), answer == int(Answer::TokenRejected) ? 1 : 0);
        if (!accepted.isEmpty()) {
            QCOMPARE(accepted.first().at(0).toString(), QStringLiteral("tok+en"));
            QCOMPARE(accepted.first().at(1).toString(), QString::fromLatin1(goodState));
        }
    }

    void parserErrorsAndWaiting()
    {
        // Starts non-empty so that the check below proves the call clears an old error. 12288
        // bytes without an empty line are still waited for, and one more is an error.
        QString error = QStringLiteral("x");
        qint64 total = -1;
        bool isPost = true;
        QVERIFY(!SketchfabCallbackServer::requestComplete(QByteArray(12288, 'a'), 1, &total, &isPost, &error));
        QVERIFY(error.isEmpty());
        QVERIFY(!SketchfabCallbackServer::requestComplete(QByteArray(12289, 'a'), 1, nullptr, nullptr, &error));
        QCOMPARE(error, QStringLiteral("OAuth request headers are too large."));
        // A body still arriving: no error, total and kind known.
        const QByteArray head = "POST /callback/token HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Length: 10\r\n\r\n";
        QVERIFY(!SketchfabCallbackServer::requestComplete(head + "abc", 1, &total, &isPost, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(total, qint64(head.size() + 10));
        QVERIFY(isPost);
        QVERIFY(SketchfabCallbackServer::requestComplete(head + "0123456789", 1, &total, &isPost, &error));
        // The second argument is the server's port. The same bytes are complete for port 1 and
        // refused for port 2, and null is allowed for results the caller does not want.
        QVERIFY(!SketchfabCallbackServer::requestComplete(head + "0123456789", 2, nullptr, nullptr, &error));
        QCOMPARE(error, QStringLiteral("Unexpected OAuth request host."));
        // The empty line found at 12285 is one byte too far.
        const QByteArray lineStart = "GET /callback HTTP/1.1\r\nHost: 127.0.0.1:1\r\nX: ";
        const QByteArray late = lineStart + QByteArray(12285 - lineStart.size(), 'y') + "\r\n\r\n";
        QVERIFY(!SketchfabCallbackServer::requestComplete(late, 1, nullptr, nullptr, &error));
        QCOMPARE(error, QStringLiteral("OAuth request headers are too large."));
        // The four bytes of the empty line count towards the limit: 12284 + 4 is 12288 and passes,
        // while 12285 + 4 is 12289 and does not.
        const QByteArray inTime = lineStart + QByteArray(12284 - lineStart.size(), 'y') + "\r\n\r\n";
        QVERIFY(SketchfabCallbackServer::requestComplete(inTime, 1, nullptr, nullptr, &error));
    }

    void piecesAreAnsweredOnTheLastByte()
    {
        const QByteArray request = post("access_token=abc&state=" + goodState);
        QList<QByteArray> pieces;
        // Steps of 7 bytes cut through header names and values, so the server has to join the
        // pieces before it can parse. The last piece may be shorter.
        for (int i = 0; i < request.size(); i += 7)
            pieces << request.mid(i, 7);
        QSignalSpy accepted(server, &SketchfabCallbackServer::tokenReceived);
        QCOMPARE(exchange(pieces), SketchfabCallbackServer::answerBytes(Answer::TokenAccepted));
        QCOMPARE(accepted.size(), 1);
    }

    void bytesAfterTheAnswerAreDropped()
    {
        Client client;
        QVERIFY(client.connectTo(server->port()));
        client.send("GET /callback HTTP/1.1\r\n" + host() + "\r\n");
        // The condition is evaluated again on each try, and the += keeps what earlier tries read.
        QTRY_VERIFY((client.received += client.socket->readAll()).size() > 0);
        client.send("GET /callback HTTP/1.1\r\n" + host() + "\r\n");
        QVERIFY(client.waitClosed());
        QCOMPARE(client.received, SketchfabCallbackServer::answerBytes(Answer::RelayPage));
    }

    void slowClientTimesOut()
    {
        Client client;
        QVERIFY(client.connectTo(server->port()));
        // The empty line that ends the headers is never sent, so only the server's own timer can
        // finish this connection. The 5000 ms on top of it are slack for the client.
        client.send("GET /callback HTTP/1.1\r\n");
        QVERIFY(client.waitClosed(SketchfabCallbackServer::answerTimeoutMs + 5000));
        QCOMPARE(client.received, SketchfabCallbackServer::answerBytes(Answer::Timeout));
    }

    void fifthConnectionIsBusy()
    {
        Client held[4];
        for (Client &client : held) {
            QVERIFY(client.connectTo(server->port()));
            client.send("GET /callback HTTP/1.1\r\n");
        }
        // The connections succeed in the system before the server accepts them, so the fifth must
        // wait until all four are counted. Otherwise it might be taken as one of the first four.
        QTRY_COMPARE(server->connectionCount(), 4);
        QCOMPARE(exchange({QByteArray("GET /callback HTTP/1.1\r\n") + host() + "\r\n"}),
                 SketchfabCallbackServer::answerBytes(Answer::Busy));
        // The four are still served.
        held[0].send(host() + "\r\n");
        QVERIFY(held[0].waitClosed());
        QCOMPARE(held[0].received, SketchfabCallbackServer::answerBytes(Answer::RelayPage));
    }

    void closedServerStillServesOpenConnections()
    {
        Client client;
        QVERIFY(client.connectTo(server->port()));
        // Until the server has accepted the connection it sits in the listening socket's queue,
        // and close() could drop it there.
        QTRY_COMPARE(server->connectionCount(), 1);
        const quint16 port = server->port();
        server->close();
        QVERIFY(!server->isListening());
        // The port has to outlive close(), because host() reads it for the request below and the
        // Host line must still match.
        QCOMPARE(server->port(), port);
        client.send("GET /callback HTTP/1.1\r\n" + host() + "\r\n");
        QVERIFY(client.waitClosed());
        QCOMPARE(client.received, SketchfabCallbackServer::answerBytes(Answer::RelayPage));
        Client late;
        late.socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!late.socket->waitForConnected(2000));
    }

    // A server that already listens refuses a second listen(), and another instance cannot take a
    // port in use.
    void secondListenFails()
    {
        QVERIFY(!server->listen(0));
        SketchfabCallbackServer other;
        QVERIFY(!other.listen(server->port()));
    }
};

// A core application without a GUI is enough for sockets and timers.
QTEST_GUILESS_MAIN(TestSketchfabCallbackServer)
#include "tst_sketchfabcallbackserver.moc"
