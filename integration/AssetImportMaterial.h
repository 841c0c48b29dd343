#pragma once

#include "integration/AssetImportTexture.h"

#include <QList>
#include <QString>

namespace Integration {

// One material description of an import payload: its name, how its textures
// were associated with it and how sure that association is (both passed
// through unchanged), and its textures in order.
struct AssetImportMaterial
{
    QString name;
    QString bindingState;
    double confidence = 0.0;
    QList<AssetImportTexture> textures;
};

} // namespace Integration
