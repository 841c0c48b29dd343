#pragma once

#include "preview/PreviewScene.h"

#include <QImage>
#include <QString>

#include <functional>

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

    // Pays a process's one-time costs of a first render ahead of it, on the calling
    // thread (never the GUI thread): loads the GL driver through a context made here, so
    // that the GUI thread then only makes the small offscreen surface, and draws one
    // small textured triangle, which builds the environment's upload data and compiles
    // the thumbnail programs into the driver's and Qt's caches. The draw is left out
    // when `skipDraw` says so (a real render already waits and compiles the same programs
    // itself, sooner; or the caller is closing). Later calls return at once. Renders stay
    // independent: nothing of the warm render's own QRhi outlives it.
    static void warmUp(const std::function<bool()> &skipDraw = {});

    static constexpr int ThumbnailSize = 256;
    // Bounds of the draw work of one thumbnail: placements, and indices drawn over all
    // placements (about eleven million triangles).
    static constexpr qsizetype MaxDrawItems = 65536;
    static constexpr qint64 MaxDrawIndices = 33554432;
};
