/*
 * Draws a preview scene with QRhi in two passes: a PBR pass into offscreen colour, auxiliary and
 * depth targets, then a composite pass that samples both colour targets into the item's buffer.
 * synchronize() takes a snapshot of the viewport and drops whatever the changed parts made stale;
 * render() then rebuilds it through the ensure functions, which return early when their resources
 * exist. All uploads of a frame are gathered in one update batch, handed to the first pass.
 * Environment, samplers, neutral textures and the first uniform buffer must exist before the
 * offscreen targets, because the PBR pipeline takes its binding layout from the shared bindings.
 * GPU objects are held by raw pointer and deleted here, dependents first.
 */
#include "preview/viewport/PreviewRhiRenderer.h"

#include "preview/PreviewRhiCompat.h"
#include "preview/PreviewShading.h"
#include "preview/viewport/PreviewViewport.h"

#include <QCoreApplication>
#include <QMatrix4x4>
#include <QMetaObject>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Size of the block render() fills for each draw: three matrices (192 bytes), nine irradiance
// vectors (144) and three more vectors (48). It is also the range bound at binding 0, so the
// writes, the bindings and the shader's block have to change together.
constexpr quint32 SceneUniformBytes = 384;
// One matrix (64 bytes) and six vectors (96), written as a whole whenever m_readabilityDirty is
// set.
constexpr quint32 CompositeUniformBytes = 160;
// The full mip chain of a 512-texel-wide image: 512, 256, 128 and so on down to 1 makes ten
// levels. It has to follow EnvironmentSize, since prepareEnvironmentTexture() accepts only chains
// of exactly this length.
constexpr int EnvironmentLevels = 10;
const QSize EnvironmentSize(512, 256);

// These texts go to the item through reportFailure(). Trouble with the offscreen targets,
// pipelines and composite resources is only logged with qWarning().
const QString errorUnavailable = QStringLiteral("The preview QRhi render target is unavailable.");
const QString errorHdriTexture = QStringLiteral("The preview HDRI texture could not be created.");
const QString errorHdriSampler = QStringLiteral("The preview HDRI sampler could not be created.");
const QString errorMaterialSampler =
    QStringLiteral("The preview material sampler could not be created.");
const QString errorNeutralTexture =
    QStringLiteral("The preview neutral material texture could not be created.");
const QString errorUniformBuffer =
    QStringLiteral("The preview shared uniform buffer could not be created.");
const QString errorSharedBindings =
    QStringLiteral("The preview shared shader bindings could not be created.");
const QString errorMeshBuffers = QStringLiteral("The preview QRhi mesh buffers could not be created.");
const QString errorMeshTooLarge = QStringLiteral("The preview QRhi mesh data is too large.");
const QString errorMaterialBindings =
    QStringLiteral("The preview material shader bindings could not be created.");

// Stage visibility is part of a binding layout, so the shared and the material bindings both use
// these constants; otherwise they would not be interchangeable under the one PBR pipeline.
const auto bothStages =
    QRhiShaderResourceBinding::VertexStage | QRhiShaderResourceBinding::FragmentStage;
const auto fragmentStage = QRhiShaderResourceBinding::FragmentStage;

// Nulling the pointer is what tells the ensure functions that the resource is missing, and it
// makes a second call harmless, as deleting null does nothing.
template<typename T>
void destroy(T *&resource)
{
    delete resource;
    resource = nullptr;
}

// For lists that own their elements. The texture sets must not be passed through something like
// this, since they also hold pointers to the shared neutral textures.
template<typename T>
void destroyAll(std::vector<T *> &resources)
{
    for (T *resource : resources)
        delete resource;
    resources.clear();
}

// QMatrix4x4 keeps its sixteen floats in column-major order, which is the default order of a
// matrix in a uniform block, so the 64 bytes are copied without a transpose.
void writeMatrix(char *destination, const QMatrix4x4 &matrix)
{
    std::memcpy(destination, matrix.constData(), 64);
}

// Goes through a float array so that exactly four packed floats, 16 bytes, are written, whatever
// the layout of QVector4D.
void writeVector(char *destination, const QVector4D &v)
{
    const float values[4] = {v.x(), v.y(), v.z(), v.w()};
    std::memcpy(destination, values, 16);
}

// A single texel is enough, because sampling it gives the same colour at every texture coordinate.
QImage neutralImage(PreviewTextureSemantic semantic)
{
    const QVector4D c = previewPbrNeutralTextureColor(semantic);
    QImage image(1, 1, QImage::Format_RGBA8888);
    image.setPixelColor(0, 0, QColor::fromRgbF(c.x(), c.y(), c.z(), c.w()));
    return image;
}

// Index data pointing past its mesh's vertices would make the GPU read outside
// the vertex buffer; such a mesh is packed but never drawn.
bool indicesInRange(const QList<quint32> &indices, qsizetype vertexCount)
{
    for (quint32 index : indices) {
        // The index is widened to the signed size type before comparing. With 24 vertices, index
        // 23 passes and index 24 fails the whole mesh.
        if (qsizetype(index) >= vertexCount)
            return false;
    }
    // An empty list also ends here; its record then gets an index count of 0 and is skipped when
    // drawing.
    return true;
}

// Used by ensureMaterialResources() for a scene without materials, so that one texture set still
// exists for draws to bind.
PreviewMaterial whiteNeutralMaterial()
{
    PreviewMaterial material;
    material.baseColorFactor = QVector4D(1.0f, 1.0f, 1.0f, 1.0f);
    material.roughnessFactor = 0.5f;
    material.metallicFactor = 0.0f;
    material.occlusionFactor = 1.0f;
    material.bindingState = PreviewMaterialBindingState::Unresolved;
    return material;
}

} // namespace

// The preparation carries the side limit and byte budget for decoding textures.
// clearMaterialResources() replaces it on each scene change.
PreviewRhiRenderer::PreviewRhiRenderer()
    : m_preparation(std::make_unique<PreviewTextureLoader::Preparation>(
          PreviewTextureLoader::ViewportMaxSide, PreviewTextureLoader::ViewportBudgetBytes))
{
}

