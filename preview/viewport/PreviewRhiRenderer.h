#pragma once

#include "preview/PreviewEnvironmentData.h"
#include "preview/PreviewPerformanceTrace.h"
#include "preview/PreviewScene.h"
#include "preview/PreviewTextureLoader.h"
#include "preview/viewport/PreviewRhiItemRenderer.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QSize>

#include <array>
#include <memory>
#include <vector>

class PreviewViewport;
class QRhiBuffer;
class QRhiGraphicsPipeline;
class QRhiRenderBuffer;
class QRhiRenderPassDescriptor;
class QRhiResourceUpdateBatch;
class QRhiSampler;
class QRhiShaderResourceBindings;

// Draws what a PreviewViewport holds, on Qt Quick's render thread: a
// physically based pass into two offscreen targets (colour, and normal /
// depth / part number), then the readability composite (background
// gradient, outlines, cavities) into the item's colour buffer. GPU resources
// follow the item's state: mesh buffers and material textures once per
// scene, the environment once per environment, offscreen targets and
// pipelines once per size. Per-draw uniforms sit at dynamic offsets in a few
// large buffers, so no binding set is made per draw. A resource the scene
// needs that cannot be made is reported to the item once per scene.
class PreviewRhiRenderer : public PreviewRhiItemRenderer
{
public:
    PreviewRhiRenderer();
    ~PreviewRhiRenderer() override;

    void initialize(QRhiCommandBuffer *commandBuffer) override;
    void synchronize(PreviewRhiItem *item) override;
    void render(QRhiCommandBuffer *commandBuffer) override;

    static constexpr int SemanticCount = 5;

private:
    using TextureSet = std::array<QRhiTexture *, SemanticCount>;

    struct DrawRecord
    {
        quint32 firstIndex = 0;
        quint32 indexCount = 0;
        qint32 baseVertex = 0;
        qint32 materialIndex = -1;
    };

    void reportFailure(const QString &message);
    bool ensureEnvironmentTexture();
    bool ensureMaterialSampler();
    bool ensureNeutralTextures();
    bool ensureUniformResources(int drawCount);
    bool ensureOffscreenResources(const QSize &size);
    bool ensureMeshBuffers();
    bool ensureMaterialResources(QRhiResourceUpdateBatch *batch);
    void prepareEnvironmentTexture();
    QRhiShaderResourceBindings *makeMaterialBindings(QRhiBuffer *uniformBuffer,
                                                     const TextureSet &textures);
    void clearMaterialResources();
    void releaseMeshResources();
    void releaseOffscreenResources();
    void releaseResources();
    bool sceneDrawable() const;

    // Copied from the item.
    QPointer<PreviewViewport> m_item;
    std::shared_ptr<const PreviewScene> m_scene;
    PreviewEnvironmentPointer m_environment;
    std::shared_ptr<PreviewPerformanceTrace> m_trace;
    float m_yaw = -45.0f;
    float m_pitch = 45.0f;
    QColor m_gradientCenter;
    QColor m_gradientEdge;

    // Environment.
    QRhiTexture *m_environmentTexture = nullptr;
    QRhiSampler *m_environmentSampler = nullptr;
    QList<QByteArray> m_pendingLevels;
    QList<QSize> m_pendingLevelSizes;
    bool m_environmentUploadPending = false;
    int m_environmentLevelCount = 1;
    int m_environmentHighestLevel = 0;

    // Materials.
    QRhiSampler *m_materialSampler = nullptr;
    TextureSet m_neutralTextures{};
    bool m_neutralUploadPending = false;
    std::unique_ptr<PreviewTextureLoader::Preparation> m_preparation;
    std::vector<TextureSet> m_textureSets;
    std::vector<QRhiTexture *> m_materialTextures; // decoded ones only
    bool m_materialTexturesPrepared = false;
    std::vector<QRhiShaderResourceBindings *> m_materialBindings;

    // Per-draw uniforms.
    std::vector<QRhiBuffer *> m_uniformBuffers;
    std::vector<QRhiShaderResourceBindings *> m_sharedBindings;
    quint32 m_uniformStride = 0;
    int m_slotsPerBuffer = 1;

    // Mesh.
    QRhiBuffer *m_vertexBuffer = nullptr;
    QRhiBuffer *m_indexBuffer = nullptr;
    QByteArray m_packedVertices;
    QByteArray m_packedIndices;
    QList<DrawRecord> m_drawRecords;
    bool m_meshUploadPending = false;

    // Offscreen targets and the composite.
    QRhiTexture *m_colorTarget = nullptr;
    QRhiTexture *m_auxTarget = nullptr;
    QRhiRenderBuffer *m_depthTarget = nullptr;
    QRhiTextureRenderTarget *m_offscreenTarget = nullptr;
    QRhiRenderPassDescriptor *m_offscreenPass = nullptr;
    QRhiGraphicsPipeline *m_pbrPipeline = nullptr;
    QRhiSampler *m_compositeSampler = nullptr;
    QRhiBuffer *m_compositeUniforms = nullptr;
    QRhiShaderResourceBindings *m_compositeBindings = nullptr;
    QRhiGraphicsPipeline *m_compositePipeline = nullptr;
    QSize m_offscreenSize;
    QRhiRenderPassDescriptor *m_itemPass = nullptr;
    bool m_readabilityDirty = false;

    bool m_failureReported = false;
    QString m_unsentFailure;
    bool m_firstFrameMarked = false;
};
