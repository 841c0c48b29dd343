#pragma once

#include <QtGlobal>

// Texture slot numbering shared by decoding, material binding and the shader bindings.
enum class PreviewTextureSemantic : qint32 {
    BaseColor = 0,
    Normal = 1,
    Roughness = 2,
    Metallic = 3,
    AmbientOcclusion = 4,
};

inline constexpr int previewTextureSemanticCount = 5;
