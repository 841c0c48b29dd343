#pragma once

#include "integration/ApplicationInstance.h"
#include "integration/AssetImportPayload.h"
#include "integration/BlenderIntegration.h"
#include "integration/IntegrationResult.h"

#include <QList>
#include <QObject>
#include <QString>

namespace Integration {

// The one entry point of the integration layer: owns the integrations,
// routes each call by integration id ("blender" is the only one) and
// re-emits their signals with that id. Lives on the GUI thread; a receiver
// must cope with sendFinished arriving inside its own call of send.
class IntegrationManager : public QObject
{
    Q_OBJECT

public:
    explicit IntegrationManager(QObject *parent = nullptr);

    QList<ApplicationInstance> instances(const QString &integrationId) const;
    // `isFile` answers whether the payload's files are there (empty: the
    // file system does).
    bool supports(const QString &integrationId, const AssetImportPayload &payload,
                  const AssetImportPayload::FileCheck &isFile = {}) const;
    void refresh();
    void send(const QString &integrationId, const QString &instanceId,
              const AssetImportPayload &payload,
              const AssetImportPayload::FileCheck &isFile = {});

    BlenderIntegration &blenderIntegration() { return m_blenderIntegration; }
    const BlenderIntegration &blenderIntegration() const { return m_blenderIntegration; }

signals:
    void instancesChanged(const QString &integrationId);
    void sendFinished(const QString &integrationId, const QString &instanceId,
                      const Integration::IntegrationResult &result);

private:
    BlenderIntegration m_blenderIntegration{this};
};

} // namespace Integration
