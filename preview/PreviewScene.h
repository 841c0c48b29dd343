#pragma once

#include "preview/PreviewMaterial.h"
#include "preview/PreviewMeshInstance.h"
#include "preview/PreviewMeshResource.h"
#include "preview/PreviewVertex.h"

#include <QList>
#include <QString>
#include <QVector3D>

// A self-contained, renderer-ready copy of one mesh file. Built once, then shared
// read-only (std::shared_ptr<const PreviewScene>); whoever changes it works on a copy.
struct PreviewScene
{
    QList<PreviewMeshResource> meshes;
    QList<PreviewMaterial> materials;
    QList<PreviewMeshInstance> instances;
    // Loose triangle list drawn untransformed when the scene has no instance; the
    // importer leaves it empty.
    QList<PreviewVertex> vertices;
    QVector3D center;
    float radius = 0.0f;
    QString error;
    // The failure came from the import machinery (a helper that could not start, was
    // killed or ended on its own), not from the file: another try may succeed.
    bool transientError = false;
    // Lower-case hex SHA-256 of how textures were bound, written by the material resolver.
    QString materialBinding;

    // The rule every renderer applies before drawing.
    bool isDrawable() const
    {
        return radius > 0.0f
            && ((!meshes.isEmpty() && !instances.isEmpty()) || vertices.size() >= 3);
    }
};

// Computes the scene bounds from the instances and fits the scene into the unit sphere
// at the origin; sets "Scene has no usable bounds." when there are none. Running it on
// an already normalised scene changes nothing beyond rounding.
void normalizePreviewSceneBounds(PreviewScene &scene);
