#pragma once

#include <QMatrix4x4>

// One drawn mesh placement of an offscreen thumbnail render.
struct PreviewDrawItem
{
    quint32 firstIndex = 0;  // first entry in the render's index buffer
    quint32 indexCount = 0;  // three per triangle
    qint32 vertexOffset = 0; // added to every index
    QMatrix4x4 transform;
    qint32 materialIndex = -1; // into PreviewScene::materials, or -1
};
