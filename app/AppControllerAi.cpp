// AI tagging: where the model files are found, the user's switch, the AI
// status texts, the signatures that tell a stored analysis is still current,
// and the image (or two) each asset is tagged from.
#include "app/AppController.h"

#include "ai/AiImageEncoderContract.h"
#include "ai/AiPreviewMetadata.h"
#include "app/AiStatus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

// Until this key is written, configureAi() takes tagging as switched on; setAiTaggingEnabled() is
// what writes it.
const QString kAiEnabledKey = QStringLiteral("ai/enabled");
const QString kModelFile = QStringLiteral("Plugins/SmartTagging/ImageTagging.onnx");
const QString kVectorFile = QStringLiteral("Plugins/SmartTagging/TagVectors.bin");
// The wait runs from the first stored result and is not restarted by later ones: results at 0, 100
// and 200 ms share the one rebuild at about 250 ms.
constexpr int kAiSearchIndexDelayMs = 250;

// An empty path stays empty and is never handed to QFileInfo, so "no image" cannot turn into some
// absolute path.
QString absoluteOrEmpty(const QString &path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

// An asset with both a mesh and an HDRI does not count as a mesh, so it never waits for a
// generated thumbnail and is never asked about in two parts.
bool isMeshAsset(const AssetSummary &asset)
{
    return asset.hasMesh && !asset.hasHdri;
}

AiTaggingInput taggingInput(const QString &path, AiPreviewSource source, AiAssetKind kind,
                            bool appearanceResolved, AiFacets facets)
{
    AiTaggingInput input;
    input.previewPath = path;
    input.metadata.source = source;
    // Looked up when the request is built, not when it is sent; the file may be gone by the time
    // the tagger opens it.
    input.metadata.fileExists = aiIsRegularFile(path);
    input.metadata.usable = true;
    input.metadata.kind = kind;
    input.metadata.materialAppearanceResolved = appearanceResolved;
    input.facets = facets;
    return input;
}

} // namespace

void AppController::wireAi()
{
    m_aiCoordinatorTimer.setSingleShot(true);
    // Zero delay: the timer fires once control is back in the event loop, so several wake-ups
    // within one call chain end in a single run of the coordinator.
    m_aiCoordinatorTimer.setInterval(0);
    connect(&m_aiCoordinatorTimer, &QTimer::timeout, this, &AppController::maybeStartAiBacklog);
    m_aiSearchIndexTimer.setSingleShot(true);
    m_aiSearchIndexTimer.setInterval(kAiSearchIndexDelayMs);
    connect(&m_aiSearchIndexTimer, &QTimer::timeout, this, &AppController::rebuildAiSearchIndex);

    // The service's answers travel through queued calls.
    qRegisterMetaType<QList<AiTagScore>>("QList<AiTagScore>");
    qRegisterMetaType<AiPreviewMetadata>("AiPreviewMetadata");

    configureAi();
}

// Maps the program's folder to the one that holds Plugins: "/x/App.app/Contents/MacOS" gives
// "/x/App.app/Contents/Resources", "/x/tool/Binaries" gives "/x/tool", and any other folder is
// returned as it is, made absolute.
QString AppController::aiResourceFolderFor(const QString &executableFolder)
{
    // cleanPath also drops a trailing slash; with one left, fileName() below would be empty and
    // neither folder name would match.
    const QString folder = QDir::cleanPath(QFileInfo(executableFolder).absoluteFilePath());
    const QString name = QFileInfo(folder).fileName();
    if (name.compare(QLatin1String("MacOS"), Qt::CaseInsensitive) == 0)
        return QDir::cleanPath(folder + QStringLiteral("/../Resources"));
    if (name.compare(QLatin1String("Binaries"), Qt::CaseInsensitive) == 0)
        return QDir::cleanPath(folder + QStringLiteral("/.."));
    return folder;
}

void AppController::configureAi()
{
    // A resource folder set explicitly is used as given, without the MacOS and Binaries mapping.
    const QString base = m_aiResourceFolder.isEmpty()
                             ? aiResourceFolderFor(QCoreApplication::applicationDirPath())
                             : QFileInfo(m_aiResourceFolder).absoluteFilePath();
    m_aiModelPath = QDir(base).filePath(kModelFile);
    m_aiVectorPath = QDir(base).filePath(kVectorFile);

    // Read only: the key is written when the user first changes the switch.
    const QSettings store;
    m_aiTaggingEnabled = store.contains(kAiEnabledKey) ? store.value(kAiEnabledKey).toBool() : true;
    m_aiTaggingAvailable = aiFilesPresent();

    m_aiTaggingService.setRuntimeAssetPaths(m_aiModelPath, m_aiVectorPath);
    m_aiTaggingService.setEnabled(m_aiTaggingEnabled);
    // Both arrive on this thread; unique, so a second configuration adds none.
    connect(&m_aiTaggingService, &AiTaggingService::taggingFinished, this,
            &AppController::handleAiResult, Qt::UniqueConnection);
    connect(&m_aiTaggingService, &AiTaggingService::queueDrained, this,
            &AppController::scheduleAiCoordinator, Qt::UniqueConnection);

    // The switch is looked at first: with tagging off the status says disabled even when the model
    // files are missing too.
    setAiStatus(!m_aiTaggingEnabled ? AiStatus::disabled()
                : m_aiTaggingAvailable ? AiStatus::upToDate()
                                       : AiStatus::unavailable());
    emit aiTaggingChanged();
}

