#pragma once

#include <QString>

namespace Integration {

// One texture file of a material handed to an external application. All
// fields are passed through unchanged.
struct AssetImportTexture
{
    QString role; // "Base Color", "Normal", "Roughness", "Metallic", ...
    QString path;
    QString normalConvention; // "DX", "GL" or empty where it does not apply
};

} // namespace Integration
