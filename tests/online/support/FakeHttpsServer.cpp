/*
 * Plays scripted HTTP/1.1 answers over TLS on two loopback origins that share one route table and
 * one request record. accept() ties each socket to a Connection, whose readAvailable buffers bytes
 * and whose processNext cuts out one request, records it, looks up its Response and hands it to
 * start. start writes the head, and pump sends the body in pieces, re-entered by the socket's
 * written signals and by timers until finishBody turns to the next buffered request. It all runs
 * from signals and timers, so the server's thread needs a running event loop, and listen() must
 * succeed before url() gives a usable port.
 */
#include "FakeHttpsServer.h"

#include "TestCertificates.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <memory>
#include <zlib.h>

namespace {

// Checked while the blank line ending the head has not arrived yet.
constexpr qsizetype maxRequestHeadBytes = 64 * 1024;
// Size of one write when the response sets no chunkBytes.
constexpr qint64 fastWriteBytes = 64 * 1024;
// Bound on what may wait unsent in a socket, so an endless answer to a slow reader doesn't fill
// memory.
constexpr qint64 maxQueuedBytes = 1024 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

QByteArray gzipCompress(const QByteArray &data)
{
    z_stream stream = {};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own format.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY)
        != Z_OK)
        return {};
    QByteArray out;
    // deflateBound is the worst case for this input, so the single deflate call with Z_FINISH has
    // room to complete; the buffer is cut to the real size afterwards.
    out.resize(qsizetype(deflateBound(&stream, uLong(data.size()))));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// ---- Request --------------------------------------------------------------

QByteArray FakeHttpsServer::Request::header(const QByteArray &name) const
{
    // Searches from the back, so the last of several equal headers wins. A missing header and an
    // empty one both give an empty value; hasHeader tells them apart.
    for (auto it = headers.crbegin(); it != headers.crend(); ++it) {
        if (sameName(it->first, name))
            return it->second;
    }
    return {};
}

bool FakeHttpsServer::Request::hasHeader(const QByteArray &name) const
{
    return headerCount(name) > 0;
}

int FakeHttpsServer::Request::headerCount(const QByteArray &name) const
{
    int count = 0;
    for (const auto &[headerName, value] : headers)
        count += sameName(headerName, name) ? 1 : 0;
    return count;
}

// ---- Response factories ----------------------------------------------------

FakeHttpsServer::Response &FakeHttpsServer::Response::header(const QByteArray &name,
                                                             const QByteArray &value)
{
    // Appends without replacing, so a repeated name is sent twice. Returning the response allows
    // chained calls.
    headers.append({name, value});
    return *this;
}

FakeHttpsServer::Response FakeHttpsServer::Response::json(const QByteArray &body, int status)
{
    Response response;
    response.status = status;
    response.body = body;
    response.header("Content-Type", "application/json");
    return response;
}

FakeHttpsServer::Response FakeHttpsServer::Response::text(const QByteArray &body, int status)
{
    Response response;
    response.status = status;
    response.body = body;
    response.header("Content-Type", "text/plain");
    return response;
}

// The body repeats the status line's text: 404 gives "404 Not Found".
FakeHttpsServer::Response FakeHttpsServer::Response::withStatus(int status)
{
    return text(QByteArray::number(status) + ' ' + reasonPhrase(status), status);
}

FakeHttpsServer::Response FakeHttpsServer::Response::redirect(const QUrl &location, int status)
{
    Response response;
    response.status = status;
    response.header("Location", location.toEncoded());
    return response;
}

// start() returns without writing and leaves the connection busy, so later requests on it get no
// answer either.
FakeHttpsServer::Response FakeHttpsServer::Response::hangForever()
{
    Response response;
    response.hang = true;
    return response;
}

// The head promises declaredLength bytes while only `body` follows; closing afterwards lets the
// client see the cut instead of waiting for the rest.
FakeHttpsServer::Response FakeHttpsServer::Response::shortBody(const QByteArray &body,
                                                               qint64 declaredLength)
{
    Response response = text(body);
    response.declaredLength = declaredLength;
    response.closeAfter = true;
    return response;
}

// 128 bytes in chunks of 16 every 40 ms make 8 writes with 7 waits, so about 280 ms.
FakeHttpsServer::Response FakeHttpsServer::Response::trickle(const QByteArray &body,
                                                             int chunkBytes, int intervalMs)
{
    Response response;
    response.header("Content-Type", "application/octet-stream");
    response.body = body;
    response.chunkBytes = chunkBytes;
    response.intervalMs = intervalMs;
    return response;
}

