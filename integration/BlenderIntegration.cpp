#include "integration/BlenderIntegration.h"

#include "integration/JsonNumber.h"
#include "integration/RegistrationFolderTrust.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Integration {

namespace {

// How long lines already here at the time-out get to be read.
constexpr int kLastLinesGraceMs = 100;

// After Blender closed a connection: how often, and how many times, to look
// whether its process has ended (it closes its sockets a moment before).
constexpr int kProcessLookMs = 50;
constexpr int kProcessLooks = 20;

// Bytes the socket takes from the system per read: the reader drains them
// every time, so a flooding peer cannot pile data up in the socket.
constexpr qint64 kSocketReadBufferBytes = 64 * 1024;

// Reads a registration without following a link, without blocking on a
// special file and without reading more than the size limit.
bool readRegistrationFile(const QString &path, QByteArray *bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = false;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
        && info.st_size <= BlenderIntegration::kMaxRegistrationBytes) {
        // One byte more than allowed tells a file that grew since fstat.
        QByteArray data(BlenderIntegration::kMaxRegistrationBytes + 1, Qt::Uninitialized);
        qsizetype total = 0;
        for (;;) {
            const ssize_t got = ::read(fd, data.data() + total, data.size() - total);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            total += got;
            if (total == data.size())
                break;
        }
        if (ok && total <= BlenderIntegration::kMaxRegistrationBytes) {
            data.truncate(total);
            *bytes = data;
        } else {
            ok = false;
        }
    }
    ::close(fd);
    return ok;
}

// Whether the process has ended: it is gone, or a zombie not yet waited for.
bool processEnded(qint64 pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) S ...": the state follows the last parenthesis.
    const QByteArray line = stat.read(4096);
    const qsizetype close = line.lastIndexOf(')');
    const char state = close >= 0 && close + 2 < line.size() ? line.at(close + 2) : 'R';
    return state == 'Z' || state == 'X';
}

bool sameIdsAndNames(const QList<ApplicationInstance> &a, const QList<ApplicationInstance> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ApplicationInstance &x, const ApplicationInstance &y) {
                          return x.id == y.id && x.displayName() == y.displayName();
                      });
}

IntegrationResult failure(const QString &error, qint64 assetId, bool accepted = false)
{
    IntegrationResult result;
    result.accepted = accepted;
    result.error = error;
    result.assetId = assetId;
    return result;
}

} // namespace

BlenderIntegration::BlenderIntegration(QObject *parent)
    : ExternalApplicationIntegration(parent)
{
    qRegisterMetaType<Integration::IntegrationResult>("Integration::IntegrationResult");
    m_refreshTimer.setInterval(kRescanIntervalMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { refreshInstances(); });
    m_refreshTimer.start();
    refreshInstances();
}

BlenderIntegration::~BlenderIntegration()
{
    // Sockets are children and would go with the QObject base, after this
    // object's own members; cut them loose first so none of their last
    // notifications reaches a half-destroyed integration.
    const QList<QTcpSocket *> sockets = m_pendingRequests.keys();
    m_pendingRequests.clear();
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        delete socket;
    }
}

QString BlenderIntegration::integrationId() const
{
    return QStringLiteral("blender");
}

QString BlenderIntegration::displayName() const
{
    return QStringLiteral("Blender");
}

QList<ApplicationInstance> BlenderIntegration::instances() const
{
    return m_instanceList;
}

bool BlenderIntegration::supports(const AssetImportPayload &payload,
                                  const AssetImportPayload::FileCheck &isFile) const
{
    return payload.isValid(nullptr, isFile);
}

QString BlenderIntegration::registrationDirectory()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value is invalid for an XDG base folder and is ignored.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir(QDir::homePath()).filePath(QStringLiteral(".local/state"));
    return QDir(base).filePath(QStringLiteral("Kolvex/dcc_instances"));
}

