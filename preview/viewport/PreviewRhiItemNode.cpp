/*
 * Keeps a colour buffer at the item's pixel size and has the renderer fill it before the window
 * draws. sync() makes or replaces the buffer, hands it to the renderer and sets m_renderPending;
 * the window's beforeRendering signal then runs render(), which records one frame and clears the
 * flag. A window frame without a new sync therefore records nothing and shows the texture as it
 * was.
 */
#include "preview/viewport/PreviewRhiItemNode.h"

#include "preview/viewport/PreviewRhiItem.h"
#include "preview/viewport/PreviewRhiItemRenderer.h"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGSimpleTextureNode>

#include <cmath>

PreviewRhiItemNode::PreviewRhiItemNode(PreviewRhiItem *item, QQuickWindow *window)
    : m_window(window)
    , m_renderedFrames(item->m_renderedFrames)
{
    QSGRendererInterface *interface = window->rendererInterface();
    // With a scene graph that does not run on QRhi, no QRhi is fetched, and sync() then makes no
    // buffer.
    if (interface && QSGRendererInterface::isApiRhiBased(interface->graphicsApi()))
        m_rhi = static_cast<QRhi *>(
            interface->getResource(window, QSGRendererInterface::RhiResource));
    // Direct: the slot records into the frame being built on the render thread.
    connect(window, &QQuickWindow::beforeRendering, this, &PreviewRhiItemNode::render,
            Qt::DirectConnection);
}

PreviewRhiItemNode::~PreviewRhiItemNode()
{
    // The renderer's resources go before the buffer it draws into.
    m_renderer.reset();
    releaseColorBuffer();
}

void PreviewRhiItemNode::sync(PreviewRhiItem *item)
{
    if (!m_renderer)
        m_renderer.reset(item->createRenderer());
    if (!m_renderer)
        return;

    if (m_rhi) {
        const qreal ratio = m_window->effectiveDevicePixelRatio();
        // Rounded to whole device pixels, at least 1 because a texture cannot be empty: a width of
        // 100.4 at ratio 1.5 is 150.6, so 151 pixels; a width of 0 gives 1.
        const QSize pixelSize(std::max(1, int(std::lround(item->width() * ratio))),
                              std::max(1, int(std::lround(item->height() * ratio))));
        if (!ensureColorBuffer(pixelSize)) {
            // Without a buffer nothing can be drawn: the renderer meets a
            // missing render target and reports it through the item's
            // failure path (once per scene), and is set up again when a later
            // sync makes a buffer.
            m_renderer->m_rhi = m_rhi;
            // ensureColorBuffer() has already released the old buffer, so the renderer's pointers
            // to it must not stay.
            m_renderer->m_colorTexture = nullptr;
            m_renderer->m_renderTarget = nullptr;
            m_renderer->synchronize(item);
            m_renderer->initialize(currentCommandBuffer());
            m_initializePending = true;
            m_renderPending = false;
            return;
        }
    }

    m_renderer->m_rhi = m_rhi;
    m_renderer->m_colorTexture = m_texture.get();
    m_renderer->m_renderTarget = m_renderTarget.get();
    if (m_initializePending) {
        // Without a QRhi this runs once, so the renderer reports that once.
        m_initializePending = false;
        // Runs again after each new buffer, since ensureColorBuffer() sets the flag: what the
        // renderer built for the old render target may not fit the new one.
        m_renderer->initialize(currentCommandBuffer());
    }
    m_renderer->synchronize(item);
    m_renderPending = m_texture != nullptr;

    if (m_textureNode)
        m_textureNode->setRect(item->boundingRect());
}

