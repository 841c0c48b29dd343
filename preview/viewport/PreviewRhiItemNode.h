#pragma once

#include "preview/PreviewRhiCompat.h"

#include <QObject>
#include <QSGNode>

#include <atomic>
#include <memory>

class PreviewRhiItem;
class PreviewRhiItemRenderer;
class QQuickWindow;
class QSGPlainTexture;
class QSGSimpleTextureNode;

// The scene-graph side of a PreviewRhiItem: owns the item's colour buffer,
// its render target and the renderer, shows the buffer through a texture node
// and records the renderer's passes from the window's beforeRendering signal.
// Lives on the render thread and deletes the renderer there.
class PreviewRhiItemNode : public QObject, public QSGNode
{
    Q_OBJECT

public:
    PreviewRhiItemNode(PreviewRhiItem *item, QQuickWindow *window);
    ~PreviewRhiItemNode() override;

    // With the GUI thread blocked: follow the item's size, then let the
    // renderer copy the item's state and arm one frame.
    void sync(PreviewRhiItem *item);

private:
    void render();
    bool ensureColorBuffer(const QSize &pixelSize);
    void releaseColorBuffer();
    QRhiCommandBuffer *currentCommandBuffer() const;

    QQuickWindow *m_window = nullptr;
    std::shared_ptr<std::atomic<quint64>> m_renderedFrames;
    QRhi *m_rhi = nullptr;
    std::unique_ptr<PreviewRhiItemRenderer> m_renderer;
    std::unique_ptr<QRhiTexture> m_texture;
    std::unique_ptr<QRhiRenderPassDescriptor> m_renderPass;
    std::unique_ptr<QRhiTextureRenderTarget> m_renderTarget;
    std::unique_ptr<QSGPlainTexture> m_sgTexture;
    QSGSimpleTextureNode *m_textureNode = nullptr; // child, deleted with this node
    bool m_initializePending = true;
    bool m_renderPending = false;
};