bool BlenderIntegration::parseRegistration(const QByteArray &bytes, ApplicationInstance *instance,
                                           QString *error)
{
    const auto refuse = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return refuse(QStringLiteral("Invalid Blender registration JSON."));
    const QJsonObject object = document.object();

    if (JsonNumber::wholeNumber(object.value(QStringLiteral("protocol"))) != 1
        || object.value(QStringLiteral("integration")).toString() != QLatin1String("blender"))
        return refuse(QStringLiteral("Unsupported Blender registration protocol."));

    ApplicationInstance found;
    found.integration = QStringLiteral("blender");
    found.pid = JsonNumber::toInt64(object.value(QStringLiteral("pid")));
    const QString sessionId = object.value(QStringLiteral("session_id")).toString();
    // A port outside 1..65535 is refused, never wrapped into range.
    const qint64 port = JsonNumber::wholeNumber(object.value(QStringLiteral("port")));
    found.blenderVersion = object.value(QStringLiteral("blender_version")).toString();
    found.blendFile = object.value(QStringLiteral("blend_file")).toString();
    found.updatedAt = JsonNumber::toInt64(object.value(QStringLiteral("updated_at")));
    found.id = QStringLiteral("blender-%1-%2").arg(found.pid).arg(sessionId);

    if (found.pid <= 0 || sessionId.isEmpty() || port < 1 || port > 65535 || found.updatedAt <= 0)
        return refuse(QStringLiteral("Blender registration is missing required identity fields."));
    found.port = quint16(port);

    if (instance)
        *instance = found;
    return true;
}

bool BlenderIntegration::isFresh(qint64 updatedAt, qint64 nowMs)
{
    return nowMs - updatedAt <= kFreshnessMs && updatedAt - nowMs <= kMaxFutureMs;
}

QList<ApplicationInstance> BlenderIntegration::scanRegistrations(qint64 nowMs, bool *silent)
{
    QList<ApplicationInstance> kept;
    *silent = false;
    const QString folder = registrationDirectory();
    if (!RegistrationFolderTrust::isTrusted(folder))
        return kept;
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("blender-*.json")},
                                            QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QString &name : names) {
        QByteArray bytes;
        if (!readRegistrationFile(dir.filePath(name), &bytes))
            continue;
        ApplicationInstance instance;
        if (!parseRegistration(bytes, &instance))
            continue;
        if (isFresh(instance.updatedAt, nowMs))
            kept.append(instance);
        // An add-on rewrites its file from Blender's main thread: a Blender
        // whose file went stale while its process lives is busy (an import,
        // a render, a modal dialog) or hung, not gone.
        else if (instance.pid <= std::numeric_limits<pid_t>::max() && !processEnded(instance.pid))
            *silent = true;
    }
    std::sort(kept.begin(), kept.end(),
              [](const ApplicationInstance &a, const ApplicationInstance &b) { return a.id < b.id; });
    return kept;
}

bool BlenderIntegration::findAddonInstalled()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir(QDir::homePath()).filePath(QStringLiteral(".config"));
    const QDir blender(QDir(base).filePath(QStringLiteral("blender")));
    const QStringList versions = blender.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return std::any_of(versions.cbegin(), versions.cend(), [&blender](const QString &version) {
        return QFileInfo(blender.filePath(version + QStringLiteral("/scripts/addons/zarnith/"
                                                                   "__init__.py")))
            .isFile();
    });
}

void BlenderIntegration::refreshInstances()
{
    bool silent = false;
    const QList<ApplicationInstance> kept =
        scanRegistrations(QDateTime::currentMSecsSinceEpoch(), &silent);
    // The list always takes the newest ports and times, but a live add-on
    // rewrites its time stamp every few seconds: only a change of what the
    // user sees (ids and names) is announced.
    bool changed = !sameIdsAndNames(kept, m_instanceList);
    m_instanceList = kept;
    // What the user is told with no Blender running depends on it.
    const bool installed = kept.isEmpty() ? findAddonInstalled() : m_addonInstalled;
    changed = changed || installed != m_addonInstalled;
    m_addonInstalled = installed;
    silent = silent && kept.isEmpty();
    changed = changed || silent != m_registeredButSilent;
    m_registeredButSilent = silent;
    if (changed)
        emit instancesChanged();
}

