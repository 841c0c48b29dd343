#pragma once

#include "preview/PreviewMeshResource.h"

// Gives a mesh without file tangents per-vertex tangents for normal mapping, splitting
// vertices where mirrored or diverging UV layouts meet. All or nothing: on false the
// mesh is exactly as it was.
class PreviewTangentGenerator
{
public:
    static bool generate(PreviewMeshResource &mesh);
};
