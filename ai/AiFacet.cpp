/*
 * Maps a single facet flag to its tag-id text and picks the default facet set for a preview from
 * its kind and, for meshes, its source.
 */
#include "ai/AiFacet.h"

QLatin1String aiFacetText(AiFacet facet)
{
    switch (facet) {
    case AiFacet::Category: return QLatin1String("category");
    case AiFacet::Material: return QLatin1String("material");
    case AiFacet::Color: return QLatin1String("color");
    case AiFacet::State: return QLatin1String("state");
    case AiFacet::Biome: return QLatin1String("biome");
    }
    return QLatin1String();
}

AiFacets aiDefaultFacets(AiAssetKind kind, AiPreviewSource source)
{
    const AiFacets surface = AiFacet::Category | AiFacet::Material | AiFacet::Color | AiFacet::State;
    switch (kind) {
    case AiAssetKind::Hdri:
        return AiFacet::Category | AiFacet::State | AiFacet::Biome;
    case AiAssetKind::Material:
        return surface;
    case AiAssetKind::Mesh:
        // Taking Category out of the surface set 1+2+4+8 leaves 14: material, colour and state.
        return source == AiPreviewSource::BaseColorFallback ? surface & ~AiFacets(AiFacet::Category) : surface;
    case AiAssetKind::Unknown:
        break;
    }
    // Kind values outside the enumerators match no case and also end up here.
    return aiAllFacets;
}
