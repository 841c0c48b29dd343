#pragma once

#include "ai/AiAssetKind.h"
#include "ai/AiFacet.h"
#include "ai/AiPreviewSource.h"
#include "ai/AiTagScore.h"
#include "ai/AiTagVectorAsset.h"

#include <QList>

// Turns one image embedding into suggested tags: cosine scores against every
// tag row of a tag-vector asset, per-tag and per-facet thresholds, and the
// tag hierarchy (explicit parents, else "/"-separated id paths) choosing
// between a tag and its more specific descendants.
//
// Free functions without state: they only read the asset, so any number of
// threads may call them at once on assets nobody changes meanwhile. Every
// unusable input (invalid asset, limit below 1, an embedding of the wrong
// length or that cannot be normalised, no facet to process) gives the neutral
// result: false, 0 or an empty list.
namespace AiTaggingMath {

// Scales the values to unit length in place. False, with the values left
// as they were, for an empty list, a non-finite value or a (near) zero norm.
bool normalize(QList<float> &values);

// Cosine similarity clamped to -1..1; 0 for empty or unequal lengths, a
// non-finite element or a (near) zero vector.
float cosineSimilarity(const QList<float> &a, const QList<float> &b);

// Plain selection: every tag at or above its own threshold, most specific
// first, at most min(limit, 500) of them.
QList<AiTagScore> selectTags(const QList<float> &embedding, const AiTagVectorAsset &asset, int limit);

// Facet-aware selection for an explicit preview of the kind, with the kind's
// default facets.
QList<AiTagScore> selectTags(const QList<float> &embedding, const AiTagVectorAsset &asset, AiAssetKind kind,
                             int limit);

// Facet-aware selection with the default facets of (kind, source).
QList<AiTagScore> selectTags(const QList<float> &embedding, const AiTagVectorAsset &asset, AiAssetKind kind,
                             AiPreviewSource source, int limit);

// Facet-aware selection over the facets that are both requested and default
// for (kind, source). Each facet's best tag is emitted even past the limit;
// further tags only while the result is below it.
QList<AiTagScore> selectTags(const QList<float> &embedding, const AiTagVectorAsset &asset, AiAssetKind kind,
                             AiPreviewSource source, AiFacets facets, int limit);

} // namespace AiTaggingMath
