/*
 * Translates between the search field's words and the values online searches take. The two asset
 * type mappings are inverses for meshes and materials, and the Sketchfab functions reduce a parsed
 * query to plain text, or to an empty string when its filters rule out meshes.
 */
#include "app/SearchInputRules.h"

#include "search/SearchQuery.h"

#include <QStringList>

namespace {

const QString Mesh = QStringLiteral("mesh");
const QString Material = QStringLiteral("material");
const QString Hdri = QStringLiteral("hdri");
const QString OnlineModel = QStringLiteral("3d-model");
const QString OnlineMaterial = QStringLiteral("pbr-material");

} // namespace

bool SearchInputRules::isTypeFilterWord(const QString &word)
{
    // An empty word counts as valid: no type filter is set.
    return word.isEmpty() || word == Mesh || word == Material || word == Hdri;
}

QString SearchInputRules::onlineAssetTypeForWord(const QString &word)
{
    if (word == Mesh)
        return OnlineModel;
    if (word == Material)
        return OnlineMaterial;
    // Other words, "hdri" among them, pass through unchanged.
    return word;
}

QString SearchInputRules::wordForOnlineAssetType(const QString &assetType)
{
    if (assetType == OnlineMaterial)
        return Material;
    if (assetType == OnlineModel)
        return Mesh;
    return assetType;
}

QString SearchInputRules::normalizedWorkspace(const QString &name)
{
    const QString folded = name.trimmed().toCaseFolded();
    if (folded == QLatin1String("library") || folded == QLatin1String("favorites")
        || folded == QLatin1String("online"))
        return folded;
    return {};
}

QString SearchInputRules::sketchfabQuery(const QString &text)
{
    const SearchQuery query = parseSearchQuery(text);
    for (const SearchFilter &filter : query.filters) {
        // A single filter other than a valid, non-negated mesh type empties the whole result.
        if (!filter.valid || filter.negated || filter.key != SearchFilterKey::Type
            || filter.value != Mesh)
            return {};
    }
    // Terms come before phrases whatever order they were typed in: the term oak and the phrase
    // "old chair" give: oak old chair.
    QStringList parts = query.includeTerms;
    parts.append(query.includePhrases);
    return parts.join(QLatin1Char(' ')).trimmed();
}

QString SearchInputRules::mainSketchfabQuery(const QString &text, const QString &typeFilter,
                                             bool localOnly)
{
    if (localOnly || !(typeFilter.isEmpty() || typeFilter == Mesh))
        return {};
    return sketchfabQuery(text);
}
