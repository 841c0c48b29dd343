#pragma once

#include <QMatrix4x4>

// One placement of a mesh: the transform maps mesh coordinates into the normalised scene.
struct PreviewMeshInstance
{
    qint32 meshIndex = -1;
    QMatrix4x4 transform;
};