// QRhi resources have to be deleted before the QRhi that made them, so this must run while the
// window's QRhi is still alive.
PreviewRhiRenderer::~PreviewRhiRenderer()
{
    releaseResources();
}

bool PreviewRhiRenderer::sceneDrawable() const
{
    return m_scene && m_scene->isDrawable();
}

// Runs again for each new colour buffer, but what does not depend on that buffer is kept, as its
// ensure function returns at once. The steps are ordered by need and stop at the first failure;
// without shared bindings, render() can then only clear the item.
void PreviewRhiRenderer::initialize(QRhiCommandBuffer *)
{
    if (!rhi() || !renderTarget()) {
        reportFailure(errorUnavailable);
        return;
    }
    // A new colour buffer brings a new render pass descriptor, possibly at a
    // recycled address: the composite pipeline is made again.
    m_itemPass = nullptr;
    if (!ensureEnvironmentTexture())
        return;
    if (!ensureMaterialSampler())
        return;
    if (ensureNeutralTextures() && ensureUniformResources(1))
        ensureOffscreenResources(renderTarget()->pixelSize());
}

// The cast is unchecked, so this renderer may only be created by a PreviewViewport. Only state is
// taken over and stale resources dropped here; new GPU objects and uploads wait for render().
void PreviewRhiRenderer::synchronize(PreviewRhiItem *rhiItem)
{
    auto *item = static_cast<PreviewViewport *>(rhiItem);
    m_item = item;
    // m_item has to be set before this point. Otherwise reportFailure() would try to park the
    // message again instead of sending it, and the clear() below would lose it.
    if (!m_unsentFailure.isEmpty()) {
        reportFailure(m_unsentFailure);
        m_unsentFailure.clear();
    }
    const PreviewViewport::Snapshot snapshot = item->snapshot();
    // A new trace restarts the first-frame mark, so the next frame that draws the scene is
    // recorded in it.
    if (snapshot.trace != m_trace) {
        m_trace = snapshot.trace;
        m_firstFrameMarked = false;
        if (m_trace)
            m_trace->mark("render-thread sync");
    }
    // Everything built from the old scene goes: bindings, textures, draw records and mesh buffers.
    // Clearing m_failureReported lets the new scene report a failure of its own.
    if (snapshot.scene != m_scene) {
        m_scene = snapshot.scene;
        clearMaterialResources();
        releaseMeshResources();
        m_meshUploadPending = true;
        m_failureReported = false;
        m_firstFrameMarked = false;
    }
    // The levels are converted to bytes here, while the upload itself waits for the next batch in
    // render(). The environment texture object is reused, so bindings that refer to it stay valid.
    if (snapshot.environment != m_environment) {
        m_environment = snapshot.environment;
        prepareEnvironmentTexture();
    }
    m_yaw = snapshot.yaw;
    m_pitch = snapshot.pitch;
    // The gradient colours live in the composite uniforms, so a change costs one small buffer
    // update and no pipeline work.
    if (snapshot.gradientCenter != m_gradientCenter || snapshot.gradientEdge != m_gradientEdge) {
        m_gradientCenter = snapshot.gradientCenter;
        m_gradientEdge = snapshot.gradientEdge;
        m_readabilityDirty = true;
    }
}

