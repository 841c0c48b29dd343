#pragma once

// FakeHttpsServer: the local HTTPS peer of every online test. No test
// reaches the internet; they all talk to one or more of these.
//
// Setup (in initTestCase):
//     QVERIFY2(TestCertificates::instance().isValid(),
//              qPrintable(TestCertificates::instance().error()));
//     TestCertificates::trustTestCa();      // the online layer trusts it
//     FakeHttpsServer server;               // or (FakeHttpsServer::Untrusted)
//     QVERIFY2(server.listen(), qPrintable(server.errorString()));
//     server.installStandardRoutes();       // optional ready endpoints
//
// Addresses: url("/json?x=1") is https://127.0.0.1:<port>/json?x=1;
// otherHostUrl(path) is the same server reached as https://127.0.0.2:<port>,
// a different origin, which is how tests get a "second host".
//
// Routes are chosen by exact path (the query is ignored); an unrouted path
// answers 404. route(path, Response) scripts a fixed answer;
// route(path, Handler) computes one from the Request. Response fields:
//     status, reason, headers, body          the plain parts; status 0 hangs
//                                           up without answering
//     extraBodyBytes                        'x' filler after body (large bodies)
//     declaredLength                        Content-Length sent: -1 the real size,
//                                           noLength (close-delimited), or any
//                                           number (a short body when larger)
//     chunked                               Transfer-Encoding: chunked
//     endless                               the body never ends
//     gzip                                  gzip the body when the client accepts it
//     chunkBytes + intervalMs               trickle: n bytes every t ms
//     pauseAfterBytes + pauseMs             one pause in the body (pauseMs < 0: stall)
//     dropAfterBodyBytes                    hang up after that much body
//     hang                                  read the request, answer nothing
//     endlessHeaders                        a status line, then headers forever
//     rawHead                               sent verbatim instead of status line and
//                                           headers (garbage status lines)
//     closeAfter                            close the connection after answering
// Factories: json(), text(), withStatus(), redirect(), hangForever(), shortBody(),
// trickle(), large(), neverEnding(), connectionDrop().
//
// installStandardRoutes() adds:
//     /json /invalid-json /empty /gzip-json     200 answers
//     /status/404 /status/429 /status/500 /status/503
//     /redirect/same       302 to /json on this origin
//     /redirect/other-host 302 to otherHostUrl("/json")
//     /redirect/http       302 to http://127.0.0.1:<port>/json
//     /redirect/loop       302 to itself
//     /hang /short-body (declares 100, sends 10, hangs up) /trickle (8 x 16
//     bytes every 40 ms) /large (1 MiB) /oversized (declares and sends
//     32 MiB + 1 KiB) /endless (chunked, never ends) /endless-headers
//     /garbage-status /drop
//
// Recording: every parsed request is kept (requests(), lastRequest(),
// requestCount(path), clearRequests()) and announced by requestReceived.
// Connections are HTTP/1.1 keep-alive unless the answer closes them.
// GUI thread; the server lives on the test's event loop.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QSslServer>
#include <QString>
#include <QUrl>

#include <functional>

class FakeHttpsServer : public QObject
{
    Q_OBJECT

public:
    using HeaderList = QList<QPair<QByteArray, QByteArray>>;

    struct Request
    {
        QByteArray method;
        QString path;
        QString query;      // without '?'
        HeaderList headers; // in arrival order, names as sent
        QByteArray body;
        int connection = 0; // serial number of the connection it came on

        // Value of the last header of that name (any letter case), or empty.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
        int headerCount(const QByteArray &name) const;
    };

    struct Response
    {
        static constexpr qint64 noLength = -2;

        int status = 200;
        QByteArray reason; // empty: the usual phrase of status
        HeaderList headers;
        QByteArray body;
        qint64 extraBodyBytes = 0;
        qint64 declaredLength = -1;
        bool chunked = false;
        bool endless = false;
        bool gzip = false;
        int chunkBytes = 0;
        int intervalMs = 0;
        qint64 pauseAfterBytes = -1;
        int pauseMs = 0;
        qint64 dropAfterBodyBytes = -1;
        bool hang = false;
        bool endlessHeaders = false;
        QByteArray rawHead;
        bool closeAfter = false;

        Response &header(const QByteArray &name, const QByteArray &value);

        static Response json(const QByteArray &body, int status = 200);
        static Response text(const QByteArray &body, int status = 200);
        static Response withStatus(int status);
        static Response redirect(const QUrl &location, int status = 302);
        static Response hangForever();
        static Response shortBody(const QByteArray &body, qint64 declaredLength);
        static Response trickle(const QByteArray &body, int chunkBytes, int intervalMs);
        static Response large(qint64 size);
        static Response neverEnding();
        static Response connectionDrop();
    };

    using Handler = std::function<Response(const Request &)>;

    enum Identity { Trusted, Untrusted };

    explicit FakeHttpsServer(Identity identity = Trusted, QObject *parent = nullptr);
    ~FakeHttpsServer() override;

    // Listens on 127.0.0.1, port chosen by the system, and on 127.0.0.2 at
    // the same port for otherHostUrl().
    bool listen();
    QString errorString() const { return error; }
    quint16 port() const;

    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;
    QUrl otherHostUrl(const QString &pathAndQuery = QStringLiteral("/")) const;

    void route(const QString &path, const Response &response);
    void route(const QString &path, Handler handler);
    void installStandardRoutes();

    QList<Request> requests() const { return recorded; }
    Request lastRequest() const { return recorded.isEmpty() ? Request() : recorded.last(); }
    int requestCount(const QString &path) const;
    void clearRequests() { recorded.clear(); }

    // Closes every open connection (a server going away mid-answer).
    void dropConnections();
    int connectionCount() const { return connectionsOpened; }

signals:
    void requestReceived(const FakeHttpsServer::Request &request);

private:
    struct Connection;
    friend struct Connection;

    Response answer(const Request &request) const;
    void accept(QSslServer &listener);

    QSslServer server;
    QSslServer otherHost;
    QString error;
    QHash<QString, Handler> routes;
    QList<Request> recorded;
    int connectionsOpened = 0;
};

Q_DECLARE_METATYPE(FakeHttpsServer::Request)
