#pragma once

#include "integration/ApplicationInstance.h"
#include "integration/AssetImportPayload.h"
#include "integration/IntegrationResult.h"

#include <QList>
#include <QObject>
#include <QString>

namespace Integration {

// The base of each external application's integration. Lives on the thread
// that created it (the GUI thread); every operation is called there and every
// signal is emitted there.
class ExternalApplicationIntegration : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QString integrationId() const = 0;
    virtual QString displayName() const = 0;
    // The instances known since the last rescan.
    virtual QList<ApplicationInstance> instances() const = 0;
    // `isFile` answers whether the payload's files are there (empty: the
    // file system does), so a caller on the GUI thread can answer from a look
    // taken on a worker.
    virtual bool supports(const AssetImportPayload &payload,
                          const AssetImportPayload::FileCheck &isFile) const = 0;
    bool supports(const AssetImportPayload &payload) const { return supports(payload, {}); }
    virtual void refreshInstances() = 0;
    // Every call ends in exactly one sendFinished (unless the integration is
    // destroyed first), possibly inside the call itself.
    virtual void sendToInstance(const QString &instanceId, const AssetImportPayload &payload,
                                const AssetImportPayload::FileCheck &isFile) = 0;
    void sendToInstance(const QString &instanceId, const AssetImportPayload &payload)
    {
        sendToInstance(instanceId, payload, {});
    }

signals:
    void instancesChanged();
    void sendFinished(const QString &instanceId, const Integration::IntegrationResult &result);
};

} // namespace Integration