// Works in a fixed order: make targets and mesh buffers, list the draws, fill the update batch,
// record the PBR pass, record the composite pass. A failure on the scene's side only clears
// drawScene, so the background is still drawn.
void PreviewRhiRenderer::render(QRhiCommandBuffer *cb)
{
    QRhi *r = rhi();
    if (!r || !renderTarget() || !cb)
        return;
    const QSize pixelSize = renderTarget()->pixelSize();
    // At least 1, because both sizes are used as divisors below, for the aspect ratio and for the
    // texel size in the composite uniforms.
    const int w = std::max(1, pixelSize.width());
    const int h = std::max(1, pixelSize.height());
    // Without its offscreen targets nothing can be drawn, not even the
    // background; the item's buffer is cleared so it never shows stale or
    // undefined pixels.
    if (!ensureOffscreenResources(pixelSize)) {
        cb->beginPass(renderTarget(), QColor(25, 28, 33), {1.0f, 0}, nullptr);
        cb->endPass();
        return;
    }

    // ensureMeshBuffers() comes last so that nothing is packed or allocated until there is a
    // drawable scene and an environment to light it.
    bool drawScene = m_pbrPipeline && !m_uniformBuffers.empty() && sceneDrawable()
                     && m_environment && ensureMeshBuffers();

    // One draw per part, in scene order; loose triangles draw as one entry.
    struct Entry
    {
        // Index into m_drawRecords. For a part it equals the mesh index, since ensureMeshBuffers()
        // appends one record per mesh in order.
        int record = -1;
        QMatrix4x4 model;
    };
    QList<Entry> entries;
    QMatrix4x4 rotation;
    // QMatrix4x4::rotate() multiplies on the right, so the yaw added last acts on the vertices
    // first. The scene turns about its own vertical axis and is then tilted about the view's
    // horizontal one; swapping the calls would make the turning axis lean.
    rotation.rotate(m_pitch, 1.0f, 0.0f, 0.0f);
    rotation.rotate(m_yaw, 0.0f, 1.0f, 0.0f);
    if (drawScene) {
        if (!m_scene->instances.isEmpty()) {
            for (const PreviewMeshInstance &part : m_scene->instances) {
                // A part that names no existing mesh is left out rather than failing the frame.
                // Several parts may name the same mesh, each with its own transform and uniform
                // slot.
                if (part.meshIndex < 0 || part.meshIndex >= m_drawRecords.size()
                    || part.meshIndex >= m_scene->meshes.size())
                    continue;
                entries.append({part.meshIndex, rotation * part.transform});
            }
        } else if (m_drawRecords.size() > m_scene->meshes.size()) {
            // The loose triangles, if packed, come after the records of all meshes. With 2 meshes
            // and 3 records, the entry uses record 2.
            entries.append({int(m_drawRecords.size() - 1), rotation});
        }
    }

    // A batch has to be submitted or released to return to QRhi's pool. From here on there is no
    // early return, and the PBR pass takes the batch even when the scene is not drawn, so texture
    // uploads already queued in it are not lost.
    QRhiResourceUpdateBatch *batch = r->nextResourceUpdateBatch();
    // Uniform buffers come first, because material bindings are made for each pair of uniform
    // buffer and texture set and their number depends on both.
    if (drawScene && (!ensureUniformResources(int(entries.size())) || !ensureMaterialResources(batch)))
        drawScene = false;

    bool dropPackedBytes = false;
    if (drawScene && m_meshUploadPending) {
        // The flag is cleared once both uploads are queued, so the buffers are filled a single
        // time per scene and not on every frame.
        batch->uploadStaticBuffer(m_vertexBuffer, m_packedVertices.constData());
        batch->uploadStaticBuffer(m_indexBuffer, m_packedIndices.constData());
        m_meshUploadPending = false;
        dropPackedBytes = true;
    }

    // Read only after ensureMaterialResources(), which fills the sets; it is at least 1 whenever
    // the scene is drawn.
    const qsizetype setCount = qsizetype(m_textureSets.size());
    if (drawScene) {
        QMatrix4x4 view;
        // The camera stays at 3.2 units in front of the origin. Yaw and pitch turn the parts
        // instead, through the model matrix.
        view.lookAt(QVector3D(0.0f, 0.0f, 3.2f), QVector3D(0.0f, 0.0f, 0.0f),
                    QVector3D(0.0f, 1.0f, 0.0f));
        QMatrix4x4 projection;
        projection.perspective(38.0f, pixelSize.height() < 1 ? 1.0f : float(w) / float(h), 0.1f,
                               20.0f);
        // QMatrix4x4 builds projections for OpenGL's clip space. The correction matrix adapts the
        // Y direction and depth range to the backend in use and has to be leftmost, to act last.
        const QMatrix4x4 viewProjection = r->clipSpaceCorrMatrix() * projection * view;
        const QList<QVector3D> &sh = m_environment->irradianceSh;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const Entry &entry = entries.at(i);
            const DrawRecord &record = m_drawRecords.at(entry.record);
            const PreviewMaterial material = previewPbrMaterial(*m_scene, record.materialIndex);
            // Zeroed first, so the parts of the block that no value below fills are defined.
            char block[SceneUniformBytes] = {};
            writeMatrix(block + 0, viewProjection * entry.model);
            writeMatrix(block + 64, entry.model);
            // The inverse transpose keeps normals perpendicular to their surface under uneven
            // scaling. For a matrix that cannot be inverted, such as one with a zero scale,
            // inverted() returns the identity.
            writeMatrix(block + 128, entry.model.inverted().transposed());
            // Nine coefficients in 16-byte steps: k = 0 lands at byte 192 and k = 8 at 320, ending
            // at 336 where the base colour starts. Coefficients absent from the list are written
            // as zero.
            for (int k = 0; k < 9; ++k)
                writeVector(block + 192 + 16 * k,
                            k < sh.size() ? QVector4D(sh.at(k), 0.0f) : QVector4D());
            writeVector(block + 336, material.baseColorFactor);
            writeVector(block + 352, QVector4D(material.roughnessFactor, material.metallicFactor,
                                               material.occlusionFactor,
                                               float(m_environmentHighestLevel)));
            // Draws are numbered from 1, so no draw carries 0, the value to which the offscreen
            // colour targets are cleared.
            writeVector(block + 368, QVector4D(float(i + 1), 0.0f, 0.0f, 0.0f));
            // Each draw has its own slot, since all writes happen before the pass and a shared
            // slot would keep only the last one. With 128 slots of 512 bytes, entry 130 goes to
            // buffer 1 at offset 2 * 512 = 1024. The draw loop below repeats this arithmetic and
            // must stay in step.
            const size_t buffer = size_t(i / m_slotsPerBuffer);
            batch->updateDynamicBuffer(m_uniformBuffers.at(buffer),
                                       quint32(i % m_slotsPerBuffer) * m_uniformStride,
                                       SceneUniformBytes, block);
        }
    }

    // Held back until the texture exists. The levels stay pending across frames that return before
    // this point.
    if (m_environmentUploadPending && m_environmentTexture) {
        QVarLengthArray<QRhiTextureUploadEntry, EnvironmentLevels> uploads;
        for (qsizetype level = 0; level < m_pendingLevels.size(); ++level) {
            QRhiTextureSubresourceUploadDescription description(m_pendingLevels.at(level));
            // A row is width times 16 bytes, four 32-bit floats per texel: 8192 bytes at level 0
            // and 16 at the last level.
            description.setDataStride(quint32(m_pendingLevelSizes.at(level).width() * 16));
            uploads.append(QRhiTextureUploadEntry(0, int(level), description));
        }
        QRhiTextureUploadDescription upload;
        upload.setEntries(uploads.cbegin(), uploads.cend());
        batch->uploadTexture(m_environmentTexture, upload);
        m_environmentUploadPending = false;
    }

    // ensureOffscreenResources() also sets this flag, because a resize changes the texel size and
    // a newly made uniform buffer has no contents yet.
    if (m_readabilityDirty) {
        char block[CompositeUniformBytes] = {};
        writeMatrix(block + 0, r->clipSpaceCorrMatrix());
        // Size of one texel in texture coordinates; at 800 by 600 this is 0.00125 and about
        // 0.00167.
        writeVector(block + 64, QVector4D(1.0f / float(w), 1.0f / float(h), 0.0f, 0.0f));
        writeVector(block + 80, QVector4D(0.015f, 0.04f, 0.06f, 0.24f));
        writeVector(block + 96, QVector4D(0.12f, 0.015f, 0.85f, 0.07f));
        writeVector(block + 112, QVector4D(0.006f, 0.04f, 0.03f, 0.0f));
        writeVector(block + 128, QVector4D(m_gradientCenter.redF(), m_gradientCenter.greenF(),
                                           m_gradientCenter.blueF(), 1.0f));
        writeVector(block + 144, QVector4D(m_gradientEdge.redF(), m_gradientEdge.greenF(),
                                           m_gradientEdge.blueF(), 1.0f));
        batch->updateDynamicBuffer(m_compositeUniforms, 0, CompositeUniformBytes, block);
        m_readabilityDirty = false;
    }

    // The PBR pass; with nothing to draw it only clears, and the composite
    // then shows the background alone.
    const QRhiViewport viewport(0.0f, 0.0f, float(w), float(h));
    cb->beginPass(m_offscreenTarget, QColor::fromRgbF(0.0f, 0.0f, 0.0f, 0.0f), {1.0f, 0}, batch);
    if (dropPackedBytes) {
        // The CPU copies are dropped only after the batch has been handed to the pass. The draw
        // records remain, so later frames draw from the GPU buffers without packing again.
        m_packedVertices = QByteArray();
        m_packedIndices = QByteArray();
    }
    if (drawScene) {
        if (m_trace)
            m_trace->mark("gpu upload submitted");
        const bool baseVertex = r->isFeatureSupported(QRhi::BaseVertex);
        cb->setGraphicsPipeline(m_pbrPipeline);
        cb->setViewport(viewport);
        // Must walk the same list in the same order as the uniform loop, because the position i
        // selects the slot.
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const DrawRecord &record = m_drawRecords.at(entries.at(i).record);
            // Such a draw still has its uniform slot, so skipping it does not shift the slots of
            // the entries that follow.
            if (record.indexCount == 0)
                continue;
            const qsizetype buffer = i / m_slotsPerBuffer;
            // Brings the index into the range of the texture sets: -1, used for loose triangles,
            // becomes 0, and with 3 sets an index of 7 becomes 2.
            const qsizetype material =
                record.materialIndex < 0 ? 0 : std::min<qsizetype>(record.materialIndex, setCount - 1);
            const QRhiCommandBuffer::DynamicOffset offset(
                0, quint32(i % m_slotsPerBuffer) * m_uniformStride);
            // The bindings are stored buffer by buffer, with all texture sets for each. With 3
            // sets, material 2 in buffer 1 is at 2 + 1 * 3 = 5.
            cb->setShaderResources(m_materialBindings.at(size_t(material + buffer * setCount)), 1,
                                   &offset);
            // Without base-vertex support the mesh's vertices are reached
            // through the binding offset instead.
            const QRhiCommandBuffer::VertexInput input(
                m_vertexBuffer,
                baseVertex ? 0 : quint32(record.baseVertex) * quint32(sizeof(PreviewVertex)));
            cb->setVertexInput(0, 1, &input, m_indexBuffer, 0, QRhiCommandBuffer::IndexUInt32);
            cb->drawIndexed(record.indexCount, 1, record.firstIndex,
                            baseVertex ? record.baseVertex : 0, 0);
        }
    }
    cb->endPass();

    // Has to follow the end of the PBR pass, whose colour targets are sampled here. It needs no
    // batch, as the composite uniforms were updated with the first one.
    cb->beginPass(renderTarget(), QColor(25, 28, 33), {1.0f, 0}, nullptr);
    cb->setGraphicsPipeline(m_compositePipeline);
    cb->setViewport(viewport);
    cb->setShaderResources(m_compositeBindings);
    // The composite pipeline has no vertex input, so the vertex shader has to place the three
    // vertices of this one triangle by itself.
    cb->draw(3, 1, 0, 0);
    cb->endPass();

    // Recorded once per scene or trace, and only for a frame that drew the scene; a frame with the
    // background alone does not count.
    if (drawScene && m_trace && !m_firstFrameMarked) {
        m_trace->mark("first successful frame");
        m_trace->finish();
        m_firstFrameMarked = true;
    }
}

