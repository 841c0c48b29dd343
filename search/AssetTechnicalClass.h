#pragma once

#include <QtGlobal>

class QString;
struct AssetSummary;

// The browse scope of the asset grid and the sidebar's collection tree.
// Numbers outside the four values are possible through casts; they admit
// nothing, so a bad value shows an empty grid rather than everything.
enum class AssetTechnicalClass : qint32 {
    Any = 0,
    Mesh = 1,
    Material = 2,
    Hdri = 3,
};

// "mesh", "material" and "hdri" in any letter case; every other text is Any.
AssetTechnicalClass assetTechnicalClassFromText(const QString &text);

// Whether an asset belongs to the class. The same rule serves the browse
// scope, the collection counts and the grid's type: filter.
bool assetTechnicalClassAdmits(AssetTechnicalClass technicalClass, const AssetSummary &asset);

// The one name of an asset's type wherever the window shows it (grid cards,
// search results), following the classes above: "Mesh", "HDRI", "Material"
// (a loose texture set too, as the Materials chip admits it), "Archive" for
// archives alone, else "Asset".
QString assetTypeName(const AssetSummary &asset);
