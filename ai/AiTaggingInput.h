#pragma once

#include "ai/AiFacet.h"
#include "ai/AiPreviewMetadata.h"

#include <QString>

// One image of a tagging request. Empty facets stand for
// aiDefaultFacets(metadata.kind, metadata.source).
struct AiTaggingInput
{
    QString previewPath; // made absolute when the service accepts the request
    AiPreviewMetadata metadata;
    AiFacets facets;
};