// Texture and sampler are made and dropped as a pair, so after a failure both are null and
// ensureUniformResources() refuses to build bindings with them.
bool PreviewRhiRenderer::ensureEnvironmentTexture()
{
    if (m_environmentTexture && m_environmentSampler)
        return true;
    destroy(m_environmentTexture);
    destroy(m_environmentSampler);
    m_environmentTexture =
        rhi()->newTexture(QRhiTexture::RGBA32F, EnvironmentSize, 1, QRhiTexture::MipMapped);
    if (!m_environmentTexture || !m_environmentTexture->create()) {
        destroy(m_environmentTexture);
        reportFailure(errorHdriTexture);
        return false;
    }
    m_environmentLevelCount = EnvironmentLevels;
    m_environmentHighestLevel = EnvironmentLevels - 1;
    // Linear filtering between mip levels blends neighbouring levels for fractional lods. The
    // horizontal coordinate wraps, joining the left and right edges, while the vertical one clamps
    // so that the top and bottom rows do not bleed into each other.
    m_environmentSampler =
        rhi()->newSampler(QRhiSampler::Linear, QRhiSampler::Linear, QRhiSampler::Linear,
                          QRhiSampler::Repeat, QRhiSampler::ClampToEdge, QRhiSampler::Repeat);
    if (!m_environmentSampler || !m_environmentSampler->create()) {
        destroy(m_environmentSampler);
        destroy(m_environmentTexture);
        reportFailure(errorHdriSampler);
        return false;
    }
    return true;
}

bool PreviewRhiRenderer::ensureMaterialSampler()
{
    if (m_materialSampler)
        return true;
    // No mipmapping, as the material and neutral textures are created with a single level.
    // Coordinates outside 0 to 1 repeat the picture.
    m_materialSampler =
        rhi()->newSampler(QRhiSampler::Linear, QRhiSampler::Linear, QRhiSampler::None,
                          QRhiSampler::Repeat, QRhiSampler::Repeat, QRhiSampler::Repeat);
    if (!m_materialSampler || !m_materialSampler->create()) {
        destroy(m_materialSampler);
        reportFailure(errorMaterialSampler);
        return false;
    }
    return true;
}

// Makes one texture per semantic and keeps those that exist, so a call after a failure resumes at
// the first gap. Only the objects are made here; their texels are queued by
// ensureMaterialResources(), which has a batch.
bool PreviewRhiRenderer::ensureNeutralTextures()
{
    for (int k = 0; k < SemanticCount; ++k) {
        if (m_neutralTextures[size_t(k)])
            continue;
        QRhiTexture *texture = rhi()->newTexture(QRhiTexture::RGBA8, QSize(1, 1), 1);
        if (!texture || !texture->create()) {
            delete texture;
            reportFailure(errorNeutralTexture);
            return false;
        }
        m_neutralTextures[size_t(k)] = texture;
        m_neutralUploadPending = true;
    }
    return true;
}