// The size is only a count; bodyBytes makes the filler piece by piece, so a large answer is never
// held whole unless it is gzipped.
FakeHttpsServer::Response FakeHttpsServer::Response::large(qint64 size)
{
    Response response;
    response.header("Content-Type", "application/octet-stream");
    response.extraBodyBytes = size;
    return response;
}

// Chunked, since a body without an end has no length to declare.
FakeHttpsServer::Response FakeHttpsServer::Response::neverEnding()
{
    Response response;
    response.header("Content-Type", "application/octet-stream");
    response.endless = true;
    response.chunked = true;
    return response;
}

FakeHttpsServer::Response FakeHttpsServer::Response::connectionDrop()
{
    Response response;
    response.status = 0; // answer nothing, hang up
    return response;
}

// ---- Connection --------------------------------------------------------------

// One accepted TLS connection: parses requests one after another and plays
// the scripted answer of each. Lives as long as its socket.
struct FakeHttpsServer::Connection
{
    // Both pointers turn null when their object is deleted, which code running after a signal or
    // timer has to check.
    QPointer<FakeHttpsServer> owner;
    QPointer<QSslSocket> socket;
    // Copied into each request, so tests can tell a reused connection from a new one; numbering
    // starts at 1.
    int serial = 0;
    QByteArray inbox;
    // Set from the parsing of a request until finishBody. Bytes arriving meanwhile stay in the
    // inbox. It remains set when the answer hangs or ends the connection.
    bool busy = false;

    // The answer being sent.
    bool sendingBody = false;
    // Holds pump back while a timer runs; otherwise a bytesWritten signal would cut the delay
    // short.
    bool waitingTimer = false;
    // Without this mark pump would find `sent` still at the pause point after the wait and pause
    // again.
    bool pauseDone = false;
    bool stalled = false; // a pause for good: bytesWritten must not resume the body
    Response response;
    QByteArray body;
    qint64 total = 0; // -1: endless
    // Counts body bytes without the chunk framing.
    qint64 sent = 0;

    void readAvailable()
    {
        inbox += socket->readAll();
        if (!busy)
            processNext();
    }

