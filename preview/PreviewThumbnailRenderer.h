#pragma once

#include "preview/PreviewScene.h"

#include <QImage>
#include <QString>

// Draws one preview scene into a 256x256 thumbnail without a window: a
// physically based pass lit by the default environment, then the readability
// composite (background gradient, silhouettes, creases, part borders,
// cavities, ridges). Every GPU object, the QRhi included, lives only inside
// one call.
class PreviewThumbnailRenderer
{
public:
    struct Output
    {
        QImage image; // 256x256 RGBA8888; null whenever the render failed
        QString error; // empty on success
    };

    // Callable from any thread while a QGuiApplication exists; the caller's
    // scene is not changed.
    static Output render(const PreviewScene &scene);

    static constexpr int ThumbnailSize = 256;
    // Bounds of the draw work of one thumbnail: placements, and indices drawn over all
    // placements (about eleven million triangles).
    static constexpr qsizetype MaxDrawItems = 65536;
    static constexpr qint64 MaxDrawIndices = 33554432;
};
