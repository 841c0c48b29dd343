/*
 * Collects tags and their embedding rows one at a time and turns them into a sorted asset. A
 * caller fills the row from pendingRow and then passes the tag and the row's sum of squares to
 * acceptPendingRow, which scales the row to unit length or drops it. m_tags and m_rows stay
 * parallel, and m_ids serves the parent check. parentsResolve belongs after the last tag; assemble
 * copies and leaves the builder unchanged.
 */
#include "ai/AiTagVectorBuilder.h"

#include <algorithm>
#include <cmath>
#include <numeric>

AiTagVectorBuilder::AiTagVectorBuilder(int dimension, int expectedTags)
    : m_dimension(dimension)
{
    m_tags.reserve(expectedTags);
    // One row more than expected, so a pending row after the last expected tag still fits without
    // reallocation.
    m_rows.reserve(qsizetype(expectedTags + 1) * dimension);
    m_ids.reserve(expectedTags);
}

float *AiTagVectorBuilder::pendingRow()
{
    // Rows past the accepted tags are pending, so calling again without accepting hands out the
    // same slot. The pointer holds only until the storage is next resized.
    const qsizetype kept = m_tags.size() * m_dimension;
    m_rows.resize(kept + m_dimension);
    return m_rows.data() + kept;
}

bool AiTagVectorBuilder::acceptPendingRow(AiTagVectorAsset::Tag tag, double sumOfSquares)
{
    const qsizetype kept = m_tags.size() * m_dimension;
    Q_ASSERT(m_rows.size() == kept + m_dimension);
    // The single-precision 1e-24, widened: below it the direction is noise.
    if (!std::isfinite(sumOfSquares) || !(sumOfSquares > double(1e-24f))) {
        // Dropping the row keeps the row count equal to the tag count after a refusal.
        m_rows.resize(kept);
        return false;
    }
    // A row (3, 4) has sum 25 and scale 0.2, and becomes (0.6, 0.8).
    const double scale = 1.0 / std::sqrt(sumOfSquares);
    float *row = m_rows.data() + kept;
    for (int k = 0; k < m_dimension; ++k)
        row[k] = float(double(row[k]) * scale);
    // Must come before the append, which moves the id out of tag.
    m_ids.insert(tag.id);
    m_tags.append(std::move(tag));
    return true;
}

bool AiTagVectorBuilder::parentsResolve() const
{
    return std::all_of(m_tags.cbegin(), m_tags.cend(), [this](const AiTagVectorAsset::Tag &tag) {
        return tag.parentId.isEmpty() || m_ids.contains(tag.parentId);
    });
}

AiTagVectorAsset AiTagVectorBuilder::assemble(const QString &format, const QString &modelId,
                                              const QString &modelRevision, float defaultThreshold) const
{
    // Case-insensitive first so that Wood and wood sit together; ids are
    // unique, so the code-unit comparison makes the order total.
    QList<int> order(m_tags.size());
    // Sorts indices rather than tags, so that each row can follow its tag in the copy below.
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [this](int a, int b) {
        const QString &left = m_tags.at(a).id;
        const QString &right = m_tags.at(b).id;
        const int folded = QString::compare(left, right, Qt::CaseInsensitive);
        if (folded != 0)
            return folded < 0;
        return QString::compare(left, right, Qt::CaseSensitive) < 0;
    });

    AiTagVectorAsset asset;
    asset.format = format;
    asset.modelId = modelId;
    asset.modelRevision = modelRevision;
    asset.dimension = m_dimension;
    asset.defaultThreshold = defaultThreshold;
    asset.tags.reserve(order.size());
    asset.vectors.resize(order.size() * m_dimension);
    float *out = asset.vectors.data();
    for (int index : order) {
        asset.tags.append(m_tags.at(index));
        const float *row = m_rows.constData() + qsizetype(index) * m_dimension;
        // std::copy returns the end of what it wrote, which is where the next row starts.
        out = std::copy(row, row + m_dimension, out);
    }
    return asset;
}

QString AiTagVectorBuilder::facetOfId(const QString &id)
{
    // "color/red" gives "color"; an id without a slash is its own facet, and one starting with a
    // slash gives an empty facet.
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    return slash < 0 ? id : id.left(slash);
}
