#pragma once

#include <QVector3D>

// Axis-aligned box around a mesh's vertices; invalid for a mesh without vertices.
struct PreviewBounds
{
    QVector3D min;
    QVector3D max;
    bool valid = false;
};