// Grows the list of uniform buffers until it has a slot for each draw and never shrinks it. Each
// buffer comes with bindings to the neutral textures; the first of these give the PBR pipeline its
// layout.
bool PreviewRhiRenderer::ensureUniformResources(int drawCount)
{
    if (!m_environmentTexture || !m_environmentSampler || !m_materialSampler
        || !m_neutralTextures[0])
        return false;
    const int bufferBytes = std::max(1, rhi()->resourceLimit(QRhi::MaxUniformBufferRange));
    // Dynamic offsets must be multiples of the backend's uniform alignment. With an alignment of
    // 256, the 384-byte block takes a stride of 512, and a 65536-byte buffer holds 128 slots.
    const quint32 stride = quint32(rhi()->ubufAligned(SceneUniformBytes));
    const int slotCount = std::max(1, int(quint32(bufferBytes) / stride));
    // Rounds up, and counts at least one draw so that a buffer exists before any scene does. With
    // 128 slots, 128 draws need 1 buffer and 129 need (129 + 127) / 128 = 2.
    const size_t needed = size_t((std::max(drawCount, 1) + slotCount - 1) / slotCount);
    bool added = false;
    while (m_uniformBuffers.size() < needed) {
        QRhiBuffer *buffer = rhi()->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer,
                                              quint32(bufferBytes));
        // Bindings are only asked for once the buffer has been created, so a null here covers the
        // failure of either step.
        QRhiShaderResourceBindings *bindings =
            buffer && buffer->create() ? rhi()->newShaderResourceBindings() : nullptr;
        if (!bindings) {
            delete buffer;
            reportFailure(errorUniformBuffer);
            return false;
        }
        // makeMaterialBindings() builds the same list with other textures. Binding numbers, types
        // and stages must agree in both, or the material bindings could not be used with the
        // pipeline made from this layout.
        QList<QRhiShaderResourceBinding> list;
        list.append(QRhiShaderResourceBinding::uniformBufferWithDynamicOffset(0, bothStages, buffer,
                                                                            SceneUniformBytes));
        list.append(QRhiShaderResourceBinding::sampledTexture(1, fragmentStage, m_environmentTexture,
                                                              m_environmentSampler));
        for (int k = 0; k < SemanticCount; ++k)
            list.append(QRhiShaderResourceBinding::sampledTexture(
                previewPbrTextureBinding(PreviewTextureSemantic(k)), fragmentStage,
                m_neutralTextures[size_t(k)], m_materialSampler));
        bindings->setBindings(list.cbegin(), list.cend());
        if (!bindings->create()) {
            delete bindings;
            delete buffer;
            reportFailure(errorSharedBindings);
            return false;
        }
        // Both lists grow together and only after everything succeeded, so the bindings at an
        // index belong to the buffer at that index.
        m_uniformBuffers.push_back(buffer);
        m_sharedBindings.push_back(bindings);
        added = true;
    }
    if (added) {
        m_uniformStride = stride;
        m_slotsPerBuffer = slotCount;
        if (m_trace)
            m_trace->mark("uniform resources");
    }
    return true;
}