bool PreviewRhiItemNode::ensureColorBuffer(const QSize &pixelSize)
{
    // Same size: buffer, texture node and the renderer's resources are all kept.
    if (m_texture && m_texture->pixelSize() == pixelSize)
        return true;

    // The texture node must not sample a buffer that is about to go.
    if (m_textureNode) {
        removeChildNode(m_textureNode);
        delete m_textureNode;
        m_textureNode = nullptr;
    }
    // Released before the new one is made, so after a failure m_texture is null and the next sync
    // tries again even at the same size.
    releaseColorBuffer();

    // Past the largest texture the backend takes, creation may "succeed" and
    // leave a buffer nothing can be drawn into.
    const int largest = m_rhi->resourceLimit(QRhi::TextureSizeMax);
    if (largest > 0 && (pixelSize.width() > largest || pixelSize.height() > largest)) {
        qWarning("The preview item's colour buffer could not be created: %dx%d is larger than %d.",
                 pixelSize.width(), pixelSize.height(), largest);
        return false;
    }
    std::unique_ptr<QRhiTexture> texture(m_rhi->newTexture(
        QRhiTexture::RGBA8, pixelSize, 1,
        QRhiTexture::RenderTarget | QRhiTexture::UsedAsTransferSource));
    if (!texture || !texture->create()) {
        qWarning("The preview item's colour buffer could not be created.");
        return false;
    }
    // Held in locals until everything has been created, so an early return frees the parts and
    // leaves the members null.
    std::unique_ptr<QRhiTextureRenderTarget> target(
        m_rhi->newTextureRenderTarget(QRhiTextureRenderTargetDescription(
            QRhiColorAttachment(texture.get()))));
    std::unique_ptr<QRhiRenderPassDescriptor> pass(
        target ? target->newCompatibleRenderPassDescriptor() : nullptr);
    if (!target || !pass) {
        qWarning("The preview item's render target could not be created.");
        return false;
    }
    // The descriptor has to be set before create(), and it is derived from the target's
    // attachment, so the texture comes first.
    target->setRenderPassDescriptor(pass.get());
    if (!target->create()) {
        qWarning("The preview item's render target could not be created.");
        return false;
    }
    m_texture = std::move(texture);
    m_renderTarget = std::move(target);
    m_renderPass = std::move(pass);

    m_sgTexture = std::make_unique<QSGPlainTexture>();
    // Only a wrapper: m_texture keeps ownership, otherwise the texture would be deleted twice.
    m_sgTexture->setOwnsTexture(false);
    m_sgTexture->setTexture(m_texture.get());
    m_sgTexture->setTextureSize(pixelSize);
    m_sgTexture->setHasAlphaChannel(false);

    m_textureNode = new QSGSimpleTextureNode;
    // This class deletes the node itself, so neither the parent node nor the texture node may own
    // what it points to. Its rectangle is set at the end of sync().
    m_textureNode->setFlag(QSGNode::OwnedByParent, false);
    m_textureNode->setOwnsTexture(false);
    m_textureNode->setFiltering(QSGTexture::Linear);
    m_textureNode->setTexture(m_sgTexture.get());
    appendChildNode(m_textureNode);
    m_initializePending = true;
    return true;
}

void PreviewRhiItemNode::releaseColorBuffer()
{
    if (m_textureNode) {
        removeChildNode(m_textureNode);
        delete m_textureNode;
        m_textureNode = nullptr;
    }
    // Users go before what they use: the wrapper and the render target refer to the texture, and
    // the target also to the pass descriptor.
    m_sgTexture.reset();
    m_renderTarget.reset();
    m_renderPass.reset();
    m_texture.reset();
}

QRhiCommandBuffer *PreviewRhiItemNode::currentCommandBuffer() const
{
    QSGRendererInterface *interface = m_window->rendererInterface();
    if (!m_rhi || !interface)
        return nullptr;
    // Fetched anew for each use, because the command buffer belongs to the frame being built.
    auto *swapChain = static_cast<QRhiSwapChain *>(
        interface->getResource(m_window, QSGRendererInterface::RhiSwapchainResource));
    return swapChain ? swapChain->currentFrameCommandBuffer() : nullptr;
}

void PreviewRhiItemNode::render()
{
    if (!m_renderPending || !m_renderer || !m_texture)
        return;
    QRhiCommandBuffer *commandBuffer = currentCommandBuffer();
    // The flag stays set here, so the next beforeRendering tries again.
    if (!commandBuffer)
        return;
    m_renderPending = false;
    m_renderer->render(commandBuffer);
    ++*m_renderedFrames;
}
