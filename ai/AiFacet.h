#pragma once

#include "ai/AiAssetKind.h"
#include "ai/AiPreviewSource.h"

#include <QFlags>
#include <QLatin1String>

// One facet of the tag vocabulary. A tag belongs to the facet its entry names
// or, failing that, to the first "/"-separated part of its id; aiFacetText
// gives the text a flag matches.
enum class AiFacet : quint32 {
    Category = 1,
    Material = 2,
    Color = 4,
    State = 8,
    Biome = 16,
};
Q_DECLARE_FLAGS(AiFacets, AiFacet)
Q_DECLARE_OPERATORS_FOR_FLAGS(AiFacets)

inline constexpr AiFacets aiAllFacets = AiFacets(0x1f);

// "category", "material", "color", "state", "biome"; empty for anything that
// is not exactly one flag.
QLatin1String aiFacetText(AiFacet facet);

// The facets worth asking of a preview when the caller asked for none: the
// tagging service fills empty facet sets with it and tag selection uses it as
// its kind mask. HDRIs have no material or colour of their own; a mesh shown
// by its base-colour texture says nothing about its category.
AiFacets aiDefaultFacets(AiAssetKind kind, AiPreviewSource source);