// Rebuilds the whole set of targets, pipelines and composite resources when the size or the item's
// render pass changes. m_offscreenSize and m_itemPass are recorded at the very end, so an attempt
// that stops halfway is not taken for complete; the next call releases its remains and tries
// again.
bool PreviewRhiRenderer::ensureOffscreenResources(const QSize &size)
{
    const QSize target(std::max(1, size.width()), std::max(1, size.height()));
    QRhiRenderPassDescriptor *itemPass = renderTarget()->renderPassDescriptor();
    if (m_offscreenTarget && m_offscreenSize == target && m_compositePipeline
        && m_itemPass == itemPass)
        return true;
    // The PBR pipeline below takes its layout from the first shared bindings, so without them
    // nothing can be built.
    if (m_sharedBindings.empty())
        return false;
    releaseOffscreenResources();
    QRhi *r = rhi();

    // Both colour targets and the depth buffer share one size and sample count, as attachments of
    // one render target must.
    m_colorTarget = r->newTexture(QRhiTexture::RGBA8, target, 1, QRhiTexture::RenderTarget);
    m_auxTarget = r->newTexture(QRhiTexture::RGBA16F, target, 1, QRhiTexture::RenderTarget);
    m_depthTarget = r->newRenderBuffer(QRhiRenderBuffer::DepthStencil, target, 1);
    if (!m_colorTarget || !m_auxTarget || !m_depthTarget || !m_colorTarget->create()
        || !m_auxTarget->create() || !m_depthTarget->create()) {
        qWarning("The preview offscreen QRhi textures could not be created.");
        return false;
    }
    QRhiTextureRenderTargetDescription description;
    description.setColorAttachments(
        {QRhiColorAttachment(m_colorTarget), QRhiColorAttachment(m_auxTarget)});
    description.setDepthStencilBuffer(m_depthTarget);
    m_offscreenTarget = r->newTextureRenderTarget(description);
    if (!m_offscreenTarget) {
        qWarning("The preview offscreen QRhi render target could not be created.");
        return false;
    }
    // The descriptor is derived from the attachments and has to be set before create(). The PBR
    // pipeline is built against the same one.
    m_offscreenPass = m_offscreenTarget->newCompatibleRenderPassDescriptor();
    if (!m_offscreenPass) {
        qWarning("The preview offscreen QRhi render pass could not be created.");
        return false;
    }
    m_offscreenTarget->setRenderPassDescriptor(m_offscreenPass);
    if (!m_offscreenTarget->create()) {
        qWarning("The preview offscreen QRhi render pass could not be created.");
        return false;
    }

    const QShader pbrVertex = previewPbrVertexShader();
    const QShader pbrFragment = previewPbrReadabilityFragmentShader();
    if (!pbrVertex.isValid() || !pbrFragment.isValid()) {
        qWarning("The preview QShader stages could not be created.");
        return false;
    }
    m_pbrPipeline = r->newGraphicsPipeline();
    m_pbrPipeline->setShaderStages(
        {{QRhiShaderStage::Vertex, pbrVertex}, {QRhiShaderStage::Fragment, pbrFragment}});
    QRhiVertexInputLayout layout;
    layout.setBindings({{quint32(sizeof(PreviewVertex))}});
    // The attributes are read at bytes 0, 12, 24 and 32, the last taking 16 bytes up to 48. The
    // offsets are written by hand and must follow the member layout of PreviewVertex, whose size
    // gives the stride.
    layout.setAttributes({{0, 0, QRhiVertexInputAttribute::Float3, 0},
                          {0, 1, QRhiVertexInputAttribute::Float3, 12},
                          {0, 2, QRhiVertexInputAttribute::Float2, 24},
                          {0, 3, QRhiVertexInputAttribute::Float4, 32}});
    m_pbrPipeline->setVertexInputLayout(layout);
    m_pbrPipeline->setShaderResourceBindings(m_sharedBindings.front());
    m_pbrPipeline->setTopology(QRhiGraphicsPipeline::Triangles);
    // Triangles are drawn from both sides, so meshes may use either winding order.
    m_pbrPipeline->setCullMode(QRhiGraphicsPipeline::None);
    m_pbrPipeline->setDepthTest(true);
    m_pbrPipeline->setDepthWrite(true);
    // One entry for each colour attachment. A default TargetBlend has blending off, so the
    // shader's outputs are stored unchanged in both targets.
    m_pbrPipeline->setTargetBlends(
        {QRhiGraphicsPipeline::TargetBlend(), QRhiGraphicsPipeline::TargetBlend()});
    m_pbrPipeline->setRenderPassDescriptor(m_offscreenPass);
    if (!m_pbrPipeline->create()) {
        qWarning("The preview offscreen QRhi graphics pipeline could not be created.");
        destroy(m_pbrPipeline);
        return false;
    }

    // Clamped, so that samples taken next to the border do not pick up pixels from the opposite
    // edge.
    m_compositeSampler =
        r->newSampler(QRhiSampler::Linear, QRhiSampler::Linear, QRhiSampler::None,
                      QRhiSampler::ClampToEdge, QRhiSampler::ClampToEdge, QRhiSampler::Repeat);
    m_compositeUniforms = r->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer,
                                       quint32(r->ubufAligned(CompositeUniformBytes)));
    if (!m_compositeSampler || !m_compositeUniforms || !m_compositeSampler->create()
        || !m_compositeUniforms->create()) {
        qWarning("The preview composite resources could not be created.");
        return false;
    }
    m_compositeBindings = r->newShaderResourceBindings();
    // These bindings point at the current colour targets, which is why a resize has to make them
    // anew.
    m_compositeBindings->setBindings(
        {QRhiShaderResourceBinding::uniformBuffer(0, bothStages, m_compositeUniforms),
         QRhiShaderResourceBinding::sampledTexture(1, fragmentStage, m_colorTarget,
                                                   m_compositeSampler),
         QRhiShaderResourceBinding::sampledTexture(2, fragmentStage, m_auxTarget,
                                                   m_compositeSampler)});
    if (!m_compositeBindings->create()) {
        qWarning("The preview composite shader bindings could not be created.");
        return false;
    }
    const QShader compositeVertex = previewReadabilityVertexShader();
    const QShader compositeFragment = previewReadabilityFragmentShader();
    if (!compositeVertex.isValid() || !compositeFragment.isValid()) {
        qWarning("The preview readability shader stages could not be created.");
        return false;
    }
    m_compositePipeline = r->newGraphicsPipeline();
    m_compositePipeline->setShaderStages(
        {{QRhiShaderStage::Vertex, compositeVertex}, {QRhiShaderStage::Fragment, compositeFragment}});
    m_compositePipeline->setShaderResourceBindings(m_compositeBindings);
    m_compositePipeline->setTopology(QRhiGraphicsPipeline::Triangles);
    m_compositePipeline->setCullMode(QRhiGraphicsPipeline::None);
    // The pass lays a picture over the whole buffer, so depth plays no part in it.
    m_compositePipeline->setDepthTest(false);
    m_compositePipeline->setDepthWrite(false);
    // Built against the item's own render pass, not the offscreen one, because this pipeline draws
    // into the item's buffer.
    m_compositePipeline->setRenderPassDescriptor(itemPass);
    if (!m_compositePipeline->create()) {
        qWarning("The preview composite QRhi graphics pipeline could not be created.");
        destroy(m_compositePipeline);
        return false;
    }
    m_offscreenSize = target;
    m_itemPass = itemPass;
    // The uniform buffer is new and the texel size may have changed, so the block has to be
    // written before the composite pass reads it.
    m_readabilityDirty = true;
    return true;
}