    void processNext()
    {
        const qsizetype end = inbox.indexOf("\r\n\r\n");
        if (end < 0) {
            // busy stays set after the 431, so whatever else the client sends is not parsed.
            if (inbox.size() > maxRequestHeadBytes) {
                socket->write("HTTP/1.1 431 Request Header Fields Too Large\r\n"
                              "Content-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
                busy = true;
            }
            return;
        }
        // The lines split at '\n' keep a trailing '\r', which the trimming below removes.
        const QList<QByteArray> lines = inbox.left(end).split('\n');
        Request request;
        request.connection = serial;
        // "GET /a?b=1 HTTP/1.1" gives the method "GET" and the target "/a?b=1". value() yields
        // empty parts for a malformed line instead of reading out of range.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        // The path is stored decoded, which is the form routes are matched in; the query stays
        // percent-encoded for QUrlQuery to take apart.
        const QUrl target = QUrl::fromEncoded(first.value(1));
        request.path = target.path();
        request.query = target.query(QUrl::FullyEncoded);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // A missing header converts to 0, meaning no body.
        const qint64 bodyLength = request.header("Content-Length").toLongLong();
        // Nothing has been removed from the inbox yet, so the next readyRead parses the same head
        // again with more of the body present.
        if (inbox.size() - (end + 4) < bodyLength)
            return; // wait for the body
        request.body = inbox.mid(end + 4, bodyLength);
        // Removes just this request: with the head ending at 100 and a body of 20, 124 bytes go
        // and a request sent behind it stays.
        inbox.remove(0, end + 4 + bodyLength);

        // Set before the signal, since a slot that spins the event loop could otherwise start the
        // next request in the middle of this one.
        busy = true;
        owner->recorded.append(request);
        emit owner->requestReceived(request);
        // A slot may have deleted the server or the socket.
        if (!owner || !socket)
            return;
        start(request, owner->answer(request));
    }

    void start(const Request &request, const Response &scripted)
    {
        // A copy, because the fields changed below belong to this one answer and the route's
        // response must stay as scripted.
        response = scripted;
        if (response.hang)
            return;
        if (response.status == 0) { // connection drop
            socket->abort();
            return;
        }
        // A raw head goes out as it is, with no headers added and no gzip, chunking or pacing. The
        // disconnect waits until the queued bytes are written.
        if (!response.rawHead.isEmpty()) {
            socket->write(response.rawHead);
            socket->write(response.body);
            socket->disconnectFromHost();
            return;
        }
        if (response.endlessHeaders) {
            socket->write("HTTP/1.1 200 OK\r\n");
            // The socket is the timer's parent and the slot's context, so the filler stops when
            // the socket is deleted. The blank line ending the head is never sent.
            auto *timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [socket = socket, n = 0]() mutable {
                if (socket->bytesToWrite() + socket->encryptedBytesToWrite() < maxQueuedBytes)
                    socket->write("X-Filler-" + QByteArray::number(++n) + ": "
                                  + QByteArray(1024, 'f') + "\r\n");
            });
            timer->start(2);
            return;
        }

        body = response.body;
        HeaderList headers = response.headers;
        // Compresses only for a client that offers gzip. The filler is compressed along with the
        // body, so its count is zeroed or it would be sent a second time.
        if (response.gzip && request.header("Accept-Encoding").contains("gzip")) {
            body = gzipCompress(body + QByteArray(response.extraBodyBytes, 'x'));
            response.extraBodyBytes = 0;
            headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        }
        total = response.endless ? -1 : body.size() + response.extraBodyBytes;
        sent = 0;
        pauseDone = false;
        stalled = false;

        // Settles how the client finds the body's end: chunked framing comes first, then a length,
        // and with neither the connection has to close. A declaredLength is ignored when chunked.
        if (response.chunked) {
            headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
        } else if (response.declaredLength == Response::noLength) {
            response.closeAfter = true;
        } else {
            // A declared length overrides the true one. An endless body has total -1 and so gets
            // no length.
            const qint64 length = response.declaredLength >= 0 ? response.declaredLength : total;
            if (length >= 0)
                headers.append(qMakePair(QByteArray("Content-Length"), QByteArray::number(length)));
            else
                response.closeAfter = true;
        }
        // Comes after the branches above because they may set closeAfter themselves.
        if (response.closeAfter)
            headers.append(qMakePair(QByteArray("Connection"), QByteArray("close")));

        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
                        + (response.reason.isEmpty() ? reasonPhrase(response.status)
                                                     : response.reason)
                        + "\r\n";
        for (const auto &[name, value] : headers)
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        socket->write(head);

        // The head keeps the headers a GET would get, but no body follows. Clearing `chunked` also
        // stops finishBody from writing the final empty chunk.
        if (request.method == "HEAD") {
            total = 0;
            response.chunked = false;
        }
        sendingBody = true;
        pump();
    }

    // The scripted body comes first, then 'x' filler: for a body of 10, offset 8 and count 5 give
    // its last 2 bytes and 3 fillers.
    QByteArray bodyBytes(qint64 offset, qint64 count) const
    {
        QByteArray out;
        if (offset < body.size())
            out = body.mid(offset, count);
        if (out.size() < count)
            out += QByteArray(count - out.size(), 'x');
        return out;
    }

    void writeBodyBytes(qint64 count)
    {
        const QByteArray data = bodyBytes(sent, count);
        // Chunk sizes are hexadecimal: 65536 bytes are announced as "10000".
        if (response.chunked)
            socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
        else
            socket->write(data);
        sent += count;
    }

