/*
 * Works out what the inspector's footer shows and what its main button does. Nothing is cached:
 * each call to inspectorFooterState() builds a fresh map from the controller's current members,
 * taking the online path or the local one by workspace. The label, the enabled flag and the click
 * handler all read that same map, so what the button says and what it does follow one decision,
 * carried by the "kind" string. inspectorFooterChanged is the cue to read the map again.
 */
#include "app/AppController.h"

#include "app/SafeWebLink.h"

namespace {

const QString kBlender = QStringLiteral("blender");
const QString kKind = QStringLiteral("kind");
const QString kLabel = QStringLiteral("label");
const QString kEnabled = QStringLiteral("enabled");
// Why the selected asset cannot be sent, shown where the button is.
const QString kReason = QStringLiteral("reason");

} // namespace

// Meant to run once per controller: a second call would connect each signal again, and every
// change would then be announced twice.
void AppController::wireInspectorFooter()
{
    connect(this, &AppController::selectedAssetChanged, this,
            &AppController::inspectorFooterChanged);
    connect(this, &AppController::blenderInstancesChanged, this,
            &AppController::inspectorFooterChanged);
    // Download progress arrives as onlineVariantsChanged, so the footer follows it.
    connect(this, &AppController::onlineSelectedChanged, this,
            &AppController::inspectorFooterChanged);
    connect(this, &AppController::onlineVariantsChanged, this,
            &AppController::inspectorFooterChanged);
    connect(this, &AppController::currentWorkspaceChanged, this,
            &AppController::inspectorFooterChanged);
}

QVariantMap AppController::inspectorFooterState() const
{
    // Every key gets a value here, so the early returns below still hand back a complete map. A
    // disabled "Connect" is what remains when no asset is selected or no Blender instance is
    // known.
    QVariantMap state{
        {QStringLiteral("openFolderEnabled"), false},
        {QStringLiteral("openWebsiteEnabled"), false},
        {QStringLiteral("showDownloadAction"), false},
        {kKind, QStringLiteral("none")},
        {kLabel, QStringLiteral("Connect")},
        {kEnabled, false},
        {kReason, QString()},
    };
    if (m_currentWorkspace == QLatin1String("online"))
        return onlineFooterState(state);
    if (m_selectedAssetId == 0)
        return state;
    // Set before the Blender check, so the folder can be opened with no instance connected.
    state.insert(QStringLiteral("openFolderEnabled"),
                 !m_selectedDetails.value(QStringLiteral("folder")).toString().isEmpty());
    if (m_integrationManager.instances(kBlender).isEmpty())
        return state;
    // An empty choice counts as Blender. With any other one the button keeps its disabled
    // "Connect".
    if (m_selectedDcc.isEmpty() || m_selectedDcc == kBlender) {
        Integration::AssetImportPayload payload;
        QString reason;
        if (selectedAssetImportPayload(&payload, &reason)) {
            state.insert(kKind, QStringLiteral("send"));
            state.insert(kLabel, QStringLiteral("Send to Blender"));
            state.insert(kEnabled, true);
        } else {
            state.insert(kLabel, QStringLiteral("Unsupported"));
            state.insert(kReason, reason);
        }
    }
    return state;
}

// The map is taken by value: the defaults are filled in on this function's own copy, which is then
// returned.
QVariantMap AppController::onlineFooterState(QVariantMap state) const
{
    const QVariantMap details = onlineSelectedDetails();
    if (details.value(QStringLiteral("catalogAssetId")).toString().isEmpty())
        return state;
    // A page link that is not plain HTTPS counts as none: it is never opened.
    QString url = details.value(QStringLiteral("originalUrl")).toString();
    if (!SafeWebLink::isOpenable(url))
        url.clear();
    const QString downloadState = onlineDownloadState();
    const bool inProgress = downloadState == QLatin1String("queued")
                            || downloadState == QLatin1String("downloading");
    const bool sketchfab = m_onlineSource == QLatin1String("sketchfab");
    const bool ambientCg = m_nativeDownloadProvider == QLatin1String("ambientcg");
    const QString resolution =
        ambientCg ? m_ambientCg.selectedResolution() : m_polyHaven.currentResolution();
    // Sketchfab needs no resolution; for the other sources an empty one rules the download out.
    const bool downloadPossible =
        onlineNativeDownloadAvailable() && (sketchfab || !resolution.isEmpty());

    state.insert(QStringLiteral("openWebsiteEnabled"), !url.isEmpty());
    state.insert(QStringLiteral("showDownloadAction"), downloadPossible);

    const auto action = [&state](const QString &kind, const QString &label, bool enabled) {
        state.insert(kKind, kind);
        state.insert(kLabel, label);
        state.insert(kEnabled, enabled);
    };
    // The order decides. Loading wins even over a usable link, and the download states are reached
    // only when a download is possible. Progress is a fraction: 0.426 gives "Downloading 43%".
    if (ambientCg && m_ambientCg.isLoading())
        action(QStringLiteral("none"), QStringLiteral("Loading\u2026"), false);
    else if (!downloadPossible && !url.isEmpty())
        action(QStringLiteral("open-website"), QStringLiteral("Open in Website"), true);
    else if (!downloadPossible)
        action(QStringLiteral("none"), QStringLiteral("Unavailable"), false);
    else if (inProgress)
        action(QStringLiteral("none"),
               QStringLiteral("Downloading %1%").arg(qRound(onlineDownloadProgress() * 100.0)),
               false);
    else if (downloadState == QLatin1String("completed"))
        action(QStringLiteral("open-download"), QStringLiteral("Downloaded"), true);
    else
        action(QStringLiteral("download"), QStringLiteral("Download"), true);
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

// Independent of the button's kind, so it stays true while a download is queued, running or
// completed, as long as one is possible.
bool AppController::inspectorDownloadActionVisible() const
{
    return inspectorFooterState().value(QStringLiteral("showDownloadAction")).toBool();
}

void AppController::executeInspectorPrimaryAction()
{
    // Worked out anew at the click, so a state that changed since the last repaint is respected;
    // "none" matches no branch and does nothing.
    const QString kind = inspectorFooterState().value(kKind).toString();
    if (kind == QLatin1String("download")) {
        downloadOnlineAsset();
        return;
    }
    if (kind == QLatin1String("open-website")) {
        openOnlineWebsite();
        return;
    }
    if (kind == QLatin1String("open-download")) {
        openOnlineDownloadFolder();
        return;
    }
    if (kind != QLatin1String("send"))
        return;
    const QList<Integration::ApplicationInstance> instances =
        m_integrationManager.instances(kBlender);
    // first() below must not be called on an empty list.
    if (instances.isEmpty()) {
        setStatus(QStringLiteral("Connect Blender before sending an asset."));
        return;
    }
    // "send" is also offered while no DCC is chosen, so Blender is selected first. With several
    // instances, the first listed receives the asset.
    setSelectedDcc(kBlender);
    sendSelectedToBlender(instances.first().id);
}
