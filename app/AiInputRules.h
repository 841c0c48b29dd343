#pragma once

#include "ai/AiAssetKind.h"
#include "ai/AiPreviewSource.h"
#include "library/AssetSummary.h"

#include <QString>

// Which image of an asset the AI tagger gets and how that image is told
// apart from its next version. The rules read only whether files exist and
// their size and time, so the backlog worker applies them off the GUI thread.

// The image chosen for one asset (AppController::resolveAiInput).
struct AiResolvedInput
{
    AiPreviewSource source = AiPreviewSource::NoPreview;
    QString previewPath; // empty for NoPreview
    QString reason;      // for the log, never shown
    bool waitingForThumbnail = false;
    bool materialAppearanceResolved = false;
};

// What the asset's preview-source wording says its preview image is:
// "Explicit preview" and "Base Color fallback" (or albedo, diffuse) are
// recognised in any letter case; anything else is no preview.
AiPreviewSource classifyPreviewSource(const AssetSummary &asset);

// What the tagger is told the asset is: an HDRI when it has an HDRI file,
// else a mesh when it has a mesh, else a material.
AiAssetKind aiAssetKindOf(const AssetSummary &asset);

// "<cleaned absolute path>|<bytes>|<modified, ms since the epoch>" of a
// regular file; empty when the path names none. Stored in the AI analysis
// state, so the format must stay.
QString aiFileSignature(const QString &path);

// The path names an existing regular file (after symbolic links).
bool aiIsRegularFile(const QString &path);
