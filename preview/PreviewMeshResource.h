#pragma once

#include "preview/PreviewBounds.h"
#include "preview/PreviewVertex.h"

#include <QList>

// Where a mesh's vertex tangents come from.
enum class PreviewTangentSource : qint32 {
    None = 0,       // tangents are all zero
    Imported = 1,   // taken from the file
    Generated = 2,  // written by the tangent generator
};

// One triangle mesh of a preview scene, in its own coordinates.
struct PreviewMeshResource
{
    QList<PreviewVertex> vertices;
    QList<quint32> indices;  // three per triangle, each below the vertex count
    qint32 materialIndex = -1;
    bool hasNormals = false;
    bool hasUvs = false;
    PreviewTangentSource tangentSource = PreviewTangentSource::None;
    PreviewBounds bounds;
};