QByteArray BlenderIntegration::requestLine(const AssetImportPayload &payload)
{
    const QJsonObject request{{QStringLiteral("protocol"), 1},
                              {QStringLiteral("command"), QStringLiteral("import_asset")},
                              {QStringLiteral("asset"), payload.toJson()}};
    return QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
}

void BlenderIntegration::sendToInstance(const QString &instanceId,
                                        const AssetImportPayload &payload,
                                        const AssetImportPayload::FileCheck &isFile)
{
    QString refusal;
    if (!payload.isValid(&refusal, isFile)) {
        emit sendFinished(instanceId, failure(refusal, payload.assetId));
        return;
    }
    const auto instance = std::find_if(m_instanceList.cbegin(), m_instanceList.cend(),
                                       [&](const ApplicationInstance &candidate) {
                                           return candidate.id == instanceId;
                                       });
    if (instance == m_instanceList.cend()) {
        emit sendFinished(instanceId,
                          failure(QStringLiteral("Blender instance is no longer available."),
                                  payload.assetId));
        return;
    }
    const quint16 port = instance->port;

    auto *socket = new QTcpSocket(this);
    socket->setReadBufferSize(kSocketReadBufferBytes);
    m_pendingRequests.insert(socket, PendingRequest{instanceId, socket, {}, false,
                                                    payload.assetId, instance->pid});

    connect(socket, &QTcpSocket::connected, this, [this, socket, line = requestLine(payload)] {
        const auto entry = m_pendingRequests.find(socket);
        if (entry != m_pendingRequests.end())
            entry->connected = true;
        socket->write(line);
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readReplies(socket); });
    // Once connected, an error is Blender ending the connection (it quit,
    // say), which is no failure to connect.
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
        const auto entry = m_pendingRequests.constFind(socket);
        if (entry != m_pendingRequests.cend() && entry->connected)
            connectionLost(socket);
        else
            failRequest(socket, QStringLiteral("Could not connect to Blender: %1")
                                    .arg(socket->errorString()));
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { connectionLost(socket); });
    // The socket is the context: the limit goes with it once the request ends.
    QTimer::singleShot(m_requestTimeoutMs, Qt::CoarseTimer, socket,
                       [this, socket] { timeOutRequest(socket, false); });
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port, QIODevice::ReadWrite);
}

void BlenderIntegration::readReplies(QTcpSocket *socket)
{
    auto entry = m_pendingRequests.find(socket);
    if (entry == m_pendingRequests.end())
        return;
    entry->buffer.append(socket->readAll());

    for (;;) {
        const qsizetype end = entry->buffer.indexOf('\n');
        // A peer that never ends its line must not grow memory without bound.
        if ((end < 0 && entry->buffer.size() > kMaxReplyLineBytes) || end > kMaxReplyLineBytes) {
            failRequest(socket, QStringLiteral("Malformed response from Blender."), entry->accepted);
            return;
        }
        if (end < 0)
            return;
        const QByteArray line = entry->buffer.left(end);
        entry->buffer.remove(0, end + 1);

        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            failRequest(socket, QStringLiteral("Malformed response from Blender."), entry->accepted);
            return;
        }
        const QJsonObject reply = document.object();
        if (JsonNumber::wholeNumber(reply.value(QStringLiteral("protocol"))) != 1) {
            failRequest(socket, QStringLiteral("Blender responded with an unsupported protocol."),
                        entry->accepted);
            return;
        }

        const QString status = reply.value(QStringLiteral("status")).toString();
        if (status == QLatin1String("accepted")) {
            if (!entry->accepted) {
                entry->accepted = true;
                // A receiver may start or end requests: the entry is looked up again.
                const QString instanceId = entry->instanceId;
                emit importStarted(instanceId, entry->assetId);
                entry = m_pendingRequests.find(socket);
                if (entry == m_pendingRequests.end())
                    return;
            }
            continue;
        }
        if (status == QLatin1String("completed")) {
            IntegrationResult result;
            result.accepted = true;
            result.success = true;
            QStringList warnings;
            const QJsonArray list = reply.value(QStringLiteral("warnings")).toArray();
            for (const QJsonValue &warning : list)
                if (warning.isString())
                    warnings.append(warning.toString());
            result.warnings = warnings.join(QStringLiteral("; "));
            result.message = reply.value(QStringLiteral("message")).toString();
            result.assetId = entry->assetId;
            completeRequest(socket, result);
            return;
        }
        if (status == QLatin1String("failed")) {
            const QJsonValue error = reply.value(QStringLiteral("error"));
            failRequest(socket,
                        error.isString() ? error.toString()
                                         : QStringLiteral("Blender import failed."),
                        entry->accepted);
            return;
        }
        failRequest(socket, QStringLiteral("Unknown response status from Blender."),
                    entry->accepted);
        return;
    }
}