// Packs all meshes into one vertex and one index buffer, once per scene. The uploads are left to
// render(), which has the batch.
bool PreviewRhiRenderer::ensureMeshBuffers()
{
    if (!sceneDrawable())
        return false;
    // Existing records mean that packing was already tried. If it failed, the buffers are null and
    // this returns false, so a failing scene is not packed again on each frame;
    // releaseMeshResources() clears the records for the next one.
    if (!m_drawRecords.isEmpty())
        return m_vertexBuffer && m_indexBuffer;
    if (m_trace)
        m_trace->mark("gpu pack");
    m_packedVertices.clear();
    m_packedIndices.clear();
    constexpr qsizetype vertexBytes = qsizetype(sizeof(PreviewVertex));
    auto append = [this](const QList<PreviewVertex> &vertices, const QList<quint32> &indices,
                         int materialIndex) {
        DrawRecord record;
        // Where this mesh starts in the shared buffers, counted in elements. After a mesh with 24
        // vertices and 36 indices, the next one gets firstIndex 36 and baseVertex 24, and its
        // indices stay relative to its own vertices.
        record.firstIndex = quint32(m_packedIndices.size() / 4);
        record.baseVertex = qint32(m_packedVertices.size() / vertexBytes);
        record.materialIndex = materialIndex;
        if (indicesInRange(indices, vertices.size()))
            record.indexCount = quint32(indices.size());
        m_packedVertices.append(reinterpret_cast<const char *>(vertices.constData()),
                                vertices.size() * vertexBytes);
        m_packedIndices.append(reinterpret_cast<const char *>(indices.constData()),
                               indices.size() * qsizetype(sizeof(quint32)));
        // Appended even when the index count stayed 0; skipping it would shift the later records
        // away from their mesh indices.
        m_drawRecords.append(record);
    };
    for (const PreviewMeshResource &mesh : m_scene->meshes)
        append(mesh.vertices, mesh.indices, mesh.materialIndex);
    // Loose vertices count only when the scene has no parts. They get the indices 0, 1, 2 and so
    // on, which lets them use the same indexed draw as the meshes, and a material index of -1.
    if (m_scene->instances.isEmpty() && m_scene->vertices.size() >= 3) {
        QList<quint32> sequence(m_scene->vertices.size());
        for (qsizetype i = 0; i < sequence.size(); ++i)
            sequence[i] = quint32(i);
        append(m_scene->vertices, sequence, -1);
    }

    // QRhi takes buffer sizes as 32-bit unsigned values, so the byte counts are checked before
    // they are narrowed below.
    constexpr qint64 limit = std::numeric_limits<quint32>::max();
    if (m_packedVertices.isEmpty() || m_packedIndices.isEmpty()
        || qint64(m_packedVertices.size()) > limit || qint64(m_packedIndices.size()) > limit) {
        reportFailure(errorMeshTooLarge);
        return false;
    }
    m_vertexBuffer = rhi()->newBuffer(QRhiBuffer::Immutable, QRhiBuffer::VertexBuffer,
                                      quint32(m_packedVertices.size()));
    m_indexBuffer = rhi()->newBuffer(QRhiBuffer::Immutable, QRhiBuffer::IndexBuffer,
                                     quint32(m_packedIndices.size()));
    if (!m_vertexBuffer || !m_indexBuffer || !m_vertexBuffer->create()
        || !m_indexBuffer->create()) {
        destroy(m_vertexBuffer);
        destroy(m_indexBuffer);
        reportFailure(errorMeshBuffers);
        return false;
    }
    m_meshUploadPending = true;
    if (m_trace)
        m_trace->mark("gpu resources");
    return true;
}

// Decodes and creates a scene's textures once, then makes bindings for each pair of uniform buffer
// and texture set. Later calls only do work when the number of uniform buffers has grown.
bool PreviewRhiRenderer::ensureMaterialResources(QRhiResourceUpdateBatch *batch)
{
    if (!ensureMaterialSampler() || !ensureNeutralTextures())
        return false;
    const qsizetype materialCount = m_scene->materials.size();
    const qsizetype setCount = std::max<qsizetype>(materialCount, 1);

    if (!m_materialTexturesPrepared) {
        m_textureSets.clear();
        for (qsizetype m = 0; m < setCount; ++m) {
            const PreviewMaterial material =
                materialCount > 0 ? previewPbrMaterial(*m_scene, int(m)) : whiteNeutralMaterial();
            // Starts from the neutral textures, so each semantic without a usable picture already
            // has something to bind.
            TextureSet set = m_neutralTextures;
            for (int k = 0; k < SemanticCount; ++k) {
                const auto semantic = PreviewTextureSemantic(k);
                // All decodes of a scene share one preparation, so they draw on a common budget.
                const PreviewTextureLoader::DecodedTexture decoded = PreviewTextureLoader::decode(
                    previewPbrTextureRef(material, semantic), semantic, *m_preparation);
                if (decoded.image.isNull())
                    continue;
                // The sRGB flag makes the sampler return linear values; pictures without it are
                // read as stored.
                QRhiTexture *texture = rhi()->newTexture(
                    QRhiTexture::RGBA8, decoded.image.size(), 1,
                    decoded.srgb ? QRhiTexture::sRGB : QRhiTexture::Flags());
                if (!texture || !texture->create()) {
                    delete texture; // the neutral texture stays
                    continue;
                }
                set[size_t(k)] = texture;
                // Only textures made here enter the owning list. The neutral ones in the sets
                // belong to m_neutralTextures and outlive the scene.
                m_materialTextures.push_back(texture);
                // The conversion gives the byte order that an RGBA8 texture expects, whatever
                // format the decoder returned.
                batch->uploadTexture(texture,
                                     decoded.image.convertToFormat(QImage::Format_RGBA8888));
            }
            m_textureSets.push_back(set);
        }
        // Set even if some pictures could not be used, so they are not decoded again on each
        // frame.
        m_materialTexturesPrepared = true;
    } else if (m_materialBindings.size() == m_textureSets.size() * m_uniformBuffers.size()) {
        // The bindings are complete. With 3 sets and 1 buffer there are 3; once a second buffer is
        // added, 6 are needed and the code below rebuilds them all.
        return true;
    }

    destroyAll(m_materialBindings);
    // Buffers outside, sets inside: the index computed in render() relies on this order. If one
    // fails, the list stays short, so the next frame does not take it for complete.
    for (QRhiBuffer *buffer : m_uniformBuffers) {
        for (const TextureSet &set : m_textureSets) {
            QRhiShaderResourceBindings *bindings = makeMaterialBindings(buffer, set);
            if (!bindings) {
                reportFailure(errorMaterialBindings);
                return false;
            }
            m_materialBindings.push_back(bindings);
        }
    }
    // Done once after the textures are made, because they are kept across scene changes.
    if (m_neutralUploadPending) {
        for (int k = 0; k < SemanticCount; ++k)
            batch->uploadTexture(m_neutralTextures[size_t(k)],
                                 neutralImage(PreviewTextureSemantic(k)));
        m_neutralUploadPending = false;
    }
    return true;
}