// Tells only that both files exist, not that they load. A tagger that cannot run shows up later in
// handleAiResult(), which clears m_aiTaggingAvailable.
bool AppController::aiFilesPresent() const
{
    return aiIsRegularFile(m_aiModelPath) && aiIsRegularFile(m_aiVectorPath);
}

void AppController::setAiStatus(const QString &text)
{
    if (text != m_aiTaggingStatus) {
        m_aiTaggingStatus = text;
        emit aiTaggingChanged();
    }
    // Runs even when the text is unchanged, because callers alter queues and flags before they set
    // a status, and the activity display has to follow those as well.
    updateBackgroundActivity();
}

void AppController::setAiTaggingEnabled(bool enabled)
{
    if (enabled == m_aiTaggingEnabled)
        return;
    m_aiTaggingEnabled = enabled;
    QSettings().setValue(kAiEnabledKey, enabled);
    m_aiTaggingService.setEnabled(enabled);

    if (enabled) {
        // Assets that failed before get another chance.
        m_aiAttemptedKeys.clear();
        // Checked afresh, so model files added since start-up are found, and an earlier runtime
        // failure no longer keeps tagging unavailable.
        m_aiTaggingAvailable = aiFilesPresent();
        // A backlog build still running read the inputs of before the
        // switch (the failed assets left out): what it finds may not count
        // the backlog as complete.
        invalidateAiBacklog();
        setAiStatus(m_aiTaggingAvailable ? AiStatus::waitingForThumbnails() : AiStatus::unavailable());
        // During a scan or a suspension the timer stays unarmed, the same conditions
        // scheduleAiCoordinator() applies.
        if (m_aiTaggingAvailable && !m_scanning && !m_aiSuspended
            && !m_aiCoordinatorTimer.isActive()) {
            m_aiCoordinatorTimer.start();
            // The status above was set before the timer started, and an armed timer counts as AI
            // work, so the activity is worked out again.
            updateBackgroundActivity();
        }
    } else {
        // The service dropped its queue; what it answers late is ignored.
        // A result already being stored completes.
        m_aiBacklog.clear();
        // handleAiResult() looks each answer up here by asset key, so emptying the table is what
        // makes late answers drop out.
        m_aiInFlight.clear();
        m_aiPendingResults.clear();
        // Reset by hand, since pumpAiBacklog(), which normally keeps this flag, returns at once
        // while tagging is off.
        m_aiTaggingBusy = false;
        setAiStatus(AiStatus::disabled());
    }
    // setAiStatus() signals only a changed text; the switch itself has changed in any case.
    emit aiTaggingChanged();
}

// Stored with every result. It changes with the model file, the model id or the leading policy
// text, so editing that text changes the signature even when the model stays the same.
QString AppController::aiModelSignature() const
{
    return QStringLiteral("facet-policy-v3.2-material-semantics|%1|%2")
        .arg(QString(AiImageEncoderContract::ModelId), aiFileSignature(m_aiModelPath));
}

QString AppController::aiVectorSignature() const
{
    return aiFileSignature(m_aiVectorPath);
}

