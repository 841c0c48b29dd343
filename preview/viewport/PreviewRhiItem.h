#pragma once

#include <QQuickItem>

#include <atomic>
#include <memory>

class PreviewRhiItemRenderer;

// A Qt Quick item that draws with QRhi into a colour buffer of its own,
// shaped like Qt 6.7's QQuickRhiItem (Qt 6.4 has none). The item owns an
// opaque RGBA8 texture at its size in device pixels, shown by a texture node;
// its renderer records passes into it on the render thread, just before the
// window's own pass. A frame is drawn only after a synchronize that follows
// update() (or a resize): an unchanged item keeps its last picture, so other
// items animating in the window cost it nothing.
//
// GUI thread: the item. Render thread: the node and the renderer.
class PreviewRhiItem : public QQuickItem
{
    Q_OBJECT

public:
    explicit PreviewRhiItem(QQuickItem *parent = nullptr);
    ~PreviewRhiItem() override;

    // Frames the renderer has recorded so far (read on the GUI thread).
    quint64 renderedFrameCount() const;

protected:
    // Called on the render thread with the GUI thread blocked; the node owns
    // the result.
    virtual PreviewRhiItemRenderer *createRenderer() = 0;

    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    friend class PreviewRhiItemNode;
    // Shared with the node, which may outlive the item on the render thread.
    std::shared_ptr<std::atomic<quint64>> m_renderedFrames =
        std::make_shared<std::atomic<quint64>>(0);
};
