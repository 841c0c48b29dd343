/*
 * Maps text to a browse class, decides which assets a class admits, and names an asset's type by
 * trying those same admission rules in a fixed order.
 */
#include "search/AssetTechnicalClass.h"

#include "library/AssetSummary.h"

#include <QString>

// Ignores case but not surrounding spaces; unrecognised or empty text gives Any, which filters
// nothing out.
AssetTechnicalClass assetTechnicalClassFromText(const QString &text)
{
    const QString folded = text.toCaseFolded();
    if (folded == QLatin1String("mesh"))
        return AssetTechnicalClass::Mesh;
    if (folded == QLatin1String("material"))
        return AssetTechnicalClass::Material;
    if (folded == QLatin1String("hdri"))
        return AssetTechnicalClass::Hdri;
    return AssetTechnicalClass::Any;
}

bool assetTechnicalClassAdmits(AssetTechnicalClass technicalClass, const AssetSummary &asset)
{
    switch (technicalClass) {
    case AssetTechnicalClass::Any:
        return true;
    case AssetTechnicalClass::Mesh:
        return asset.hasMesh;
    case AssetTechnicalClass::Material:
        // A loose texture set counts as a material, but an HDRI never does even
        // when it brings preview textures along.
        return !asset.hasHdri && (asset.hasMaterial || (asset.textures >= 1 && !asset.hasMesh));
    case AssetTechnicalClass::Hdri:
        return asset.hasHdri;
    }
    // Reached only by a value outside the enumerators, which admits nothing.
    return false;
}

// The first match wins, so the order matters: an asset with both a mesh and a material is admitted
// by both classes but named "Mesh". Archives count only when no class matched.
QString assetTypeName(const AssetSummary &asset)
{
    if (assetTechnicalClassAdmits(AssetTechnicalClass::Mesh, asset))
        return QStringLiteral("Mesh");
    if (assetTechnicalClassAdmits(AssetTechnicalClass::Hdri, asset))
        return QStringLiteral("HDRI");
    if (assetTechnicalClassAdmits(AssetTechnicalClass::Material, asset))
        return QStringLiteral("Material");
    if (asset.archives > 0)
        return QStringLiteral("Archive");
    return QStringLiteral("Asset");
}
