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
    virtual bool supports(const AssetImportPayload &payload) const = 0;
    virtual void refreshInstances() = 0;
    // Every call ends in exactly one sendFinished (unless the integration is
    // destroyed first), possibly inside the call itself.
    virtual void sendToInstance(const QString &instanceId, const AssetImportPayload &payload) = 0;

signals:
    void instancesChanged();
    void sendFinished(const QString &instanceId, const Integration::IntegrationResult &result);
};

} // namespace Integration
