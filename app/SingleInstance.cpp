#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

const QByteArray SingleInstance::kRaiseCommand = QByteArrayLiteral("raise\n");

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kPeerTimeoutMs = 2000;

// The user's runtime folder, only when it is a real folder of this user that
// nobody else may enter; QStandardPaths checks and repairs that.
QString runtimeFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir() || info.ownerId() != ::getuid())
        return QString();
    return folder;
}

// Whether the peer on the other end of the socket runs as this user.
bool peerIsThisUser(QLocalSocket *socket)
{
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &size)
        != 0)
        return false;
    return credentials.uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath()
{
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return QString();
    const QByteArray data = QFile::encodeName(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().left(16);
    return QDir(folder).filePath(QStringLiteral("kolvex-%1").arg(QString::fromLatin1(digest)));
}

bool SingleInstance::claim()
{
    const QString path = socketPath();
    if (path.isEmpty())
        return true;
    m_lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0); // held for the whole run: stale only when its process is gone
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        // The first instance may still be starting: give it a moment to
        // listen before deciding it is gone.
        if (askRunningInstance(10))
            return false;
        // Its lock is held but nobody answers: run rather than not at all.
        qWarning("Another instance holds the instance lock but does not answer; starting anyway");
        return true;
    }
    // A socket left by a process that died is in the way.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        qWarning().noquote() << "Single-instance socket not available:" << m_server->errorString();
        return true;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return true;
}

bool SingleInstance::askRunningInstance(int attempts)
{
    const QString path = socketPath();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(kConnectTimeoutMs)) {
            socket.write(kRaiseCommand);
            // The answer says the command arrived; the window is the running
            // instance's to show.
            const bool answered = socket.waitForBytesWritten(kPeerTimeoutMs)
                                  && socket.waitForReadyRead(kPeerTimeoutMs);
            socket.disconnectFromServer();
            if (answered)
                return true;
        }
        QThread::msleep(200);
    }
    return false;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A silent peer is dropped after a while.
        QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
        socket->setReadBufferSize(kRaiseCommand.size());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < kRaiseCommand.size())
                return;
            const QByteArray command = socket->read(kRaiseCommand.size());
            if (command != kRaiseCommand) {
                socket->abort();
                return;
            }
            socket->write("ok\n");
            socket->disconnectFromServer();
            emit raiseRequested();
        });
    }
}
