#include "app/AppController.h"

#include "app/BlenderMaterialBinding.h"
#include "app/OutsideText.h"
#include "library/AssetAnalyzer.h"
#include "preview/viewport/PreviewViewport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSettings>

#include <optional>

namespace {

const QString kBlender = QStringLiteral("blender");
const QString kSelectedDccKey = QStringLiteral("ui/selectedDcc");
const QString kMeshType = QStringLiteral("Mesh");
const QString kTextureType = QStringLiteral("Texture");
const QString kAddonInstallCommand = QStringLiteral("kolvex-install-blender-addon");

QString normalizedDcc(const QString &text)
{
    return text.trimmed().toCaseFolded() == kBlender ? kBlender : QString();
}

bool isSendableMeshExtension(const QString &extension)
{
    static const QSet<QString> extensions{
        QStringLiteral("gltf"), QStringLiteral("usda"), QStringLiteral("usdc"),
        QStringLiteral("usdz"), QStringLiteral("obj"),  QStringLiteral("fbx"),
        QStringLiteral("glb"),  QStringLiteral("usd"),
    };
    return extensions.contains(extension.toLower());
}

// FBX and OBJ get the textures beside them bound to their own materials
// first; glTF and USD carry theirs.
bool bindsSentTextures(const Integration::AssetImportPayload &payload)
{
    return payload.operation == QLatin1String("mesh")
           && (payload.meshFormat == QLatin1String("fbx") || payload.meshFormat == QLatin1String("obj"));
}

bool isSentChannel(const QString &channel)
{
    return channel == QLatin1String("Base Color") || channel == QLatin1String("Normal")
           || channel == QLatin1String("Roughness") || channel == QLatin1String("Metallic");
}

// One material from the asset's maps, a file per channel; none when a
// channel has two files (two resolutions, say: which one is meant is
// unknown). A map whose file is gone since the last look is still sent when
// no other file serves its channel, so that Blender names it in the outcome.
// With `refusal` given (a material asset), a material that would bring no
// map is none, and *refusal says why.
std::optional<Integration::AssetImportMaterial>
assetMaterial(const QString &name, const QList<IndexedFile> &files,
              const Integration::AssetImportPayload::FileCheck &isFile, QString *refusal)
{
    Integration::AssetImportMaterial material;
    material.name = name;
    material.bindingState = QStringLiteral("asset_group");
    material.confidence = 1.0;
    QSet<QString> roles;
    QList<const IndexedFile *> missing;
    for (const IndexedFile &file : files) {
        if (file.type != kTextureType || file.isPreview || !isSentChannel(file.channel))
            continue;
        if (!isFile(file.path)) {
            missing.append(&file);
            continue;
        }
        if (roles.contains(file.channel)) {
            if (refusal)
                *refusal = QStringLiteral("This material cannot be sent to Blender: it has more "
                                          "than one %1 map.")
                               .arg(file.channel);
            return std::nullopt;
        }
        roles.insert(file.channel);
        material.textures.append({file.channel, file.path, file.normalVariant});
    }
    if (refusal && material.textures.isEmpty()) {
        *refusal = missing.isEmpty()
                       ? QStringLiteral("This material cannot be sent to Blender: it has no Base "
                                        "Color, Normal, Roughness or Metallic map.")
                       : QStringLiteral("This material cannot be sent to Blender: its files are "
                                        "missing.");
        return std::nullopt;
    }
    for (const IndexedFile *file : std::as_const(missing)) {
        if (roles.contains(file->channel))
            continue;
        roles.insert(file->channel);
        material.textures.append({file->channel, file->path, file->normalVariant});
    }
    if (material.textures.isEmpty())
        return std::nullopt;
    return material;
}

} // namespace

void AppController::wireBlender()
{
    m_selectedDcc = normalizedDcc(QSettings().value(kSelectedDccKey).toString());
    connect(&m_integrationManager, &Integration::IntegrationManager::instancesChanged, this,
            [this](const QString &integrationId) {
                if (integrationId == kBlender)
                    emit blenderInstancesChanged();
            });
    connect(&m_integrationManager, &Integration::IntegrationManager::sendFinished, this,
            &AppController::onIntegrationSendFinished);
    connect(this, &AppController::selectedAssetChanged, this,
            &AppController::blenderSendOutcomeChanged);
}

QString AppController::blenderAddonInstallCommand(const QString &programFolder)
{
    if (programFolder.isEmpty())
        return {};
    const QFileInfo command(QDir(programFolder).filePath(kAddonInstallCommand));
    return command.isFile() && command.isExecutable() ? command.absoluteFilePath() : QString();
}

