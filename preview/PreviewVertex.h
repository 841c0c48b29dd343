#pragma once

#include <QVector2D>
#include <QVector3D>
#include <QVector4D>

#include <cstddef>

// The vertex-buffer format shared by the offscreen and the interactive renderer;
// its byte layout is part of both pipelines' vertex input description.
struct PreviewVertex
{
    QVector3D position;
    QVector3D normal;
    QVector2D uv;       // v already flipped to 1 - v
    QVector4D tangent;  // direction in xyz, handedness sign (+1 or -1) in w; all zero without tangents
};

static_assert(sizeof(PreviewVertex) == 48, "PreviewVertex must stay tightly packed");
static_assert(offsetof(PreviewVertex, position) == 0);
static_assert(offsetof(PreviewVertex, normal) == 12);
static_assert(offsetof(PreviewVertex, uv) == 24);
static_assert(offsetof(PreviewVertex, tangent) == 32);
