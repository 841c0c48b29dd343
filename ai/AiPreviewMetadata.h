#pragma once

#include "ai/AiAssetKind.h"
#include "ai/AiPreviewSource.h"

#include <QMetaType>

// The controller's description of one preview image.
struct AiPreviewMetadata
{
    AiPreviewSource source = AiPreviewSource::NoPreview;
    bool fileExists = false;
    bool usable = false; // the producer's judgement; false makes the input ineligible
    AiAssetKind kind = AiAssetKind::Unknown;
    // For a generated thumbnail: rendered with the asset's material bound.
    // Only the controller reads it, to choose the facets it asks for.
    bool materialAppearanceResolved = false;

    // True when the file exists, the producer judged it usable and the
    // source is 1..4; kind plays no part.
    bool isEligible() const;
};

Q_DECLARE_METATYPE(AiPreviewMetadata)