QString AppController::blenderConnectHint() const
{
    if (!m_integrationManager.instances(kBlender).isEmpty())
        return {};
    // Registered, but its add-on has stopped answering: a long import, a
    // render, or a hang holds Blender's main thread.
    if (m_integrationManager.blenderIntegration().registeredButSilent())
        return QStringLiteral("Blender is busy or not answering. Send once it responds again.");
    if (m_integrationManager.blenderIntegration().addonInstalled())
        return QStringLiteral("Blender is not running. The Zarnith add-on is installed: start "
                              "Blender, then send.");
    // Installed, and in a build folder, the command lies beside the program.
    const QString command = blenderAddonInstallCommand(QCoreApplication::applicationDirPath());
    if (!command.isEmpty())
        return QStringLiteral("Enable the Zarnith Blender addon in Blender first. To install and "
                              "enable it, run %1, then start Blender.")
            .arg(command);
    return QStringLiteral("Enable the Zarnith Blender addon in Blender first. To install and "
                          "enable it, run %1 (installed beside Zarnith), or "
                          "./scripts/install-blender-addon.sh in the Zarnith source folder, then "
                          "start Blender.")
        .arg(kAddonInstallCommand);
}

QString AppController::blenderSendOutcome() const
{
    return m_selectedAssetId != 0 ? m_blenderSendOutcomes.value(m_selectedAssetId) : QString();
}

void AppController::setBlenderSendStatus(qint64 assetId, const QString &text, StatusKind kind)
{
    setStatus(text, kind);
    if (assetId == 0)
        return;
    const auto known = m_blenderSendOutcomes.constFind(assetId);
    if (known != m_blenderSendOutcomes.cend() && *known == text)
        return;
    m_blenderSendOutcomes.insert(assetId, text);
    if (assetId == m_selectedAssetId)
        emit blenderSendOutcomeChanged();
}

QVariantList AppController::blenderInstances() const
{
    QVariantList list;
    const QList<Integration::ApplicationInstance> instances =
        m_integrationManager.instances(kBlender);
    for (const Integration::ApplicationInstance &instance : instances)
        list.append(QVariantMap{{QStringLiteral("id"), instance.id},
                                {QStringLiteral("name"), instance.displayName()}});
    return list;
}

void AppController::setSelectedDcc(const QString &dcc)
{
    const QString normalized = normalizedDcc(dcc);
    if (normalized == m_selectedDcc)
        return;
    m_selectedDcc = normalized;
    QSettings().setValue(kSelectedDccKey, m_selectedDcc);
    emit selectedDccChanged();
    emit inspectorFooterChanged();
}

bool AppController::selectedAssetBlenderSupported() const
{
    Integration::AssetImportPayload payload;
    return selectedAssetImportPayload(&payload);
}

bool AppController::selectedAssetImportPayload(Integration::AssetImportPayload *payload,
                                               QString *error) const
{
    if (!payload)
        return false;
    const AssetSummary asset = m_assetsModel.assetById(m_selectedAssetId);
    if (m_selectedAssetId == 0 || asset.id == 0) {
        if (error)
            *error = QStringLiteral("Select a supported asset first.");
        return false;
    }

    const QList<IndexedFile> files = m_database.files(asset.id);
    // Read by the footer's bindings: whether a file is there comes from the
    // last look at the asset's files, never from the disk on this thread.
    const Integration::AssetImportPayload::FileCheck isFile = lookedFileCheck(asset.id, files);
    Integration::AssetImportPayload working;
    working.assetId = asset.id;
    working.displayName = asset.name;
    working.assetType = asset.hasMesh   ? QStringLiteral("Mesh")
                        : asset.hasHdri ? QStringLiteral("HDRI")
                                        : QStringLiteral("Material");

    if (asset.hasMesh) {
        for (const IndexedFile &file : files) {
            if (file.type != kMeshType || !isSendableMeshExtension(file.extension))
                continue;
            working.primaryMeshPath = file.path;
            working.meshFormat = file.extension.toLower();
            working.lod = file.lod;
            working.meshPaths = {file.path};
            break;
        }
    }

    bool hasTexture = false;
    for (const IndexedFile &file : files)
        hasTexture = hasTexture || (file.type == kTextureType && !file.isPreview);
    const bool materialAsset =
        !asset.hasMesh && !asset.hasHdri && (hasTexture || asset.textures > 0 || asset.hasMaterial);

    // A material asset is one material with one file per channel. What a
    // mesh gets from the textures beside it is bound when it is sent, as
    // the preview binds them (sendSelectedToBlender).
    QString materialRefusal;
    if (materialAsset) {
        working.operation = QStringLiteral("material");
        const std::optional<Integration::AssetImportMaterial> material =
            assetMaterial(asset.name, files, isFile, &materialRefusal);
        if (material)
            working.materials.append(*material);
    }

    if (asset.hasHdri && !asset.hasMesh) {
        working.operation = QStringLiteral("environment");
        QList<IndexedFile> existing;
        for (const IndexedFile &file : files)
            if (isFile(file.path))
                existing.append(file);
        const IndexedFile chosen = AssetAnalyzer::preferredHdriRepresentation(existing);
        if (!chosen.path.isEmpty()) {
            working.environmentPath = chosen.path;
            working.environmentFormat = chosen.extension.toLower();
        }
    }

    // A material with no map to send would replace the artist's with a
    // blank one: it is not sent.
    if (!materialRefusal.isEmpty()) {
        if (error)
            *error = materialRefusal;
        return false;
    }
    if (!m_integrationManager.supports(kBlender, working, isFile)) {
        if (error) {
            QString reason;
            working.isValid(&reason);
            *error = reason.isEmpty() ? QStringLiteral("This asset cannot be sent to Blender.")
                                      : reason;
        }
        return false;
    }
    *payload = working;
    return true;
}

