#include "app/AppController.h"

namespace {

const QString kBlender = QStringLiteral("blender");
const QString kKind = QStringLiteral("kind");
const QString kLabel = QStringLiteral("label");
const QString kEnabled = QStringLiteral("enabled");

} // namespace

void AppController::wireInspectorFooter()
{
    // The online workspace's changes join these once it exists.
    connect(this, &AppController::selectedAssetChanged, this,
            &AppController::inspectorFooterChanged);
    connect(this, &AppController::blenderInstancesChanged, this,
            &AppController::inspectorFooterChanged);
}

QVariantMap AppController::inspectorFooterState() const
{
    QVariantMap state{
        {QStringLiteral("openFolderEnabled"), false},
        {QStringLiteral("openWebsiteEnabled"), false},
        {QStringLiteral("showDownloadAction"), false},
        {kKind, QStringLiteral("none")},
        {kLabel, QStringLiteral("Connect")},
        {kEnabled, false},
    };
    // Local workspaces; the online workspace's rules come with its downloads.
    if (m_selectedAssetId == 0)
        return state;
    state.insert(QStringLiteral("openFolderEnabled"),
                 !m_selectedDetails.value(QStringLiteral("folder")).toString().isEmpty());
    if (m_integrationManager.instances(kBlender).isEmpty())
        return state;
    if (m_selectedDcc.isEmpty() || m_selectedDcc == kBlender) {
        Integration::AssetImportPayload payload;
        if (selectedAssetImportPayload(&payload)) {
            state.insert(kKind, QStringLiteral("send"));
            state.insert(kLabel, QStringLiteral("Send to Blender"));
            state.insert(kEnabled, true);
        } else {
            state.insert(kLabel, QStringLiteral("Unsupported"));
        }
    }
    return state;
}

QString AppController::inspectorPrimaryActionLabel() const
{
    return inspectorFooterState().value(kLabel).toString();
}

bool AppController::inspectorPrimaryActionEnabled() const
{
    return inspectorFooterState().value(kEnabled).toBool();
}

bool AppController::inspectorDownloadActionVisible() const
{
    return inspectorFooterState().value(QStringLiteral("showDownloadAction")).toBool();
}

void AppController::executeInspectorPrimaryAction()
{
    const QString kind = inspectorFooterState().value(kKind).toString();
    if (kind != QLatin1String("send"))
        return;
    const QList<Integration::ApplicationInstance> instances =
        m_integrationManager.instances(kBlender);
    if (instances.isEmpty()) {
        setStatus(QStringLiteral("Connect Blender before sending an asset."));
        return;
    }
    setSelectedDcc(kBlender);
    sendSelectedToBlender(instances.first().id);
}
