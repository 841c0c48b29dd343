/*
 * Builds AssetSummary and OnlineCatalogAsset values from an id, a name and a few optional fields,
 * so that a test spells out just what it checks; other fields keep their type's defaults.
 */
#pragma once

// Small builders shared by the search tests.

#include "library/AssetSummary.h"
#include "online/OnlineCatalogAsset.h"

#include <QStringList>

inline AssetSummary localAsset(qint64 id, const QString &name, const QStringList &fileNames = {})
{
    AssetSummary asset;
    asset.id = id;
    asset.name = name;
    // Built from the lower-cased name, so Oak and OAK would share the key /lib|oak.
    asset.key = QStringLiteral("/lib|") + name.toLower();
    asset.fileNames = fileNames;
    return asset;
}

inline OnlineCatalogAsset catalogAsset(qint64 id, const QString &name, const QStringList &tags = {},
                                       const QString &typeSlug = QStringLiteral("pbr-material"),
                                       const QString &description = {})
{
    OnlineCatalogAsset asset;
    asset.catalogAssetId = id;
    asset.assetName = name;
    asset.tags = tags;
    asset.assetTypeSlug = typeSlug;
    // Any slug but 3d-model gets the name Material; a slug of hdri would too.
    asset.assetTypeName = typeSlug == QStringLiteral("3d-model") ? QStringLiteral("3D Model") : QStringLiteral("Material");
    asset.creatorSlug = QStringLiteral("polyhaven");
    asset.creatorName = QStringLiteral("Poly Haven");
    asset.description = description;
    return asset;
}
