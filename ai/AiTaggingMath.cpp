#include "ai/AiTaggingMath.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// The float nearest 1e-24, widened: squared norms at or below it count as zero.
constexpr double MinSquaredNorm = double(1e-24f);
constexpr int PlainLimitCap = 500;
constexpr float NearTieTolerance = 0.01f;
constexpr float StateRelaxation = 0.04f;

struct FacetRule
{
    AiFacet flag;
    QLatin1String name;
    int maxTags;
    float facetThreshold;
    float secondaryMargin;
    float descentMargin;
    bool acceptsAll;
};

// Processed in this order; the output keeps it.
const std::array<FacetRule, 5> FacetRules = {{
    {AiFacet::Category, QLatin1String("category"), 2, 0.28f, 0.05f, 0.04f, false},
    {AiFacet::Material, QLatin1String("material"), 1, 0.31f, 0.0f, 0.04f, false},
    {AiFacet::Color, QLatin1String("color"), 1, 0.28f, 0.0f, 0.0f, true},
    {AiFacet::State, QLatin1String("state"), 2, 0.38f, 0.05f, 0.04f, false},
    {AiFacet::Biome, QLatin1String("biome"), 1, 0.42f, 0.05f, 0.04f, false},
}};

struct Candidate
{
    int index;
    float score;
};

// Scores every tag row against the normalised embedding. False when the
// inputs cannot give any tag.
bool scoreTags(const QList<float> &embedding, const AiTagVectorAsset &asset, int limit,
               QList<Candidate> &scores)
{
    if (limit < 1 || !asset.isValid() || embedding.size() != asset.dimension)
        return false;
    QList<float> unit = embedding;
    if (!AiTaggingMath::normalize(unit))
        return false;

    const qsizetype dimension = asset.dimension;
    const float *e = unit.constData();
    const float *rows = asset.vectors.constData();
    scores.reserve(asset.tags.size());
    for (int i = 0; i < asset.tags.size(); ++i) {
        if (dimension < 1 || asset.vectors.isEmpty() || (qsizetype(i) + 1) * dimension > asset.vectors.size())
            continue;
        const float *row = rows + qsizetype(i) * dimension;
        double dot = 0.0;
        for (qsizetype k = 0; k < dimension; ++k)
            dot += double(e[k]) * double(row[k]);
        scores.append({i, float(std::clamp(dot, -1.0, 1.0))});
    }
    return true;
}

// Higher score first, then the id by case folding, then by UTF-16 units.
void sortCandidates(QList<Candidate> &candidates, const AiTagVectorAsset &asset)
{
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate &a, const Candidate &b) {
        if (a.score != b.score)
            return a.score > b.score;
        const QString &idA = asset.tags[a.index].id;
        const QString &idB = asset.tags[b.index].id;
        const int folded = QString::compare(idA, idB, Qt::CaseInsensitive);
        if (folded != 0)
            return folded < 0;
        return QString::compare(idA, idB, Qt::CaseSensitive) < 0;
    });
}

QString facetOf(const AiTagVectorAsset::Tag &tag)
{
    const QString facet = tag.facet.trimmed();
    if (!facet.isEmpty())
        return facet.toCaseFolded();
    return tag.id.section(QLatin1Char('/'), 0, 0).trimmed().toCaseFolded();
}

