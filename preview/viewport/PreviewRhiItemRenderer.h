#pragma once

class PreviewRhiItem;
class QRhi;
class QRhiCommandBuffer;
class QRhiTexture;
class QRhiTextureRenderTarget;

// The drawing half of a PreviewRhiItem, shaped like Qt 6.7's
// QQuickRhiItemRenderer (Qt 6.4 has none). Created by the item's
// createRenderer(), it lives and dies on Qt Quick's render thread with the
// item's scene-graph node: initialize() before the first frame and whenever
// the colour buffer is made anew, synchronize() while the GUI thread waits,
// render() to record passes into the item's colour buffer.
class PreviewRhiItemRenderer
{
public:
    PreviewRhiItemRenderer() = default;
    PreviewRhiItemRenderer(const PreviewRhiItemRenderer &) = delete;
    PreviewRhiItemRenderer &operator=(const PreviewRhiItemRenderer &) = delete;
    virtual ~PreviewRhiItemRenderer() = default;

    virtual void initialize(QRhiCommandBuffer *commandBuffer) = 0;
    virtual void synchronize(PreviewRhiItem *item) = 0;
    virtual void render(QRhiCommandBuffer *commandBuffer) = 0;

protected:
    // Null when the window draws without a QRhi (the software scene graph).
    QRhi *rhi() const { return m_rhi; }
    // The item's RGBA8 colour buffer at its size in device pixels, and the
    // render target that draws into it; null without a QRhi.
    QRhiTexture *colorTexture() const { return m_colorTexture; }
    QRhiTextureRenderTarget *renderTarget() const { return m_renderTarget; }

private:
    friend class PreviewRhiItemNode;
    QRhi *m_rhi = nullptr;
    QRhiTexture *m_colorTexture = nullptr;
    QRhiTextureRenderTarget *m_renderTarget = nullptr;
};
