#pragma once

#include "preview/PreviewEnvironmentLevel.h"

#include <QList>
#include <QVector3D>

#include <memory>

// One equirectangular lighting environment: radiance texels, the diffuse
// irradiance as nine spherical-harmonic coefficients, the mean radiance and
// the prefiltered reflection chain. Built and finished by
// PreviewEnvironmentLoader, then only read through a pointer to const.
struct PreviewEnvironmentData
{
    qint32 width = 0;
    qint32 height = 0;
    // Linear radiance per texel, row-major, row 0 (the +Y end) first.
    QList<QVector3D> radiance;
    // Irradiance coefficients, already multiplied by the clamped-cosine band
    // factors, in the order of the shaders' basis.
    QList<QVector3D> irradianceSh;
    QVector3D meanRadiance;
    // Ten levels, 512x256 down to 1x1, level 0 first.
    QList<PreviewEnvironmentLevel> prefiltered;
};

using PreviewEnvironmentPointer = std::shared_ptr<const PreviewEnvironmentData>;