    // Sends until the body ends, a pause or timer begins, or the socket's queue is full. It may be
    // called at any time; the checks at the top turn away calls that come outside a running body.
    void pump()
    {
        if (!sendingBody || waitingTimer || stalled || !socket)
            return;
        for (;;) {
            // Tested before the drop and the pause, so either one set exactly at the total has no
            // effect.
            if (total >= 0 && sent >= total) {
                // finishBody may already have started the next answer in these same fields, so
                // pump must return and not loop on.
                finishBody();
                return;
            }
            if (response.dropAfterBodyBytes >= 0 && sent >= response.dropAfterBodyBytes) {
                sendingBody = false;
                socket->disconnectFromHost();
                return;
            }
            if (response.pauseAfterBytes >= 0 && !pauseDone && sent >= response.pauseAfterBytes) {
                pauseDone = true;
                // A negative time pauses for good, with the connection left open.
                if (response.pauseMs < 0) {
                    stalled = true;
                    return;
                }
                wait(response.pauseMs);
                return;
            }
            // The limits below make a write stop exactly at the next event: with a pause after
            // 100000 bytes, the default sizes are 65536 and then 34464. Each limit still lies
            // ahead of `sent` here, so count is at least 1; a chunk of 0 would end a chunked body.
            qint64 count = response.chunkBytes > 0 ? response.chunkBytes : fastWriteBytes;
            if (total >= 0)
                count = qMin(count, total - sent);
            if (response.dropAfterBodyBytes >= 0)
                count = qMin(count, response.dropAfterBodyBytes - sent);
            if (response.pauseAfterBytes >= 0 && !pauseDone)
                count = qMin(count, response.pauseAfterBytes - sent);
            // Paced answers skip the queue check. After the last piece the loop goes round without
            // waiting and finishes at once.
            if (response.intervalMs > 0) {
                writeBodyBytes(count);
                if (total < 0 || sent < total) {
                    wait(response.intervalMs);
                    return;
                }
                continue;
            }
            // Counts plain and encrypted bytes, as TLS keeps a buffer for each.
            if (socket->bytesToWrite() + socket->encryptedBytesToWrite() > maxQueuedBytes)
                return; // bytesWritten resumes
            writeBodyBytes(count);
        }
    }

    void wait(int milliseconds)
    {
        waitingTimer = true;
        // With the socket as context the timer's call is dropped once the socket is gone, so
        // `this` isn't used after its connection ends.
        QTimer::singleShot(milliseconds, socket, [this] {
            waitingTimer = false;
            pump();
        });
    }

    void finishBody()
    {
        sendingBody = false;
        if (response.chunked)
            socket->write("0\r\n\r\n");
        // busy stays set on this way out, so a request already buffered gets no answer.
        if (response.closeAfter) {
            socket->disconnectFromHost();
            return;
        }
        busy = false;
        // The next request may be in the inbox already, with no further readyRead to announce it.
        processNext();
    }
};

// ---- Server ------------------------------------------------------------------

FakeHttpsServer::FakeHttpsServer(Identity identity, QObject *parent)
    : QObject(parent)
{
    // Needed to carry a Request through queued connections and signal spies.
    qRegisterMetaType<FakeHttpsServer::Request>();
    const TestCertificates &certificates = TestCertificates::instance();
    if (!certificates.isValid()) {
        // Kept for listen(), which refuses to start while an error is set.
        error = certificates.error();
        return;
    }
    const TestCertificates::Identity &id =
        identity == Trusted ? certificates.server : certificates.untrusted;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(id.certificate);
    config.setPrivateKey(id.key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(config);
    otherHost.setSslConfiguration(config);
    // Both listeners feed the same accept(), so connection numbers run across the two origins.
    connect(&server, &QSslServer::pendingConnectionAvailable, this,
            [this] { accept(server); });
    connect(&otherHost, &QSslServer::pendingConnectionAvailable, this,
            [this] { accept(otherHost); });
}

// Stops listening first, so no new connection comes in while the open ones are aborted.
FakeHttpsServer::~FakeHttpsServer()
{
    server.close();
    otherHost.close();
    dropConnections();
}

bool FakeHttpsServer::listen()
{
    if (!error.isEmpty())
        return false;
    // The second origin listens on another loopback address at the same port,
    // so it needs no name resolution (a bare system may lack /etc/hosts). The
    // port the system picks may be taken there; a few tries find a free one.
    const QHostAddress otherAddress(QStringLiteral("127.0.0.2"));
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Port 0 lets the system choose; the second origin then has to get that same number.
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            error = server.errorString();
            return false;
        }
        if (otherHost.listen(otherAddress, server.serverPort()))
            return true;
        error = otherHost.errorString();
        // Releases the port so the next attempt can ask the system for another.
        server.close();
    }
    return false;
}

quint16 FakeHttpsServer::port() const
{
    return server.serverPort();
}

// pathAndQuery must begin with '/', as it follows the port directly.
QUrl FakeHttpsServer::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery));
}

QUrl FakeHttpsServer::otherHostUrl(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("https://127.0.0.2:%1%2").arg(port()).arg(pathAndQuery));
}

void FakeHttpsServer::route(const QString &path, const Response &response)
{
    routes.insert(path, [response](const Request &) { return response; });
}

