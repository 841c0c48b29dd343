/*
 * Receives the browser's return from a Sketchfab OAuth login on a loopback port and passes the
 * token on by signal. The token sits in the URL fragment, which browsers do not send, so GET
 * /callback is answered with a page whose script posts the fragment to /callback/token. Each
 * connection runs from acceptPending through serve to receive, which gathers bytes until
 * requestComplete gives a verdict, and answer then sends one reply and closes. tokenReceived is
 * emitted only if stateCheck accepts the posted state, so stateCheck must be set before a token
 * arrives.
 */
#include "online/sketchfab/SketchfabCallbackServer.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <limits>

namespace {

// The progress of a connection is kept as properties on its socket, so it disappears together with
// the socket.
const char bufferProperty[] = "oauthRequestBuffer";
const char respondedProperty[] = "oauthResponded";

QByteArray emptyAnswer(const char *statusLine)
{
    return QByteArray(statusLine)
        + "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer"
          "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}

// The 200 pages and the rejected token end with the connection: no length.
QByteArray htmlAnswer(const char *statusLine, const QByteArray &body)
{
    return QByteArray(statusLine)
        + "\r\nContent-Type: text/html\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer"
          "\r\nConnection: close\r\n\r\n"
        + body;
}

bool isResponded(const QTcpSocket *socket)
{
    return socket->property(respondedProperty).toBool();
}

} // namespace

SketchfabCallbackServer::SketchfabCallbackServer(QObject *parent)
    : QObject(parent)
    , server(this)
{
    connect(&server, &QTcpServer::newConnection, this, &SketchfabCallbackServer::acceptPending);
}

SketchfabCallbackServer::~SketchfabCallbackServer()
{
    // Sockets are children of the server; their signals must not reach a
    // half-destroyed object.
    for (QTcpSocket *socket : std::as_const(sockets))
        socket->disconnect(this);
}

bool SketchfabCallbackServer::listen(quint16 port)
{
    if (server.isListening())
        return false;
    if (!server.listen(QHostAddress::LocalHost, port))
        return false;
    // With port 0 the system picks a free port, so the real one is read back. requestComplete
    // needs it to check Host and Origin.
    m_port = server.serverPort();
    return true;
}

void SketchfabCallbackServer::close()
{
    // Stops new connections only; sockets already being served keep their handlers and still get
    // an answer.
    server.close();
}

QByteArray SketchfabCallbackServer::answerBytes(Answer answer)
{
    switch (answer) {
    case Answer::Busy:
        return emptyAnswer("HTTP/1.1 503 Service Unavailable");
    case Answer::Timeout:
        return emptyAnswer("HTTP/1.1 408 Request Timeout");
    case Answer::TooLarge:
        return emptyAnswer("HTTP/1.1 413 Request Entity Too Large");
    case Answer::BadRequest:
        return emptyAnswer("HTTP/1.1 400 Bad Request");
    case Answer::TokenAccepted:
        return htmlAnswer("HTTP/1.1 200 OK", "Sketchfab connected. You can close this window.");
    case Answer::TokenRejected:
        return htmlAnswer("HTTP/1.1 400 Bad Request", "Sketchfab connection was rejected.");
    case Answer::RelayPage:
        // slice(1) drops the leading "#", so "#access_token=a&state=b" is posted as
        // "access_token=a&state=b".
        return htmlAnswer(
            "HTTP/1.1 200 OK",
            QStringLiteral("<!doctype html><script>const p=new URLSearchParams(location.hash.slice(1));"
                           "fetch('/callback/token',{method:'POST',headers:{'Content-Type':"
                           "'application/x-www-form-urlencoded'},body:p.toString()});</script>"
                           "Connecting Sketchfab\u2026")
                .toUtf8());
    }
    return {};
}

// There are three outcomes: true for a complete request, false with an error text for one to
// refuse, and false with an empty error for one that needs more bytes. The caller must pass error
// to tell the last two apart.
bool SketchfabCallbackServer::requestComplete(const QByteArray &buffer, quint16 port,
                                              qint64 *total, bool *isPost, QString *error)
{
    auto fail = [error](const char *text) {
        if (error)
            *error = QString::fromLatin1(text);
        return false;
    };
    if (error)
        error->clear();

    const qsizetype h = buffer.indexOf("\r\n\r\n");
    if (h < 0) {
        if (buffer.size() <= maxHeaderBytes)
            return false;
        return fail("OAuth request headers are too large.");
    }
    // The limit includes the four bytes of the blank line: h + 4 may equal maxHeaderBytes but not
    // exceed it.
    if (h >= maxHeaderBytes - 3)
        return fail("OAuth request headers are too large.");

    const QList<QByteArray> lines = buffer.left(h).split('\n');
    const QByteArray requestLine = lines.first().trimmed();
    bool post = false;
    // The whole line is compared, so another method, an added query or another HTTP version is
    // refused.
    if (requestLine == "POST /callback/token HTTP/1.1")
        post = true;
    else if (requestLine != "GET /callback HTTP/1.1" && requestLine != "GET /callback/ HTTP/1.1")
        return fail("Unexpected OAuth callback request.");

    const QByteArray expectedHost = "127.0.0.1:" + QByteArray::number(port);
    const QByteArray expectedOrigin = "http://" + expectedHost;
    // -1 means that no Content-Length was seen. It tells a missing header from a length of 0 and
    // exposes a repeated one.
    qint64 bodyLength = -1;
    int hosts = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (line.isEmpty() || colon <= 0)
            return fail("Malformed OAuth request header.");
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "transfer-encoding")
            return fail("Chunked OAuth requests are not supported.");
        if (name == "content-length") {
            if (bodyLength >= 0 || value.isEmpty())
                return fail("Invalid OAuth Content-Length.");
            // The digits are checked one by one because toLongLong would also take a sign, as in
            // "+5".
            for (char c : value) {
                if (c < '0' || c > '9')
                    return fail("Invalid OAuth Content-Length.");
            }
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            if (!ok || length > maxBodyBytes)
                return fail("OAuth request body is too large.");
            bodyLength = length;
        } else if (name == "host") {
            // A page on a rebound name reaches this port under its own Host.
            if (++hosts > 1 || value != expectedHost)
                return fail("Unexpected OAuth request host.");
        } else if (name == "origin" && post && value != expectedOrigin) {
            return fail("Unexpected OAuth request origin.");
        }
    }
    if (hosts == 0)
        return fail("Unexpected OAuth request host.");
    if (post && bodyLength < 0)
        return fail("OAuth POST is missing Content-Length.");
    if (!post && bodyLength > 0)
        return fail("Unexpected OAuth GET request body.");

    // Headers ending at h = 100 with a body of 20 make 124 bytes; a GET counts no body.
    const qint64 length = h + 4 + qMax<qint64>(bodyLength, 0);
    if (length > maxRequestBytes)
        return fail("OAuth request is too large.");
    if (buffer.size() > length)
        return fail("Unexpected trailing OAuth request data.");
    if (total)
        *total = length;
    if (isPost)
        *isPost = post;
    // Fewer bytes than announced give false without an error, which makes receive wait for the
    // rest.
    return buffer.size() == length;
}