// Picks one image in a fixed order: an explicit preview, then for meshes the generated thumbnail,
// then the base-colour map. Without an image the path stays empty and the reason says why;
// waitingForThumbnail separates "not yet" from "none".
AiResolvedInput AppController::resolveAiInput(const AssetSummary &asset,
                                              const QHash<QString, AiPreviewCandidate> &candidates,
                                              const QSet<QString> &failedThumbnailKeys)
{
    AiResolvedInput result;
    const AiPreviewSource previewSource = classifyPreviewSource(asset);
    const bool previewIsFile = aiIsRegularFile(asset.preview);

    // An explicit preview whose file is missing falls through: a mesh can still use its thumbnail,
    // anything else ends with no preview.
    if (previewSource == AiPreviewSource::ExplicitPreview && previewIsFile) {
        result.source = AiPreviewSource::ExplicitPreview;
        result.previewPath = asset.preview;
        return result;
    }

    const bool baseColorFallback = previewSource == AiPreviewSource::BaseColorFallback && previewIsFile;
    const bool thumbnailFailed = failedThumbnailKeys.contains(asset.key);
    if (isMeshAsset(asset)) {
        const auto candidate = candidates.constFind(asset.key);
        // A remembered thumbnail deleted from disk counts as not there.
        if (candidate != candidates.constEnd() && aiIsRegularFile(candidate->previewPath)) {
            result.source = AiPreviewSource::GeneratedThumbnail;
            result.previewPath = candidate->previewPath;
            result.materialAppearanceResolved = candidate->materialAppearanceResolved;
            return result;
        }
        // A mesh with a base-colour map does not wait for its thumbnail. When one arrives,
        // noteAiThumbnail() marks the asset dirty and invalidates the backlog.
        if (baseColorFallback) {
            result.source = AiPreviewSource::BaseColorFallback;
            result.previewPath = asset.preview;
            result.reason = thumbnailFailed
                                ? QStringLiteral("generated thumbnail failed; using Base Color fallback")
                                : QStringLiteral("generated thumbnail unavailable; using Base Color fallback");
            return result;
        }
        // Only a thumbnail that has not failed is worth waiting for; after a failure the asset
        // ends with no preview instead of waiting on.
        if (!thumbnailFailed) {
            result.waitingForThumbnail = true;
            result.reason = QStringLiteral("generated thumbnail pending");
            return result;
        }
    }

    // Only non-mesh assets get here with a fallback, as meshes returned above.
    if (baseColorFallback) {
        result.source = AiPreviewSource::BaseColorFallback;
        result.previewPath = asset.preview;
        return result;
    }
    result.reason = QStringLiteral("no legitimate AI preview");
    return result;
}

// Turns the chosen image into the tagger's inputs and a fingerprint of them. If an image cannot be
// signed, the candidate comes back with its inputs filled but the fingerprint empty, so the
// fingerprint is what tells a complete request.
AppController::AiPreviewCandidate AppController::buildAiRequest(const AssetSummary &asset,
                                                                const AiResolvedInput &resolved)
{
    AiPreviewCandidate candidate;
    candidate.assetId = asset.id;
    candidate.assetKey = asset.key;
    candidate.previewPath = absoluteOrEmpty(resolved.previewPath);
    candidate.source = resolved.source;
    candidate.kind = aiAssetKindOf(asset);
    candidate.materialAppearanceResolved = resolved.materialAppearanceResolved;

    // A mesh thumbnail rendered without its materials shows the shape but
    // not the surface: it is asked only for category and state, and the
    // base-colour map, where there is one, for material and colour.
    const bool meshThumbnail =
        isMeshAsset(asset) && resolved.source == AiPreviewSource::GeneratedThumbnail;
    // Stays empty unless the image is a mesh's generated thumbnail; a mesh tagged from its
    // base-colour map alone also passes no facets.
    AiFacets facets;
    if (meshThumbnail) {
        facets = resolved.materialAppearanceResolved
                     ? AiFacet::Category | AiFacet::Material | AiFacet::Color | AiFacet::State
                     : AiFacet::Category | AiFacet::State;
    }
    candidate.inputs.append(taggingInput(candidate.previewPath, candidate.source, candidate.kind,
                                         candidate.materialAppearanceResolved, facets));
    // Classifies the asset's own preview again, because resolved.source names the thumbnail here
    // and says nothing about a base-colour map.
    if (meshThumbnail && !resolved.materialAppearanceResolved
        && classifyPreviewSource(asset) == AiPreviewSource::BaseColorFallback
        && aiIsRegularFile(asset.preview)) {
        candidate.inputs.append(taggingInput(absoluteOrEmpty(asset.preview),
                                             AiPreviewSource::BaseColorFallback, AiAssetKind::Mesh,
                                             false, AiFacet::Material | AiFacet::Color));
    }

    QStringList parts;
    for (const AiTaggingInput &input : std::as_const(candidate.inputs)) {
        const QString signature = aiFileSignature(input.previewPath);
        if (signature.isEmpty())
            return candidate; // an image gone meanwhile: no fingerprint, no request
        // One multi-argument arg: the signature holds a path, which may hold "%1".
        parts.append(QStringLiteral("%1|%2|%3")
                         .arg(QString::number(int(input.metadata.source)), signature,
                              QString::number(input.facets.toInt())));
    }
    parts.append(QStringLiteral("appearance=%1")
                     .arg(candidate.materialAppearanceResolved ? QStringLiteral("resolved")
                                                               : QStringLiteral("unresolved")));
    // With two images signed A and B the result reads
    // "source|A|facets||source|B|facets||appearance=unresolved", so a change of either file, of
    // the facets asked or of the appearance gives a different fingerprint.
    candidate.inputFingerprint = parts.join(QStringLiteral("||"));
    return candidate;
}
