#include "online/CatalogQueryScore.h"

#include "online/OnlineCatalogAsset.h"

#include <QRegularExpression>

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

QStringList catalogQueryTokens(const QString &query)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    return query.trimmed().toCaseFolded().split(whiteSpace, Qt::SkipEmptyParts);
}

QStringList catalogQueryTexts(const OnlineCatalogAsset &asset)
{
    QStringList texts{asset.assetName.toCaseFolded(),     asset.creatorName.toCaseFolded(),
                      asset.creatorSlug.toCaseFolded(),   asset.assetTypeName.toCaseFolded(),
                      asset.assetTypeSlug.toCaseFolded(), asset.description.toCaseFolded()};
    for (const QString &tag : asset.tags)
        texts.append(tag.toCaseFolded());
    return texts;
}

int catalogQueryScore(const QStringList &foldedTexts, const QStringList &tokens)
{
    int score = 0;
    for (const QString &token : tokens) {
        int best = NoRank;
        for (const QString &text : foldedTexts) {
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

int catalogQueryScore(const OnlineCatalogAsset &asset, const QString &query)
{
    const QStringList tokens = catalogQueryTokens(query);
    if (tokens.isEmpty())
        return 0;
    return catalogQueryScore(catalogQueryTexts(asset), tokens);
}