void SketchfabCallbackServer::acceptPending()
{
    while (QTcpSocket *socket = server.nextPendingConnection())
        serve(socket);
}

void SketchfabCallbackServer::serve(QTcpSocket *socket)
{
    // Connected before the limit check, so that a refused socket is deleted too. Refused sockets
    // never enter the set and do not count towards maxConnections.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (sockets.size() >= maxConnections) {
        socket->write(answerBytes(Answer::Busy));
        socket->disconnectFromHost();
        return;
    }
    sockets.insert(socket);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { sockets.remove(socket); });
    // Covers a socket deleted without a disconnected signal; removing it twice does no harm.
    connect(socket, &QObject::destroyed, this, [this, socket] { sockets.remove(socket); });
    socket->setReadBufferSize(readBufferBytes);

    // The timer belongs to the socket and ends with it. It is not restarted when bytes arrive, so
    // it limits the time for the whole request.
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, socket] {
        if (!isResponded(socket))
            answer(socket, Answer::Timeout);
    });
    timer->start(answerTimeoutMs);

    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { receive(socket); });
    // Bytes may have come with the connection.
    if (socket->bytesAvailable() > 0)
        receive(socket);
}

void SketchfabCallbackServer::answer(QTcpSocket *socket, Answer kind)
{
    // Once set, the flag keeps the timer and later bytes from causing a second answer.
    // disconnectFromHost still sends what has been written before it closes.
    socket->setProperty(respondedProperty, true);
    socket->write(answerBytes(kind));
    socket->disconnectFromHost();
}

void SketchfabCallbackServer::receive(QTcpSocket *socket)
{
    if (isResponded(socket)) {
        socket->readAll();
        return;
    }
    QByteArray buffer = socket->property(bufferProperty).toByteArray();
    const QByteArray chunk = socket->read(readBufferBytes - buffer.size());
    // Checked before appending, so the stored buffer never exceeds maxRequestBytes. This can only
    // trigger if readBufferBytes is the larger of the two limits.
    if (chunk.size() > maxRequestBytes - buffer.size()) {
        answer(socket, Answer::TooLarge);
        return;
    }
    buffer += chunk;
    socket->setProperty(bufferProperty, buffer);

    qint64 total = 0;
    bool post = false;
    QString error;
    if (!requestComplete(buffer, m_port, &total, &post, &error)) {
        // An empty error means the request is still incomplete; the next readyRead continues from
        // the stored buffer.
        if (!error.isEmpty())
            answer(socket, Answer::BadRequest);
        return;
    }
    if (!post) {
        answer(socket, Answer::RelayPage);
        return;
    }

    const qsizetype bodyStart = buffer.indexOf("\r\n\r\n") + 4;
    const QUrlQuery form(QString::fromUtf8(buffer.mid(bodyStart, total - bodyStart)));
    // Form values carry "+" for a blank; tokens and states never hold either.
    const QString token = form.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
    const QString state = form.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // Without a stateCheck every token is rejected, and the check is not called for an empty
    // token.
    const bool valid = !token.isEmpty() && stateCheck && stateCheck(state);
    // The reply is written before the signal, so a slot that reacts by calling close runs after
    // it.
    answer(socket, valid ? Answer::TokenAccepted : Answer::TokenRejected);
    if (valid)
        emit tokenReceived(token, state);
    else
        emit tokenRejected();
}
