/*
 * Reads the JSON tag-vector document into an asset in one pass: root members first, then the tags
 * in file order, then the parent references. Entries are checked here, while the builder scales
 * and keeps their rows and finally assembles the asset. The first failure ends the load with a
 * default-constructed asset and a message, so a partly read file yields no tags. On success error
 * is left untouched, so callers have to judge the result by the asset.
 */
#include "ai/AiTagVectorJsonLoader.h"

#include "ai/AiImageEncoderContract.h"
#include "ai/AiTagVectorBuilder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace {

// The largest finite single-precision magnitude: beyond it a value cannot be
// stored as a float.
constexpr double LargestFloat = 3.4028234663852886e38;

void fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

// Bounds are the range of a cosine score, and both ends are allowed: 1.0 passes, 1.01 does not.
bool thresholdInRange(double value)
{
    return std::isfinite(value) && std::fabs(value) <= 1.0;
}

// A member that must be a number: absent gives the fallback, any other JSON
// type (null included) fails.
bool optionalNumber(const QJsonObject &object, QLatin1String key, double fallback, double *value)
{
    const QJsonValue member = object.value(key);
    if (member.isUndefined()) {
        *value = fallback;
        return true;
    }
    // Returning before the assignment leaves *value at what the caller set, so the result must be
    // tested before the number is used.
    if (!member.isDouble())
        return false;
    *value = member.toDouble();
    return true;
}

} // namespace

AiTagVectorAsset loadJsonVectorAsset(const QByteArray &bytes, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        fail(error, QStringLiteral("Invalid AI tag-vector JSON: ") + parseError.errorString());
        return {};
    }
    const QJsonObject root = document.object();

    // A member that must be a string but is not reads as the empty text.
    const QString format = root.value(QLatin1String("format")).toString();
    if (format != AiTagVectorAsset::FormatId) {
        fail(error, QStringLiteral("Unsupported AI tag-vector format."));
        return {};
    }
    const QString modelId = root.value(QLatin1String("model")).toString();
    if (modelId != AiImageEncoderContract::ModelId) {
        fail(error, QStringLiteral("AI tag-vector asset targets an incompatible image encoder."));
        return {};
    }
    const QString modelRevision = root.value(QLatin1String("modelRevision")).toString().trimmed();

    // -1 for anything but an integral number, 1024.5 included.
    const int dim = AiImageEncoderContract::Dimension;
    if (root.value(QLatin1String("dimension")).toInteger(-1) != dim) {
        fail(error, QStringLiteral("AI tag-vector dimensionality must be %1 for the configured image encoder.")
                        .arg(dim));
        return {};
    }

    double defaultThreshold = 0.0;
    if (!optionalNumber(root, QLatin1String("defaultThreshold"), double(AiTagVectorAsset::FallbackThreshold),
                        &defaultThreshold)
        || !thresholdInRange(defaultThreshold)) {
        fail(error, QStringLiteral("AI tag-vector default threshold is invalid."));
        return {};
    }

    const QJsonArray entries = root.value(QLatin1String("tags")).toArray(); // empty when not an array
    if (entries.isEmpty() || entries.size() > AiTagVectorAsset::MaxTagCount) {
        fail(error, QStringLiteral("AI tag-vector candidate count is invalid."));
        return {};
    }

    AiTagVectorBuilder builder(dim, int(entries.size()));
    for (const QJsonValue &element : entries) {
        if (!element.isObject()) {
            fail(error, QStringLiteral("AI tag-vector entry is not an object."));
            return {};
        }
        const QJsonObject entry = element.toObject();
        AiTagVectorAsset::Tag tag;
        tag.id = entry.value(QLatin1String("id")).toString().trimmed();
        tag.name = entry.value(QLatin1String("name")).toString().trimmed();
        tag.parentId = entry.value(QLatin1String("parentId")).toString().trimmed();
        tag.facet = entry.value(QLatin1String("facet")).toString().trimmed();
        // An entry without a facet takes it from its id: "material/wood" gives "material". An
        // empty id gives no usable facet, but the check below rejects that entry.
        if (tag.facet.isEmpty())
            tag.facet = AiTagVectorBuilder::facetOfId(tag.id);
        double threshold = 0.0;
        // The file's default stands in for an absent threshold: with a default of 0.3, an entry
        // without the member gets 0.3, while one holding null or the text "0.3" is refused.
        const bool thresholdIsNumber = optionalNumber(entry, QLatin1String("threshold"), defaultThreshold, &threshold);
        const QJsonValue vectorMember = entry.value(QLatin1String("vector"));
        // The ids compared are already trimmed, so "a" and " a " are duplicates. The length test
        // also protects the loop below, which writes exactly dim floats into the builder's row.
        if (tag.id.isEmpty() || tag.name.isEmpty() || builder.hasId(tag.id) || tag.parentId == tag.id
            || !thresholdIsNumber || !thresholdInRange(threshold) || !vectorMember.isArray()
            || vectorMember.toArray().size() != dim) {
            fail(error, QStringLiteral("Malformed AI tag-vector entry."));
            return {};
        }
        tag.threshold = float(threshold);

        const QJsonArray values = vectorMember.toArray();
        // The pointer lasts until the next builder call, so hasId() has to come before this line
        // and nothing may touch the builder until the row is accepted.
        float *row = builder.pendingRow();
        double sumOfSquares = 0.0;
        for (int k = 0; k < dim; ++k) {
            const QJsonValue value = values.at(k);
            const double number = value.toDouble();
            if (!value.isDouble() || !std::isfinite(number) || std::fabs(number) > LargestFloat) {
                fail(error, QStringLiteral("AI tag-vector contains a non-finite value."));
                return {};
            }
            row[k] = float(number);
            // The sum uses the doubles as read, not the rounded floats. A value of 1e30 squares to
            // 1e60, far beyond a float but well within a double.
            sumOfSquares = std::fma(number, number, sumOfSquares);
        }
        if (!builder.acceptPendingRow(std::move(tag), sumOfSquares)) {
            fail(error, QStringLiteral("AI tag-vector contains a zero vector."));
            return {};
        }
    }

    // Has to wait for the last entry, because a child may stand before its parent in the file.
    if (!builder.parentsResolve()) {
        fail(error, QStringLiteral("AI tag-vector parent reference is missing."));
        return {};
    }
    AiTagVectorAsset asset = builder.assemble(format, modelId, modelRevision, float(defaultThreshold));
    if (!asset.isValid()) {
        fail(error, QStringLiteral("AI tag-vector asset failed validation."));
        return {};
    }
    return asset;
}
