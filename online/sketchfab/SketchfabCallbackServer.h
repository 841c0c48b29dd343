#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// The loopback end of the Sketchfab sign-in. The browser first asks for
// "/callback" (the token sits in the fragment, which never reaches us) and
// gets a relay page whose script posts the fragment to "/callback/token".
//
// Anything on the machine, and any web page in the browser, can reach this
// port, so the server is strict: only the two requests, byte for byte, with
// "Host: 127.0.0.1:<port>" (no DNS rebinding) and, on the POST, no foreign
// "Origin"; at most four connections of at most 16384 bytes each, each
// answered within ten seconds. Every answer is "no-store" and
// "no-referrer". The token is handed on, never logged.
//
// GUI thread only.
class SketchfabCallbackServer : public QObject
{
    Q_OBJECT

public:
    // Decides whether a posted state belongs to the sign-in that waits.
    using StateCheck = std::function<bool(const QString &state)>;

    static constexpr int maxConnections = 4;
    static constexpr qint64 readBufferBytes = 16385;
    static constexpr qint64 maxRequestBytes = 16384;
    static constexpr qint64 maxHeaderBytes = 12288;
    static constexpr qint64 maxBodyBytes = 4096;
    static constexpr int answerTimeoutMs = 10000;

    enum class Answer { Busy, Timeout, TooLarge, BadRequest, TokenAccepted, TokenRejected, RelayPage };

    explicit SketchfabCallbackServer(QObject *parent = nullptr);
    ~SketchfabCallbackServer() override;

    void setStateCheck(StateCheck check) { stateCheck = std::move(check); }

    // Listens on 127.0.0.1 at port (0 takes a free one). False when the port
    // is taken or the server already listens.
    bool listen(quint16 port);
    // Stops accepting; connections already open are served to their end.
    void close();
    bool isListening() const { return server.isListening(); }
    // The port of the last successful listen (kept after close, since the
    // Host check of connections still open needs it).
    quint16 port() const { return m_port; }
    int connectionCount() const { return int(sockets.size()); }

    // The exact bytes of one answer.
    static QByteArray answerBytes(Answer answer);

    // True when buffer holds exactly one complete accepted request for a
    // server on port; false with an empty error while more bytes are needed,
    // false with an error text when the request is refused. total and isPost
    // are set once the request line and headers passed. Pointers may be null.
    static bool requestComplete(const QByteArray &buffer, quint16 port, qint64 *total,
                                bool *isPost, QString *error);

signals:
    // A token whose state the check accepted; the connection got its answer.
    void tokenReceived(const QString &token, const QString &state);
    // A token POST that was empty or carried a state the check refused.
    void tokenRejected();

private:
    void acceptPending();
    void serve(QTcpSocket *socket);
    void receive(QTcpSocket *socket);
    void answer(QTcpSocket *socket, Answer kind);

    QTcpServer server;
    QSet<QTcpSocket *> sockets;
    StateCheck stateCheck;
    quint16 m_port = 0;
};
