#pragma once

#include <QList>
#include <QVector3D>

// One level of the prefiltered reflection chain of a lighting environment.
struct PreviewEnvironmentLevel
{
    qint32 width = 0;
    qint32 height = 0;
    // Prefiltered linear radiance, row-major, row 0 first.
    QList<QVector3D> radiance;
    // The GGX roughness this level was filtered for.
    float roughness = 0.0f;
    // Samples per texel used to filter it (1 or 128).
    qint32 sampleCount = 1;
};
