#pragma once

#include "preview/PreviewMaterial.h"
#include "preview/PreviewRhiCompat.h"
#include "preview/PreviewScene.h"
#include "preview/PreviewTextureSemantic.h"

#include <QVector4D>

// The shading programs of both preview renderers and the functions that tie a
// scene's materials to them. Stateless; called from any thread.
//
// The programs are baked at build time from Vulkan-style GLSL into QShader
// packages that carry their reflection (the OpenGL backend binds uniforms and
// samplers only through it). A stage that could not be loaded is an invalid
// QShader, which a renderer treats as a failure to create its pipelines.

QShader previewPbrVertexShader();
// Colour output only.
QShader previewPbrFragmentShader();
// Adds the auxiliary output (encoded normal, view depth, part number).
QShader previewPbrReadabilityFragmentShader();
// Full-screen triangle of the readability composite.
QShader previewReadabilityVertexShader();
QShader previewReadabilityFragmentShader();

// The shader binding of a texture slot: semantic + 2.
int previewPbrTextureBinding(PreviewTextureSemantic semantic);
// The material's slot for a semantic; base colour for any unknown value.
const PreviewTextureRef &previewPbrTextureRef(const PreviewMaterial &material,
                                              PreviewTextureSemantic semantic);
// The colour of the 1x1 texture bound where a material has no texture.
QVector4D previewPbrNeutralTextureColor(PreviewTextureSemantic semantic);
// The material drawn for material slot `index`: the scene's own, adjusted to
// what the programs can show, or the neutral grey when the scene's appearance
// is not wholly trusted.
PreviewMaterial previewPbrMaterial(const PreviewScene &scene, int index);