// Turns the environment's prefiltered levels into RGBA float bytes for the next upload. A chain
// that does not match the texture returns early and leaves the pending levels and the texture as
// they were.
void PreviewRhiRenderer::prepareEnvironmentTexture()
{
    if (!m_environment)
        return;
    const QList<PreviewEnvironmentLevel> &chain = m_environment->prefiltered;
    if (chain.size() != EnvironmentLevels)
        return;
    // Every level is checked before anything is replaced. Level 3 must be 64 by 32; at level 9 the
    // height 256 >> 9 is 0 and is raised to 1, giving 1 by 1.
    for (int level = 0; level < EnvironmentLevels; ++level) {
        const PreviewEnvironmentLevel &l = chain.at(level);
        const int expectedWidth = std::max(1, EnvironmentSize.width() >> level);
        const int expectedHeight = std::max(1, EnvironmentSize.height() >> level);
        if (l.width != expectedWidth || l.height != expectedHeight
            || l.radiance.size() != qsizetype(l.width) * l.height)
            return;
    }
    m_pendingLevels.clear();
    m_pendingLevelSizes.clear();
    for (const PreviewEnvironmentLevel &level : chain) {
        // Four floats per texel, as RGBA32F requires; the alpha is filled with 1. Level 0 takes
        // 512 * 256 * 16 = 2097152 bytes, all written by the loop, so the array need not be
        // initialized.
        QByteArray bytes(level.radiance.size() * 16, Qt::Uninitialized);
        auto *f = reinterpret_cast<float *>(bytes.data());
        for (const QVector3D &texel : level.radiance) {
            *f++ = texel.x();
            *f++ = texel.y();
            *f++ = texel.z();
            *f++ = 1.0f;
        }
        m_pendingLevels.append(bytes);
        m_pendingLevelSizes.append(QSize(level.width, level.height));
    }
    m_environmentLevelCount = EnvironmentLevels;
    // Passed to the shader as a float with the material factors; for ten levels it is 9.
    m_environmentHighestLevel = std::max(0, m_environmentLevelCount - 1);
    m_environmentUploadPending = true;
}

// Returns bindings owned by the caller, or null on failure. The textures are only referred to, so
// they must outlive the result.
QRhiShaderResourceBindings *PreviewRhiRenderer::makeMaterialBindings(QRhiBuffer *uniformBuffer,
                                                                     const TextureSet &textures)
{
    QRhiShaderResourceBindings *bindings = rhi()->newShaderResourceBindings();
    if (!bindings)
        return nullptr;
    QList<QRhiShaderResourceBinding> list;
    list.append(QRhiShaderResourceBinding::uniformBufferWithDynamicOffset(0, bothStages,
                                                                        uniformBuffer,
                                                                        SceneUniformBytes));
    list.append(QRhiShaderResourceBinding::sampledTexture(1, fragmentStage, m_environmentTexture,
                                                          m_environmentSampler));
    for (int k = 0; k < SemanticCount; ++k)
        list.append(QRhiShaderResourceBinding::sampledTexture(
            previewPbrTextureBinding(PreviewTextureSemantic(k)), fragmentStage,
            textures[size_t(k)], m_materialSampler));
    bindings->setBindings(list.cbegin(), list.cend());
    if (!bindings->create()) {
        delete bindings;
        return nullptr;
    }
    return bindings;
}

void PreviewRhiRenderer::clearMaterialResources()
{
    // Bindings go before the textures they refer to. The sets hold plain pointers into the same
    // textures and are emptied along with them.
    destroyAll(m_materialBindings);
    destroyAll(m_materialTextures);
    m_textureSets.clear();
    m_materialTexturesPrepared = false;
    // The decode budget is per scene: one scene's pictures must not crowd out the next's.
    m_preparation = std::make_unique<PreviewTextureLoader::Preparation>(
        PreviewTextureLoader::ViewportMaxSide, PreviewTextureLoader::ViewportBudgetBytes);
}

void PreviewRhiRenderer::releaseMeshResources()
{
    destroy(m_vertexBuffer);
    destroy(m_indexBuffer);
    // Clearing the records is what makes ensureMeshBuffers() pack again.
    m_drawRecords.clear();
    m_packedVertices = QByteArray();
    m_packedIndices = QByteArray();
}

// Deletes pipelines first, then bindings, then the render target, its pass and its textures, so
// nothing outlives what it refers to. It also serves to remove a half-built set, as null members
// are skipped.
void PreviewRhiRenderer::releaseOffscreenResources()
{
    destroy(m_pbrPipeline);
    destroy(m_compositePipeline);
    destroy(m_compositeBindings);
    destroy(m_compositeSampler);
    destroy(m_compositeUniforms);
    destroy(m_offscreenTarget);
    destroy(m_offscreenPass);
    destroy(m_colorTarget);
    destroy(m_auxTarget);
    destroy(m_depthTarget);
    m_offscreenSize = QSize();
    m_itemPass = nullptr;
}

// The order follows the references: material bindings and pipelines go before the shared bindings,
// and those before the uniform buffers, textures and samplers they name.
void PreviewRhiRenderer::releaseResources()
{
    clearMaterialResources();
    releaseMeshResources();
    m_pendingLevels.clear();
    m_pendingLevelSizes.clear();
    m_environmentLevelCount = 1;
    releaseOffscreenResources();
    destroyAll(m_sharedBindings);
    destroyAll(m_uniformBuffers);
    destroy(m_environmentTexture);
    destroy(m_environmentSampler);
    destroy(m_materialSampler);
    for (QRhiTexture *&texture : m_neutralTextures)
        destroy(texture);
    m_readabilityDirty = false;
    m_firstFrameMarked = false;
    m_trace.reset();
}

// Sends at most one message until the scene changes, since render() may hit the same failure on
// each frame. Before an item is known, only the first message is kept, which is the one closest to
// the cause.
void PreviewRhiRenderer::reportFailure(const QString &message)
{
    if (m_failureReported)
        return;
    if (!m_item) {
        // initialize() runs before the first synchronize(), which names the item.
        if (m_unsentFailure.isEmpty())
            m_unsentFailure = message;
        return;
    }
    // The lambda below copies the message, which matters because the argument may be
    // m_unsentFailure, cleared right after this call.
    m_failureReported = true;
    // Queued on the application object, so the item is only touched on the
    // GUI thread, and only if it still exists then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [item = m_item, message] {
            if (item)
                item->reportRenderFailure(message);
        },
        Qt::QueuedConnection);
}
