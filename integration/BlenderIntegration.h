#pragma once

#include "integration/ExternalApplicationIntegration.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>

class QTcpSocket;

namespace Integration {

// The integration for Blender. Each Blender running the program's add-on
// announces itself by a registration file ("blender-*.json") in
// "Kolvex/dcc_instances" under the XDG state folder and keeps it current; the
// folder is rescanned every 3000 ms and fresh registrations are listed. A send
// is one JSON request line over its own TCP connection to 127.0.0.1 at the
// instance's port, answered by JSON status lines, within 65000 ms.
//
// Registration files and replies come from other processes and are treated
// as hostile: only regular files of at most 64 KiB in a folder that only the
// current user can write are read, and a reply line may not exceed 1 MiB.
// Lives on the GUI thread; nothing blocks.
class BlenderIntegration : public ExternalApplicationIntegration
{
    Q_OBJECT

public:
    static constexpr int kRescanIntervalMs = 3000;
    static constexpr qint64 kFreshnessMs = 15000;
    // A clock may be a little ahead of this one, but a registration dated
    // further ahead than this would otherwise stay fresh for ever.
    static constexpr qint64 kMaxFutureMs = 60000;
    static constexpr int kRequestTimeoutMs = 65000;
    static constexpr qint64 kMaxRegistrationBytes = 64 * 1024;
    static constexpr qsizetype kMaxReplyLineBytes = 1024 * 1024;

    explicit BlenderIntegration(QObject *parent = nullptr);
    // Requests in flight end here without a sendFinished.
    ~BlenderIntegration() override;

    QString integrationId() const override;
    QString displayName() const override;
    QList<ApplicationInstance> instances() const override;
    using ExternalApplicationIntegration::sendToInstance;
    using ExternalApplicationIntegration::supports;
    bool supports(const AssetImportPayload &payload,
                  const AssetImportPayload::FileCheck &isFile) const override;
    void refreshInstances() override;
    void sendToInstance(const QString &instanceId, const AssetImportPayload &payload,
                        const AssetImportPayload::FileCheck &isFile) override;

    static QString registrationDirectory();
    // Whether the program's add-on lies in a Blender's own add-on folder
    // ("blender/<version>/scripts/addons/zarnith" under the XDG config
    // folder). Looked at with each rescan that finds no Blender running.
    static bool findAddonInstalled();
    bool addonInstalled() const { return m_addonInstalled; }
    // No Blender is listed, but one is registered whose process still runs
    // and which has stopped renewing its registration: it is busy or hung.
    bool registeredButSilent() const { return m_registeredButSilent; }
    // Fills *instance only when the registration is acceptable; otherwise
    // leaves it unchanged and gives the reason in *error (when given).
    static bool parseRegistration(const QByteArray &bytes, ApplicationInstance *instance,
                                  QString *error = nullptr);
    // At most 15000 ms old and at most 60000 ms ahead.
    static bool isFresh(qint64 updatedAt, qint64 nowMs);
    // The request line written once per connection, line feed included.
    static QByteArray requestLine(const AssetImportPayload &payload);

    // Tests shorten the per-send limit so that silence is covered quickly.
    void setRequestTimeoutForTesting(int milliseconds) { m_requestTimeoutMs = milliseconds; }

signals:
    // Blender has taken a request and starts its import (its "accepted");
    // the request's sendFinished follows.
    void importStarted(const QString &instanceId, qint64 assetId);

private:
    struct PendingRequest
    {
        QString instanceId;
        QTcpSocket *socket = nullptr;
        QByteArray buffer;
        bool accepted = false;
        qint64 assetId = 0; // the payload's, handed back with the outcome
        qint64 pid = 0;     // the instance's process
        bool connected = false;
        bool lost = false; // the connection ended; what became of Blender is being found out
    };

    // The fresh registrations; *silent tells whether a stale one belongs to
    // a process that still runs.
    static QList<ApplicationInstance> scanRegistrations(qint64 nowMs, bool *silent);
    void readReplies(QTcpSocket *socket);
    void completeRequest(QTcpSocket *socket, const IntegrationResult &result);
    void failRequest(QTcpSocket *socket, const QString &error, bool accepted = false);
    void timeOutRequest(QTcpSocket *socket, bool lastLook);
    void connectionLost(QTcpSocket *socket);
    void settleLostConnection(QTcpSocket *socket, int looksLeft);

    QList<ApplicationInstance> m_instanceList;
    QHash<QTcpSocket *, PendingRequest> m_pendingRequests;
    QTimer m_refreshTimer;
    int m_requestTimeoutMs = kRequestTimeoutMs;
    bool m_addonInstalled = false;
    bool m_registeredButSilent = false;
};

} // namespace Integration