// The ancestor relation of one selection. Each tag's ancestor ids are
// gathered once: the ids met walking up its explicit parents (the walk ends
// at a cycle or a missing id), or, for a tag without a parent, the prefixes
// of its id path. All comparisons are exact and case-sensitive.
class Hierarchy
{
public:
    explicit Hierarchy(const AiTagVectorAsset &asset)
        : m_tags(asset.tags)
    {
        QHash<QString, int> indexById;
        indexById.reserve(m_tags.size());
        for (int i = 0; i < m_tags.size(); ++i)
            indexById.insert(m_tags[i].id, i); // ids are unique in a loaded asset
        m_ancestors.resize(size_t(m_tags.size()));
        for (int i = 0; i < m_tags.size(); ++i) {
            QSet<QString> &ancestors = m_ancestors[size_t(i)];
            QString current = m_tags[i].parentId;
            if (!current.isEmpty()) {
                while (!current.isEmpty() && !ancestors.contains(current)) {
                    ancestors.insert(current);
                    const auto found = indexById.constFind(current);
                    if (found == indexById.constEnd())
                        break;
                    current = m_tags[*found].parentId;
                }
                continue;
            }
            QString path = m_tags[i].id;
            for (qsizetype cut = path.lastIndexOf(QLatin1Char('/')); cut > 0;
                 cut = path.lastIndexOf(QLatin1Char('/'))) {
                path.truncate(cut);
                ancestors.insert(path);
            }
        }
    }

    bool isAncestor(int a, int b) const
    {
        if (a < 0 || b < 0 || a >= m_tags.size() || b >= m_tags.size() || a == b)
            return false;
        return m_ancestors[size_t(b)].contains(m_tags[a].id);
    }

private:
    const QList<AiTagVectorAsset::Tag> &m_tags;
    std::vector<QSet<QString>> m_ancestors;
};

AiTagScore toScore(const AiTagVectorAsset::Tag &tag, float score, float threshold)
{
    return AiTagScore{tag.id, tag.name, score, threshold};
}

bool isExplicitSource(AiPreviewSource source)
{
    // The unnamed source value 3 counts as an explicit preview.
    return source == AiPreviewSource::ExplicitPreview || qint32(source) == 3;
}

// The accepted candidates of one facet row, in candidate order.
QList<Candidate> acceptedForRow(const FacetRule &rule, const QList<Candidate> &candidates,
                                const AiTagVectorAsset &asset, AiAssetKind kind, AiPreviewSource source)
{
    QList<Candidate> accepted;
    for (const Candidate &candidate : candidates) {
        const AiTagVectorAsset::Tag &tag = asset.tags[candidate.index];
        if (facetOf(tag) != rule.name)
            continue;
        const QString foldedId = tag.id.toCaseFolded();
        if (rule.flag == AiFacet::Category && kind == AiAssetKind::Hdri
            && !foldedId.startsWith(QLatin1String("category/hdri/")))
            continue;
        if (!rule.acceptsAll) {
            // A material's own preview shows its surface plainly: its state
            // tags get a little slack, except the two that look alike on
            // most materials.
            float relaxation = 0.0f;
            if (rule.flag == AiFacet::State && kind == AiAssetKind::Material && isExplicitSource(source)
                && foldedId != QLatin1String("state/wet") && foldedId != QLatin1String("state/cracked"))
                relaxation = StateRelaxation;
            const float ownBar = std::max(tag.threshold - relaxation, 0.0f);
            const float facetBar = std::max(rule.facetThreshold - relaxation, 0.0f);
            if (!(candidate.score >= ownBar && candidate.score >= facetBar))
                continue;
        }
        accepted.append(candidate);
    }
    return accepted;
}

bool nearlyEqual(float a, float b)
{
    return std::abs(a - b) <= NearTieTolerance;
}

// Higher score first, ties by lower index; in near-tie mode scores within
// the tolerance tie. A tolerance comparison is no strict weak order, which
// std::sort may not be given: a stable insertion sort stays within the list
// whatever the comparison answers.
void sortRow(QList<Candidate> &row, bool nearTie)
{
    const auto before = [nearTie](const Candidate &a, const Candidate &b) {
        const bool tie = a.score == b.score || (nearTie && nearlyEqual(a.score, b.score));
        return tie ? a.index < b.index : a.score > b.score;
    };
    for (qsizetype i = 1; i < row.size(); ++i) {
        const Candidate moving = row[i];
        qsizetype j = i;
        while (j > 0 && before(moving, row[j - 1])) {
            row[j] = row[j - 1];
            --j;
        }
        row[j] = moving;
    }
}

