#pragma once

#include "preview/PreviewTextureRef.h"

#include <QString>
#include <QVector4D>

// Whether a material's appearance can be trusted; only the material resolver marks
// materials Trusted.
enum class PreviewMaterialBindingState : qint32 {
    Trusted = 0,
    Unresolved = 1,
};

// How the material resolver bound the textures.
enum class PreviewMaterialBindingSource : qint32 {
    None = 0,
    Explicit = 1,
    Exact = 2,
    Single = 3,
};

struct PreviewMaterial
{
    QString name;
    PreviewMaterialBindingState bindingState = PreviewMaterialBindingState::Unresolved;
    PreviewMaterialBindingSource bindingSource = PreviewMaterialBindingSource::None;
    QVector4D baseColorFactor{1.0f, 1.0f, 1.0f, 1.0f};
    float roughnessFactor = 0.5f;
    float metallicFactor = 0.0f;
    float occlusionFactor = 1.0f;
    bool roughnessFactorExplicit = false;  // roughnessFactor came from the file
    bool metallicFactorExplicit = false;   // metallicFactor came from the file
    PreviewTextureRef baseColorTexture;    // semantic 0
    PreviewTextureRef normalTexture;       // semantic 1
    PreviewTextureRef roughnessTexture;    // semantic 2
    PreviewTextureRef metallicTexture;     // semantic 3
    PreviewTextureRef occlusionTexture;    // semantic 4
    // The importer names its material for meshes the file gives none "DefaultMaterial";
    // an OBJ can name a material of its own so too, which the importer merges with it.
    bool standsIn = false;   // meshes without a material of the file's use it
    bool namedByFile = true; // the file itself names it
    // Lower-case hex SHA-256 of this material's binding, written by the material resolver.
    QString bindingSignature;
};
