/*
 * Ties the item to the scene graph: updatePaintNode() makes a node when there is none and syncs it
 * on every call, which is also what asks for the next recorded frame.
 */
#include "preview/viewport/PreviewRhiItem.h"

#include "preview/viewport/PreviewRhiItemNode.h"
#include "preview/viewport/PreviewRhiItemRenderer.h"

#include <QQuickWindow>

PreviewRhiItem::PreviewRhiItem(QQuickItem *parent)
    : QQuickItem(parent)
{
    // Without this flag Qt Quick does not call updatePaintNode().
    setFlag(ItemHasContents, true);
}

PreviewRhiItem::~PreviewRhiItem() = default;

quint64 PreviewRhiItem::renderedFrameCount() const
{
    return m_renderedFrames->load();
}

QSGNode *PreviewRhiItem::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    QQuickWindow *win = window();
    if (!win) {
        // Returning null does not free the old node, so it is deleted here.
        delete oldNode;
        return nullptr;
    }
    auto *node = static_cast<PreviewRhiItemNode *>(oldNode);
    if (!node)
        node = new PreviewRhiItemNode(this, win);
    node->sync(this);
    return node;
}

void PreviewRhiItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A new size needs a new colour buffer and a frame drawn into it.
    if (newGeometry.size() != oldGeometry.size())
        update();
}