// Root-most candidates start a descent that moves to the best descendant
// within the descent margin, until none is left; the tag it ends on is
// chosen. A descent never enters a tag already taken, so parent cycles end.
QList<Candidate> chooseInRow(const FacetRule &rule, const QList<Candidate> &row, const Hierarchy &hierarchy,
                             bool nearTie, int tagCount)
{
    std::vector<bool> taken(size_t(tagCount), false);
    QList<Candidate> chosen;
    for (const Candidate &q : row) {
        if (taken[size_t(q.index)])
            continue;
        const bool hasAncestorInRow = std::any_of(row.cbegin(), row.cend(), [&](const Candidate &p) {
            return p.index != q.index && hierarchy.isAncestor(p.index, q.index);
        });
        if (hasAncestorInRow)
            continue;

        Candidate current = q;
        taken[size_t(current.index)] = true;
        for (;;) {
            const Candidate *best = nullptr;
            for (const Candidate &r : row) {
                if (r.index == current.index || taken[size_t(r.index)]
                    || !hierarchy.isAncestor(current.index, r.index)
                    || r.score < current.score - rule.descentMargin)
                    continue;
                if (!best) {
                    best = &r;
                } else if (nearTie) {
                    if (nearlyEqual(r.score, best->score) ? r.index < best->index : r.score > best->score)
                        best = &r;
                } else if (r.score > best->score) {
                    best = &r;
                }
            }
            if (!best)
                break;
            current = *best;
            taken[size_t(current.index)] = true;
        }
        chosen.append(current);
    }
    return chosen;
}

// Appends the row's chosen tags to the running result: the best always,
// further ones within the secondary margin while the result is below limit.
void appendRow(const FacetRule &rule, QList<Candidate> chosen, bool nearTie, const AiTagVectorAsset &asset,
               int limit, QList<AiTagScore> &result)
{
    if (chosen.isEmpty())
        return;
    std::stable_sort(chosen.begin(), chosen.end(), [](const Candidate &a, const Candidate &b) {
        return a.score != b.score ? a.score > b.score : a.index < b.index;
    });
    const int most = nearTie ? 1 : rule.maxTags;
    const auto appendEntry = [&](const Candidate &c) {
        const AiTagVectorAsset::Tag &tag = asset.tags[c.index];
        result.append(toScore(tag, c.score, rule.acceptsAll ? 0.0f : tag.threshold));
    };
    appendEntry(chosen.first());
    if (most < 2 || result.size() >= limit || chosen.size() < 2)
        return;
    const float floor = chosen.first().score - rule.secondaryMargin;
    int contributed = 1;
    for (qsizetype k = 1; k < chosen.size(); ++k) {
        if (contributed >= most || result.size() >= limit || chosen[k].score < floor)
            break;
        appendEntry(chosen[k]);
        ++contributed;
    }
}

// One entry per case-folded id, at its first position, with the values of
// the strictly highest score.
QList<AiTagScore> mergeByFoldedId(const QList<AiTagScore> &entries)
{
    QList<AiTagScore> merged;
    QHash<QString, qsizetype> positionByKey;
    for (const AiTagScore &entry : entries) {
        const QString key = entry.id.trimmed().toCaseFolded();
        if (key.isEmpty())
            continue;
        const auto found = positionByKey.constFind(key);
        if (found == positionByKey.constEnd()) {
            positionByKey.insert(key, merged.size());
            merged.append(entry);
        } else if (entry.score > merged[*found].score) {
            merged[*found] = entry;
        }
    }
    return merged;
}

} // namespace