// A later route for the same path replaces the earlier one.
void FakeHttpsServer::route(const QString &path, Handler handler)
{
    routes.insert(path, std::move(handler));
}

int FakeHttpsServer::requestCount(const QString &path) const
{
    int count = 0;
    for (const Request &request : recorded)
        count += request.path == path ? 1 : 0;
    return count;
}

// Looks up the decoded path alone, so method and query don't matter unless the handler reads them.
// An unknown path gives 404.
FakeHttpsServer::Response FakeHttpsServer::answer(const Request &request) const
{
    const Handler handler = routes.value(request.path);
    return handler ? handler(request) : Response::withStatus(404);
}

void FakeHttpsServer::dropConnections()
{
    for (QSslServer *listener : {&server, &otherHost}) {
        // The accepted sockets are children of their listener, which is how they are found without
        // a list of connections.
        const QList<QSslSocket *> sockets = listener->findChildren<QSslSocket *>();
        for (QSslSocket *socket : sockets)
            socket->abort();
    }
}

void FakeHttpsServer::accept(QSslServer &listener)
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (listener.hasPendingConnections()) {
        auto *socket = qobject_cast<QSslSocket *>(listener.nextPendingConnection());
        if (!socket)
            continue;
        // The slots below share ownership of the connection, so it is freed when the socket and
        // its slots go.
        auto connection = std::make_shared<Connection>();
        connection->owner = this;
        connection->socket = socket;
        connection->serial = ++connectionsOpened;
        connect(socket, &QSslSocket::readyRead, socket, [connection] { connection->readAvailable(); });
        connect(socket, &QSslSocket::bytesWritten, socket, [connection] { connection->pump(); });
        // pump stops on the sum of both queues, so either one draining has to wake it.
        connect(socket, &QSslSocket::encryptedBytesWritten, socket,
                [connection] { connection->pump(); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that came before the slots were connected raise no new readyRead, so they are read
        // here.
        if (socket->bytesAvailable() > 0)
            connection->readAvailable();
    }
}

void FakeHttpsServer::installStandardRoutes()
{
    route(QStringLiteral("/json"), Response::json(R"({"ok":true,"items":[1,2,3]})"));
    route(QStringLiteral("/invalid-json"), Response::json("{not json"));
    route(QStringLiteral("/empty"), Response::text(QByteArray()));
    Response gzipJson = Response::json(R"({"compressed":true,"pad":")" + QByteArray(4096, 'z') + "\"}");
    gzipJson.gzip = true;
    route(QStringLiteral("/gzip-json"), gzipJson);
    for (int status : {404, 429, 500, 503})
        route(QStringLiteral("/status/%1").arg(status), Response::withStatus(status));
    // The redirects are handlers, not fixed responses, because the port is known only after
    // listen(); routes can thus be installed before it.
    route(QStringLiteral("/redirect/same"),
          [this](const Request &) { return Response::redirect(url(QStringLiteral("/json"))); });
    route(QStringLiteral("/redirect/other-host"), [this](const Request &) {
        return Response::redirect(otherHostUrl(QStringLiteral("/json")));
    });
    route(QStringLiteral("/redirect/http"), [this](const Request &) {
        return Response::redirect(
            QUrl(QStringLiteral("http://127.0.0.1:%1/json").arg(port())));
    });
    route(QStringLiteral("/redirect/loop"), [this](const Request &) {
        return Response::redirect(url(QStringLiteral("/redirect/loop")));
    });
    route(QStringLiteral("/hang"), Response::hangForever());
    // Sends 10 bytes where the head declares 100.
    route(QStringLiteral("/short-body"), Response::shortBody(QByteArray(10, 's'), 100));
    route(QStringLiteral("/trickle"), Response::trickle(QByteArray(128, 't'), 16, 40));
    route(QStringLiteral("/large"), Response::large(1024 * 1024));
    // 1024 bytes more than 32 MiB.
    route(QStringLiteral("/oversized"), Response::large(32LL * 1024 * 1024 + 1024));
    route(QStringLiteral("/endless"), Response::neverEnding());
    Response endlessHeaders;
    endlessHeaders.endlessHeaders = true;
    route(QStringLiteral("/endless-headers"), endlessHeaders);
    Response garbage;
    garbage.rawHead = "NONSENSE 200 maybe\r\n\r\n";
    garbage.body = "??";
    route(QStringLiteral("/garbage-status"), garbage);
    route(QStringLiteral("/drop"), Response::connectionDrop());
}
