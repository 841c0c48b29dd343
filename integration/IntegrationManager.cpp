/*
 * Passes calls on to the Blender integration when the id equals "blender" and relays that
 * integration's signals with the id added, so that receivers learn where they came from. The
 * constructor connects both relays before a call can arrive, so no outcome of a send is missed. An
 * id that matches nothing yields an empty list, false or a failed result, depending on the call.
 */
#include "integration/IntegrationManager.h"

namespace Integration {

namespace {

const QString kBlender = QStringLiteral("blender");

} // namespace

IntegrationManager::IntegrationManager(QObject *parent)
    : QObject(parent)
{
    connect(&m_blenderIntegration, &BlenderIntegration::instancesChanged, this,
            [this] { emit instancesChanged(kBlender); });
    connect(&m_blenderIntegration, &BlenderIntegration::sendFinished, this,
            [this](const QString &instanceId, const IntegrationResult &result) {
                emit sendFinished(kBlender, instanceId, result);
            });
}

QList<ApplicationInstance> IntegrationManager::instances(const QString &integrationId) const
{
    return integrationId == kBlender ? m_blenderIntegration.instances()
                                     : QList<ApplicationInstance>{};
}

bool IntegrationManager::supports(const QString &integrationId,
                                  const AssetImportPayload &payload,
                                  const AssetImportPayload::FileCheck &isFile) const
{
    return integrationId == kBlender && m_blenderIntegration.supports(payload, isFile);
}

void IntegrationManager::refresh()
{
    m_blenderIntegration.refreshInstances();
}

void IntegrationManager::send(const QString &integrationId, const QString &instanceId,
                              const AssetImportPayload &payload,
                              const AssetImportPayload::FileCheck &isFile)
{
    if (integrationId == kBlender) {
        m_blenderIntegration.sendToInstance(instanceId, payload, isFile);
        return;
    }
    // An unknown id still gets its one sendFinished, emitted before send returns, so a caller
    // waiting for the outcome is not left hanging. accepted and success keep their default of
    // false.
    IntegrationResult result;
    result.error = QStringLiteral("Unknown external application integration.");
    result.assetId = payload.assetId;
    emit sendFinished(integrationId, instanceId, result);
}

} // namespace Integration
