#include "online/CatalogQueryScore.h"

#include "online/OnlineCatalogAsset.h"

#include <QRegularExpression>
#include <QStringList>

#include <limits>

namespace {

constexpr int NoMatch = std::numeric_limits<int>::max();
constexpr int NoRank = 3;

int rankAgainst(const QString &foldedText, const QString &token)
{
    if (foldedText == token)
        return 0;
    if (foldedText.startsWith(token))
        return 1;
    if (foldedText.contains(token))
        return 2;
    return NoRank;
}

} // namespace

int catalogQueryScore(const OnlineCatalogAsset &asset, const QString &query)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QStringList tokens = query.trimmed().toCaseFolded().split(whiteSpace, Qt::SkipEmptyParts);
    if (tokens.isEmpty())
        return 0;

    QStringList texts{asset.assetName.toCaseFolded(),     asset.creatorName.toCaseFolded(),
                      asset.creatorSlug.toCaseFolded(),   asset.assetTypeName.toCaseFolded(),
                      asset.assetTypeSlug.toCaseFolded(), asset.description.toCaseFolded()};
    for (const QString &tag : asset.tags)
        texts.append(tag.toCaseFolded());

    int score = 0;
    for (const QString &token : tokens) {
        int best = NoRank;
        for (const QString &text : std::as_const(texts)) {
            best = std::min(best, rankAgainst(text, token));
            if (best == 0)
                break;
        }
        if (best == NoRank)
            return NoMatch;
        score += best;
    }
    return score;
}
