#pragma once

#include "ai/AiTagVectorAsset.h"

#include <QSet>

// Collects the accepted tags of one load and turns them into the asset: both
// file forms read their entries into it so that normalisation, the parent
// check and the tag order are the same whichever form was read. One builder
// serves one load on one thread.
class AiTagVectorBuilder
{
public:
    explicit AiTagVectorBuilder(int dimension, int expectedTags);

    bool hasId(const QString &id) const { return m_ids.contains(id); }

    // Storage for the next row: dimension floats, filled by the caller with
    // the values as read. Valid until the next call on the builder.
    float *pendingRow();

    // Scales the pending row to unit length by sumOfSquares (accumulated by
    // the caller over the values as read) and keeps it with the tag. False,
    // keeping nothing, when the sum marks a zero vector.
    bool acceptPendingRow(AiTagVectorAsset::Tag tag, double sumOfSquares);

    // Every non-empty parent id names an accepted tag; parents may follow
    // their children in the file.
    bool parentsResolve() const;

    AiTagVectorAsset assemble(const QString &format, const QString &modelId, const QString &modelRevision,
                              float defaultThreshold) const;

    // The facet of an id: the text before its first "/", or the whole id.
    static QString facetOfId(const QString &id);

private:
    int m_dimension;
    QList<AiTagVectorAsset::Tag> m_tags;
    QList<float> m_rows; // m_tags.size() kept rows, then the pending one
    QSet<QString> m_ids;
};
