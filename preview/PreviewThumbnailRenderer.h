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

    // Pays a process's largest one-time cost of a first render ahead of it, on the
    // calling thread (never the GUI thread): loads and starts the GL driver through a
    // context made and released here, so that the first render, and the GUI thread
    // making its small offscreen surface, find the driver ready. No drawing: nothing is
    // done twice. Skipped when `skip` says so (a render already waits and starts the
    // driver itself, or the caller is closing); later calls return at once.
    static void warmUp(const std::function<bool()> &skip = {});

    static constexpr int ThumbnailSize = 256;
    // Bounds of the draw work of one thumbnail: placements, and indices drawn over all
    // placements (about eleven million triangles).
    static constexpr qsizetype MaxDrawItems = 65536;
    static constexpr qint64 MaxDrawIndices = 33554432;
};
