#include "preview/PreviewShading.h"

#include <QFile>

namespace {

// An invalid QShader stands for every failure: a resource that does not open, bytes that do not
// deserialize, or a package baked for a different stage than the one asked for.
QShader loadBakedStage(const QString &resource, QShader::Stage stage)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return QShader();
    QShader shader = QShader::fromSerialized(file.readAll());
    if (!shader.isValid() || shader.stage() != stage)
        return QShader();
    return shader;
}

// The readability variant is the same source baked with PREVIEW_READABILITY
// defined.
QShader previewPbrShaderStage(QShader::Stage stage, bool readability)
{
    // Both variants share one vertex stage, so `readability` matters for the fragment stage only.
    if (stage == QShader::VertexStage)
        return loadBakedStage(QStringLiteral(":/preview/shaders/preview_pbr.vert.qsb"), stage);
    return loadBakedStage(readability
                              ? QStringLiteral(":/preview/shaders/preview_pbr_readability.frag.qsb")
                              : QStringLiteral(":/preview/shaders/preview_pbr.frag.qsb"),
                          stage);
}

QShader previewReadabilityShaderStage(QShader::Stage stage)
{
    return loadBakedStage(stage == QShader::VertexStage
                              ? QStringLiteral(":/preview/shaders/preview_readability.vert.qsb")
                              : QStringLiteral(":/preview/shaders/preview_readability.frag.qsb"),
                          stage);
}

// Opaque mid grey, half rough and non-metallic; members not set here keep the defaults of
// PreviewMaterial.
PreviewMaterial neutralMaterial()
{
    PreviewMaterial material;
    material.baseColorFactor = QVector4D(0.5f, 0.5f, 0.5f, 1.0f);
    material.roughnessFactor = 0.5f;
    material.metallicFactor = 0.0f;
    material.occlusionFactor = 1.0f;
    return material;
}

bool isTrusted(const PreviewMaterial &material)
{
    return material.bindingState == PreviewMaterialBindingState::Trusted;
}

// A model renders wholly with its own materials or wholly neutral: one
// unresolved material in use would otherwise show as a patchwork.
bool sceneAppearanceTrusted(const PreviewScene &scene)
{
    const qsizetype materialCount = scene.materials.size();
    // With geometry present, only materials reached through an instance count: an unresolved
    // material that no instance uses does not turn the model neutral, while an out-of-range mesh
    // or material index does.
    if (!scene.meshes.isEmpty() && !scene.instances.isEmpty()) {
        for (const PreviewMeshInstance &instance : scene.instances) {
            if (instance.meshIndex < 0 || instance.meshIndex >= scene.meshes.size())
                return false;
            const int materialIndex = scene.meshes.at(instance.meshIndex).materialIndex;
            if (materialIndex < 0 || materialIndex >= materialCount)
                return false;
            if (!isTrusted(scene.materials.at(materialIndex)))
                return false;
        }
        return true;
    }
    // Without meshes or instances there is no use to follow, so every material has to be trusted.
    // An empty list passes, which is why previewPbrMaterial tests for it separately.
    for (const PreviewMaterial &material : scene.materials) {
        if (!isTrusted(material))
            return false;
    }
    return true;
}

// Resets the whole reference, so the slot counts as having no texture from here on.
void dropExtraUvSet(PreviewTextureRef &ref)
{
    // The vertex layout carries one UV set.
    if (!ref.isEmpty() && ref.uvIndex != 0)
        ref = PreviewTextureRef();
}

} // namespace

QShader previewPbrVertexShader()
{
    return previewPbrShaderStage(QShader::VertexStage, false);
}

QShader previewPbrFragmentShader()
{
    return previewPbrShaderStage(QShader::FragmentStage, false);
}

QShader previewPbrReadabilityFragmentShader()
{
    return previewPbrShaderStage(QShader::FragmentStage, true);
}

QShader previewReadabilityVertexShader()
{
    return previewReadabilityShaderStage(QShader::VertexStage);
}

QShader previewReadabilityFragmentShader()
{
    return previewReadabilityShaderStage(QShader::FragmentStage);
}

// Rests on the numeric values of the enum: reordering PreviewTextureSemantic would move textures
// away from the bindings the baked programs declare.
int previewPbrTextureBinding(PreviewTextureSemantic semantic)
{
    return int(semantic) + 2;
}

// The result refers into `material`, so it must not outlive it; do not keep the result of a call
// on a temporary.
const PreviewTextureRef &previewPbrTextureRef(const PreviewMaterial &material,
                                              PreviewTextureSemantic semantic)
{
    switch (semantic) {
    case PreviewTextureSemantic::Normal:
        return material.normalTexture;
    case PreviewTextureSemantic::Roughness:
        return material.roughnessTexture;
    case PreviewTextureSemantic::Metallic:
        return material.metallicTexture;
    case PreviewTextureSemantic::AmbientOcclusion:
        return material.occlusionTexture;
    case PreviewTextureSemantic::BaseColor:
        break;
    }
    return material.baseColorTexture;
}

QVector4D previewPbrNeutralTextureColor(PreviewTextureSemantic semantic)
{
    switch (semantic) {
    case PreviewTextureSemantic::Normal:
        // With the usual 2c - 1 decoding this is (0, 0, 1), a normal that leaves the surface's own
        // unchanged.
        return QVector4D(0.5f, 0.5f, 1.0f, 1.0f);
    case PreviewTextureSemantic::Metallic:
        return QVector4D(0.0f, 0.0f, 0.0f, 1.0f);
    case PreviewTextureSemantic::BaseColor:
    case PreviewTextureSemantic::Roughness:
    case PreviewTextureSemantic::AmbientOcclusion:
        break;
    }
    // White leaves a factor unchanged when the sample is multiplied into it.
    return QVector4D(1.0f, 1.0f, 1.0f, 1.0f);
}

PreviewMaterial previewPbrMaterial(const PreviewScene &scene, int index)
{
    // The slot's own trust is tested even after the scene has passed, because the scene check
    // skips materials that no instance uses.
    if (scene.materials.isEmpty() || !sceneAppearanceTrusted(scene) || index < 0
        || index >= scene.materials.size() || !isTrusted(scene.materials.at(index)))
        return neutralMaterial();

    PreviewMaterial material = scene.materials.at(index);
    // Has to run before the factor defaults below. A roughness texture on UV set 1 is dropped
    // here, so an unstated roughness becomes 0.5 rather than the 1.0 meant for a textured slot.
    dropExtraUvSet(material.baseColorTexture);
    dropExtraUvSet(material.normalTexture);
    dropExtraUvSet(material.roughnessTexture);
    dropExtraUvSet(material.metallicTexture);
    dropExtraUvSet(material.occlusionTexture);
    // A factor the material does not state explicitly is 1.0 beside a texture, so the texture's
    // values count in full, and a plain default without one.
    if (!material.roughnessFactorExplicit)
        material.roughnessFactor = material.roughnessTexture.isEmpty() ? 0.5f : 1.0f;
    if (!material.metallicFactorExplicit)
        material.metallicFactor = material.metallicTexture.isEmpty() ? 0.0f : 1.0f;
    return material;
}
