/*
 * Walks the assets once: each one's image is resolved, a request is built from it, and the request
 * is kept unless the database calls its analysis current for that fingerprint. Cancelling only
 * ends the walk; what was gathered is still ordered and returned.
 */
#include "app/AiBacklogBuilder.h"

#include "library/Database.h"

#include <algorithm>

AiBacklogBuilder::Result AiBacklogBuilder::build(const QList<AssetSummary> &assets,
                                                 const Inputs &inputs, const Database &database,
                                                 const std::function<bool()> &cancelled)
{
    Result result;
    for (const AssetSummary &asset : assets) {
        if (cancelled && cancelled())
            break;
        // Tested before any image or database work, so a key already tried is passed over even
        // when its stored state is stale.
        if (asset.id == 0 || inputs.attemptedKeys.contains(asset.key))
            continue;
        const AiResolvedInput resolved =
            AppController::resolveAiInput(asset, inputs.thumbnails, inputs.failedThumbnailKeys);
        if (resolved.waitingForThumbnail) {
            // One waiting asset sets this for the whole result and gets no candidate itself.
            result.waitingForThumbnail = true;
            continue;
        }
        if (resolved.source == AiPreviewSource::NoPreview)
            continue;
        AppController::AiPreviewCandidate candidate = AppController::buildAiRequest(asset, resolved);
        // An image gone since it was chosen: looked at again next time.
        if (candidate.inputFingerprint.isEmpty())
            continue;
        if (!database.aiAnalysisStateIsCurrent(asset.key, candidate.inputFingerprint,
                                               inputs.modelSignature, inputs.vectorSignature))
            result.candidates.append(std::move(candidate));
    }
    // Stable, so both groups keep the assets' order: with B and D dirty, A B C D becomes B D A C.
    std::stable_partition(result.candidates.begin(), result.candidates.end(),
                          [&inputs](const AppController::AiPreviewCandidate &candidate) {
                              return inputs.dirtyKeys.contains(candidate.assetKey);
                          });
    return result;
}