namespace AiTaggingMath {

bool normalize(QList<float> &values)
{
    if (values.isEmpty())
        return false;
    double sum = 0.0;
    for (float v : values) {
        if (!std::isfinite(v))
            return false;
        sum += double(v) * double(v);
    }
    if (!std::isfinite(sum) || !(sum > MinSquaredNorm))
        return false;
    const double inverse = 1.0 / std::sqrt(sum);
    for (float &v : values)
        v = float(double(v) * inverse);
    return true;
}

float cosineSimilarity(const QList<float> &a, const QList<float> &b)
{
    if (a.isEmpty() || a.size() != b.size())
        return 0.0f;
    double dot = 0.0;
    double normA = 0.0;
    double normB = 0.0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const double x = a[i];
        const double y = b[i];
        if (!std::isfinite(x) || !std::isfinite(y))
            return 0.0f;
        dot += x * y;
        normA += x * x;
        normB += y * y;
    }
    if (!(normA > MinSquaredNorm) || !(normB > MinSquaredNorm))
        return 0.0f;
    return float(std::clamp(dot / std::sqrt(normA * normB), -1.0, 1.0));
}

QList<AiTagScore> selectTags(const QList<float> &embedding, const AiTagVectorAsset &asset, int limit)
{
    QList<Candidate> scores;
    if (!scoreTags(embedding, asset, limit, scores))
        return {};
    QList<Candidate> candidates;
    for (const Candidate &c : scores)
        if (c.score >= asset.tags[c.index].threshold)
            candidates.append(c);
    sortCandidates(candidates, asset);

    const int effectiveLimit = std::min(limit, PlainLimitCap);
    const Hierarchy hierarchy(asset);
    QList<AiTagScore> result;
    for (const Candidate &c : candidates) {
        // Only the most specific passing tags: a tag with a passing
        // descendant gives way to it.
        const bool isAncestorOfOther = std::any_of(candidates.cbegin(), candidates.cend(), [&](const Candidate &o) {
            return o.index != c.index && hierarchy.isAncestor(c.index, o.index);
        });
        if (isAncestorOfOther)
            continue;
        const AiTagVectorAsset::Tag &tag = asset.tags[c.index];
        result.append(toScore(tag, c.score, tag.threshold));
        if (result.size() >= effectiveLimit)
            break;
    }
    return result;
}

QList<AiTagScore> selectTags(const QList<float> &embedding, const AiTagVectorAsset &asset, AiAssetKind kind,
                             int limit)
{
    return selectTags(embedding, asset, kind, AiPreviewSource::ExplicitPreview, limit);
}

QList<AiTagScore> selectTags(const QList<float> &embedding, const AiTagVectorAsset &asset, AiAssetKind kind,
                             AiPreviewSource source, int limit)
{
    return selectTags(embedding, asset, kind, source, aiDefaultFacets(kind, source), limit);
}

QList<AiTagScore> selectTags(const QList<float> &embedding, const AiTagVectorAsset &asset, AiAssetKind kind,
                             AiPreviewSource source, AiFacets facets, int limit)
{
    const AiFacets processed = facets & aiDefaultFacets(kind, source);
    if (!processed)
        return {};
    QList<Candidate> candidates;
    if (!scoreTags(embedding, asset, limit, candidates))
        return {};
    sortCandidates(candidates, asset);
    const Hierarchy hierarchy(asset);

    QList<AiTagScore> running;
    for (const FacetRule &rule : FacetRules) {
        if (!processed.testFlag(rule.flag))
            continue;
        // A material shows one category: near ties go to the lower index.
        const bool nearTie = rule.flag == AiFacet::Category && kind == AiAssetKind::Material;
        QList<Candidate> row = acceptedForRow(rule, candidates, asset, kind, source);
        sortRow(row, nearTie);
        const QList<Candidate> chosen = chooseInRow(rule, row, hierarchy, nearTie, int(asset.tags.size()));
        appendRow(rule, chosen, nearTie, asset, limit, running);
    }
    return mergeByFoldedId(running);
}

} // namespace AiTaggingMath