void AppController::sendSelectedToBlender(const QString &instanceId)
{
    Integration::AssetImportPayload payload;
    QString error;
    if (!selectedAssetImportPayload(&payload, &error)) {
        setBlenderSendStatus(m_selectedAssetId, error);
        return;
    }
    if (instanceId.isEmpty()) {
        setBlenderSendStatus(m_selectedAssetId,
                             QStringLiteral("Enable the Zarnith Blender addon in Blender first."));
        return;
    }
    setBlenderSendStatus(m_selectedAssetId, QStringLiteral("Sending to Blender\u2026"));
    // The outcome may arrive inside the call (a refusal) or later. A file
    // gone since the last look is Blender's to report.
    const auto sendNow = [this, instanceId](const Integration::AssetImportPayload &sent) {
        m_integrationManager.send(kBlender, instanceId, sent,
                                  lookedFileCheck(sent.assetId, m_database.files(sent.assetId)));
    };
    // An instance gone since it was listed is refused at once, unbound.
    const QList<Integration::ApplicationInstance> instances = m_integrationManager.instances(kBlender);
    const bool listed = std::any_of(instances.cbegin(), instances.cend(),
                                    [&](const Integration::ApplicationInstance &instance) {
                                        return instance.id == instanceId;
                                    });
    if (!bindsSentTextures(payload) || !listed) {
        sendNow(payload);
        return;
    }
    // FBX and OBJ files get the textures beside them where the preview shows
    // them: the mesh's materials are read (an OBJ's without its geometry) and
    // bound on a worker, as the preview binds them. A second press while the
    // first send is bound is the same send.
    const AssetSummary asset = m_assetsModel.assetById(payload.assetId);
    m_workers.start(QStringLiteral("blenderBinding:%1").arg(payload.assetId),
                    [sendNow, payload, files = m_database.files(asset.id), key = asset.key,
                     settings = m_settings](const WorkerRunner::Context &) {
                        // The files as the thumbnail and the preview are given them.
                        const QList<IndexedFile> pool = materialFilesForAsset(
                            files, key, AssetAnalyzer::settingsSignature(settings));
                        Integration::AssetImportPayload bound = payload;
                        bound.materials = BlenderMaterialBinding::bind(
                            payload.primaryMeshPath, pool, settings, &PreviewViewport::sceneCache());
                        return WorkerRunner::GuiCall([sendNow, bound] { sendNow(bound); });
                    });
}

Integration::AssetImportPayload::FileCheck
AppController::lookedFileCheck(qint64 assetId, const QList<IndexedFile> &files) const
{
    const AssetFileLook *look = assetFileLook(assetId, files);
    if (!look)
        return [](const QString &) { return true; };
    return [stamps = look->stamps](const QString &path) {
        const auto found = stamps.constFind(path);
        return found == stamps.cend() || found->isFile();
    };
}

void AppController::onIntegrationSendFinished(const QString &integrationId,
                                              const QString &instanceId,
                                              const Integration::IntegrationResult &result)
{
    Q_UNUSED(instanceId);
    if (integrationId != kBlender)
        return;
    // The outcome belongs to the asset that was sent, whatever is selected
    // or sent since.
    const qint64 assetId = result.assetId;
    if (!result.success) {
        setBlenderSendStatus(assetId,
                             QStringLiteral("Blender import failed: %1")
                                 .arg(OutsideText::sanitized(result.error)),
                             StatusKind::Failure);
        return;
    }
    // Message and warnings are Blender's own words.
    const QString message = OutsideText::sanitized(result.message);
    const QString warnings = OutsideText::sanitized(result.warnings);
    if (!message.isEmpty() && !warnings.isEmpty())
        setBlenderSendStatus(assetId, QStringLiteral("%1 Warnings: %2").arg(message, warnings));
    else if (!message.isEmpty())
        setBlenderSendStatus(assetId, message);
    else if (!warnings.isEmpty())
        setBlenderSendStatus(assetId, QStringLiteral("Sent to Blender. Warnings: %1").arg(warnings));
    else
        setBlenderSendStatus(assetId, QStringLiteral("Sent to Blender."));
}