void BlenderIntegration::failRequest(QTcpSocket *socket, const QString &error, bool accepted)
{
    const auto entry = m_pendingRequests.constFind(socket);
    if (entry != m_pendingRequests.cend())
        completeRequest(socket, failure(error, entry->assetId, accepted));
}

void BlenderIntegration::connectionLost(QTcpSocket *socket)
{
    if (!m_pendingRequests.contains(socket))
        return;
    // Lines that came with the close may not have been read yet.
    if (socket->bytesAvailable() > 0) {
        readReplies(socket);
        if (!m_pendingRequests.contains(socket))
            return;
    }
    const auto entry = m_pendingRequests.find(socket);
    if (entry->lost)
        return;
    entry->lost = true;
    // Lines that arrived with the close were read before this; nothing of
    // the connection counts any more.
    socket->disconnect(this);
    settleLostConnection(socket, kProcessLooks);
}

void BlenderIntegration::settleLostConnection(QTcpSocket *socket, int looksLeft)
{
    const auto entry = m_pendingRequests.constFind(socket);
    if (entry == m_pendingRequests.cend())
        return;
    if (processEnded(entry->pid)) {
        failRequest(socket, QStringLiteral("Blender quit during the send; nothing was imported."));
        return;
    }
    if (looksLeft > 0) {
        QTimer::singleShot(kProcessLookMs, socket,
                           [this, socket, looksLeft] { settleLostConnection(socket, looksLeft - 1); });
        return;
    }
    failRequest(socket, entry->accepted
                            ? QStringLiteral("Blender closed the connection during the import "
                                             "without saying how it ended; look in Blender's "
                                             "scene for what arrived.")
                            : QStringLiteral("Blender closed the connection before it started the "
                                             "import; nothing was imported."));
}

void BlenderIntegration::timeOutRequest(QTcpSocket *socket, bool lastLook)
{
    const auto entry = m_pendingRequests.constFind(socket);
    if (entry == m_pendingRequests.cend() || entry->lost)
        return;
    // Lines that reached this side just before the limit count: the event
    // loop reads them first, within a short grace (given once, so a peer that
    // keeps talking cannot put the limit off).
    char next = 0;
    if (!lastLook && socket->state() == QAbstractSocket::ConnectedState
        && ::recv(int(socket->socketDescriptor()), &next, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
        QTimer::singleShot(kLastLinesGraceMs, socket,
                           [this, socket] { timeOutRequest(socket, true); });
        return;
    }
    // Closing the connection is how the add-on learns that the app gave up:
    // a request it has not started by then is dropped, not imported. One it
    // started (said "accepted" for) runs to its end inside Blender.
    const QString started =
        QStringLiteral("Blender did not finish the import in time. It is still importing the "
                       "asset, which may yet appear in the scene.");
    const QString notStarted =
        QStringLiteral("Blender did not finish the import in time. Blender was busy and did not "
                       "start it; nothing was imported.");
    failRequest(socket, entry->accepted ? started : notStarted);
}

void BlenderIntegration::completeRequest(QTcpSocket *socket, const IntegrationResult &result)
{
    const PendingRequest entry = m_pendingRequests.take(socket);
    // Nothing more of this connection counts: the first outcome wins.
    socket->disconnect(this);
    const QPointer<QTcpSocket> guard(socket);
    emit sendFinished(entry.instanceId, result);
    // A receiver may have destroyed this integration, and the socket with it.
    if (!guard)
        return;
    socket->disconnectFromHost();
    socket->deleteLater();
}

} // namespace Integration
