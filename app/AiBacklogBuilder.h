#pragma once

#include "app/AppController.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

class Database;

// The backlog worker's rule: which assets the AI tagger is asked about next.
// An asset is asked about when it has an image to be tagged from, its key
// has not been tried since the start, and the library's analysis state for
// it was made from other images, another model or other tag vectors. Runs on
// a worker over copies taken on the GUI thread and the worker's own
// connection; touches nothing else.
class AiBacklogBuilder
{
public:
    struct Inputs
    {
        QHash<QString, AppController::AiPreviewCandidate> thumbnails; // aiPreviewCandidates
        QSet<QString> failedThumbnailKeys;
        QSet<QString> dirtyKeys;
        QSet<QString> attemptedKeys;
        QString modelSignature;
        QString vectorSignature;
    };

    struct Result
    {
        // In the assets' order, those whose input may have changed first.
        QList<AppController::AiPreviewCandidate> candidates;
        // Some mesh asset has nothing to be tagged from until its thumbnail exists.
        bool waitingForThumbnail = false;
    };

    AiBacklogBuilder() = delete;

    // Stops early, with what it found so far, once `cancelled` says so.
    static Result build(const QList<AssetSummary> &assets, const Inputs &inputs,
                        const Database &database, const std::function<bool()> &cancelled = {});
};
