/*
 * Draws a preview scene into a square image without a window, through an OpenGL QRhi that lives
 * for one render() call. The call bounds the work, decodes textures on a helper thread while it
 * sets up the GPU objects, then draws two passes: the lit model into a colour and an auxiliary
 * texture, and a composite of both into the final texture, which a second frame reads back. A
 * texture that cannot be used is replaced by a neutral one; other failures end the call with an
 * error text. Calls share one fallback surface, made on the GUI thread, and one copy of the
 * environment upload data.
 */
#include "preview/PreviewThumbnailRenderer.h"

#include "preview/PreviewDrawItem.h"
#include "preview/PreviewEnvironmentLoader.h"
#include "preview/PreviewRhiCompat.h"
#include "preview/PreviewShading.h"
#include "preview/PreviewTextureLoader.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMutex>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPointer>
#include <QSemaphore>
#include <QSurfaceFormat>
#include <QThread>

#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int Size = PreviewThumbnailRenderer::ThumbnailSize;
// Size of one draw's uniform slice as step 16 fills it: three matrices (3 x 64 = 192), nine
// irradiance vectors (9 x 16 = 144) and three more vectors (48) make 384. The shader's uniform
// block must have the same layout.
constexpr quint32 SceneUniformBytes = 384;
// One matrix (64) and six vectors (6 x 16 = 96) make 160, again matching the writes in step 16.
constexpr quint32 CompositeUniformBytes = 160;
// Loops cast 0 to 4 to PreviewTextureSemantic, so the enum's values must run from 0 without gaps
// and this count must follow it.
constexpr int SemanticCount = 5;

const QString errorSceneInvalid = QStringLiteral("Preview scene is invalid.");
const QString errorEnvironment = QStringLiteral("The bundled preview environment is unavailable.");
const QString errorNoRhi = QStringLiteral("No offscreen QRhi backend could be created.");
const QString errorResources = QStringLiteral("Offscreen QRhi resources could not be created.");
const QString errorRenderTarget =
    QStringLiteral("The offscreen QRhi render target could not be created.");
const QString errorNoGeometry = QStringLiteral("Preview scene contains no drawable geometry.");
const QString errorTooMuchGeometry =
    QStringLiteral("Preview scene has too much geometry to draw a thumbnail.");
const QString errorNeutralTextures =
    QStringLiteral("Offscreen neutral material textures could not be created.");
const QString errorBuffers = QStringLiteral("Offscreen QRhi geometry buffers could not be created.");
const QString errorSceneBindings =
    QStringLiteral("Offscreen QRhi shader bindings could not be created.");
const QString errorMaterialBindings =
    QStringLiteral("Offscreen material shader bindings could not be created.");
const QString errorScenePipeline =
    QStringLiteral("The offscreen QRhi graphics pipeline could not be created.");
const QString errorCompositeResources =
    QStringLiteral("Offscreen readability resources could not be created.");
const QString errorCompositePipeline =
    QStringLiteral("The offscreen readability pipeline could not be created.");
const QString errorFrameStart = QStringLiteral("The offscreen QRhi frame could not be started.");
const QString errorFrameSubmit = QStringLiteral("The offscreen QRhi frame could not be submitted.");
const QString errorReadbackStart =
    QStringLiteral("The offscreen thumbnail readback frame could not be started.");
const QString errorReadbackSubmit =
    QStringLiteral("The offscreen thumbnail readback could not be submitted.");
const QString errorReadback = QStringLiteral("The thumbnail readback failed.");

// Owns every QRhi object of one call, so that each failure path, and an
// exception passing through, releases them all: resources first, newest
// first, then the QRhi itself.
class RhiScope
{
public:
    RhiScope() = default;
    RhiScope(const RhiScope &) = delete;
    RhiScope &operator=(const RhiScope &) = delete;
    ~RhiScope()
    {
        // A vector's own destructor promises no order, hence the explicit loop. The resources have
        // to go while their QRhi is still alive.
        while (!m_resources.empty())
            m_resources.pop_back();
        m_rhi.reset();
    }

    void setRhi(QRhi *rhi) { m_rhi.reset(rhi); }
    QRhi *rhi() const { return m_rhi.get(); }

    // Takes ownership; null stays null.
    template<typename T>
    T *own(T *resource)
    {
        if (resource)
            m_resources.emplace_back(resource);
        return resource;
    }

    // Releases one owned resource early (a texture whose create failed).
    void release(QRhiResource *resource)
    {
        // Erasing deletes the resource, so the caller must drop its pointer afterwards. A pointer
        // that is not in the list changes nothing.
        for (auto it = m_resources.begin(); it != m_resources.end(); ++it) {
            if (it->get() == resource) {
                m_resources.erase(it);
                return;
            }
        }
    }

private:
    std::unique_ptr<QRhi> m_rhi;
    std::vector<std::unique_ptr<QRhiResource>> m_resources;
};

// The fallback surface, the warm-up context and the QRhi all take their format from here, which
// keeps the contexts compatible with the surface they are made current on.
QSurfaceFormat thumbnailSurfaceFormat()
{
    // GL 3.3 is what the baked GLSL 330 needs; Mesa also needs it asked for
    // explicitly before it offers more than 3.0 on an offscreen surface.
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    return format;
}

// Guards the pointer below, which render threads read while the GUI thread sets it. The QPointer
// turns null by itself when the application deletes the surface.
QMutex fallbackSurfaceMutex;
QPointer<QOffscreenSurface> fallbackSurface;

// Runs on the GUI thread: windowing systems make offscreen surfaces there only.
void createFallbackSurface()
{
    {
        // Several render threads may each have queued a request before the first one ran; the
        // later ones end here. The lock can be dropped before the surface is made because this
        // function runs on one thread, so two creations cannot overlap.
        QMutexLocker locker(&fallbackSurfaceMutex);
        if (fallbackSurface)
            return;
    }
    QOffscreenSurface *surface = QRhiGles2InitParams::newFallbackSurface(thumbnailSurfaceFormat());
    // Parented to the application so it is gone before the windowing system.
    surface->setParent(QCoreApplication::instance());
    QMutexLocker locker(&fallbackSurfaceMutex);
    fallbackSurface = surface;
}

// One offscreen surface per process, made on the GUI thread and handed to
// the render threads; the QRhi itself lives on the calling thread.
QOffscreenSurface *sharedFallbackSurface()
{
    {
        QMutexLocker locker(&fallbackSurfaceMutex);
        if (fallbackSurface)
            return fallbackSurface.data();
    }
    QCoreApplication *app = QCoreApplication::instance();
    // The cast also fails for a null application, so app can be used below without another test.
    if (!qobject_cast<QGuiApplication *>(app))
        return nullptr;
    if (QThread::currentThread() == app->thread()) {
        createFallbackSurface();
    } else {
        // Not a blocking queued call: a GUI thread that waits for this render
        // thread (at shut-down, say) must not deadlock it. A GUI thread that
        // does not answer within the wait makes this render fail instead.
        auto done = std::make_shared<QSemaphore>();
        // The lambda holds its own reference to the semaphore. If the wait below times out and
        // this function returns, the queued call may still run later and release a semaphore that
        // must then still exist.
        QMetaObject::invokeMethod(
            app,
            [done] {
                createFallbackSurface();
                done->release();
            },
            Qt::QueuedConnection);
        // The wait is 10000 ms. A surface made after that is not lost: the next call finds it at
        // the first check.
        if (!done->tryAcquire(1, 10000))
            return nullptr;
    }
    QMutexLocker locker(&fallbackSurfaceMutex);
    return fallbackSurface.data();
}

// Each prefiltered level as RGBA32F rows, built once per process.
const QList<QByteArray> &environmentUploadData(const PreviewEnvironmentData &environment)
{
    // The first caller's environment decides the content, and later arguments are ignored, so
    // callers must pass the same environment each time. Initialising a local static is thread-safe
    // in C++: render threads that arrive together wait for the first one to finish.
    static const QList<QByteArray> levels = [&environment] {
        QList<QByteArray> out;
        for (const PreviewEnvironmentLevel &level : environment.prefiltered) {
            // Four floats per texel make 16 bytes, so a level of 8 x 4 texels takes 512. The bytes
            // may start uninitialised because the loop writes each of them, with alpha set to 1.
            QByteArray bytes(level.radiance.size() * 16, Qt::Uninitialized);
            auto *f = reinterpret_cast<float *>(bytes.data());
            for (const QVector3D &texel : level.radiance) {
                *f++ = texel.x();
                *f++ = texel.y();
                *f++ = texel.z();
                *f++ = 1.0f;
            }
            out.append(bytes);
        }
        return out;
    }();
    return levels;
}

void writeMatrix(char *destination, const QMatrix4x4 &matrix)
{
    // constData() is column-major, the order a GLSL uniform matrix expects, so the 16 floats are
    // copied without transposing.
    std::memcpy(destination, matrix.constData(), 64);
}

void writeVector(char *destination, const QVector4D &v)
{
    // Going through a float array and memcpy fixes the component order and puts no alignment
    // demand on the destination, which is a plain char buffer.
    const float values[4] = {v.x(), v.y(), v.z(), v.w()};
    std::memcpy(destination, values, 16);
}

QImage neutralImage(PreviewTextureSemantic semantic)
{
    const QVector4D c = previewPbrNeutralTextureColor(semantic);
    QImage image(1, 1, QImage::Format_RGBA8888);
    image.setPixelColor(0, 0, QColor::fromRgbF(c.x(), c.y(), c.z(), c.w()));
    return image;
}

// Index data that points past its mesh's vertices would make the GPU read
// outside the vertex buffer; such a mesh is left out of the draw list.
bool indicesInRange(const PreviewMeshResource &mesh)
{
    const quint32 vertexCount = quint32(mesh.vertices.size());
    for (quint32 index : mesh.indices) {
        if (index >= vertexCount)
            return false;
    }
    return true;
}

bool drawWorkWithinBounds(const PreviewScene &scene)
{
    using Renderer = PreviewThumbnailRenderer;
    // Without meshes or placements, step 8 draws the scene's plain vertex list with one index per
    // vertex, so the vertex count is the index count.
    if (scene.meshes.isEmpty() || scene.instances.isEmpty())
        return scene.vertices.size() <= Renderer::MaxDrawIndices;
    if (scene.instances.size() > Renderer::MaxDrawItems)
        return false;
    // Indices are counted per placement, not per mesh: 3000 indices placed 1000 times count as
    // 3000000. The sum is 64-bit and stops as soon as it passes the limit. Placements with a mesh
    // index out of range add nothing, since step 8 skips them too.
    qint64 indices = 0;
    for (const PreviewMeshInstance &instance : scene.instances) {
        if (instance.meshIndex < 0 || instance.meshIndex >= scene.meshes.size())
            continue;
        indices += scene.meshes.at(instance.meshIndex).indices.size();
        if (indices > Renderer::MaxDrawIndices)
            return false;
    }
    return true;
}

// Waits for the texture prefetch on every way out of a render.
struct PrefetchJoin
{
    // A std::thread that is destroyed while joinable terminates the process, so an early return
    // must not reach its destructor without a join.
    std::thread &thread;
    ~PrefetchJoin()
    {
        if (thread.joinable())
            thread.join();
    }
};

// Collected in steps 9 and 10 and uploaded in step 16. The texture belongs to the RhiScope; the
// image is held here so that its pixels last until the upload is recorded.
struct UploadPair
{
    QRhiTexture *texture = nullptr;
    QImage image;
};

} // namespace

// Pays the cost of loading the OpenGL driver ahead of the first render. Without a GUI application
// it returns before touching the once flag, so a later call can still do the work.
void PreviewThumbnailRenderer::warmUp(const std::function<bool()> &skip)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    static std::once_flag once;
    // When skip() answers true the flag is used up as well, and no later call warms up. The result
    // of create() is not looked at, because render() reports its own failure.
    std::call_once(once, [&skip] {
        if (skip && skip())
            return;
        // The driver loads with the first context of the process, and stays loaded.
        QOpenGLContext context;
        context.setFormat(thumbnailSurfaceFormat());
        context.create();
    });
}

// Must run where a GUI application exists, on the GUI thread or on a render thread while the GUI
// thread still handles events, because the first call may need the surface made there. On failure
// the image is null and the error text is set.
PreviewThumbnailRenderer::Output PreviewThumbnailRenderer::render(const PreviewScene &input)
{
    Output output;
    auto fail = [&output](const QString &error) {
        output.image = QImage();
        output.error = error;
        return output;
    };

    // 1-2. The call's own normalised copy must be drawable.
    PreviewScene scene = input;
    normalizePreviewSceneBounds(scene);
    // A reason already stored in the scene is more precise than the general text, so it is
    // preferred.
    if (!scene.isDrawable())
        return fail(scene.error.isEmpty() ? errorSceneInvalid : scene.error);

    // A few kilobytes of file can place one large mesh thousands of times; the work
    // a thumbnail may take is bounded before anything is allocated for it.
    if (!drawWorkWithinBounds(scene))
        return fail(errorTooMuchGeometry);

    // Large texture sets decode side by side, and beside the lighting and GL set-up below;
    // step 10 then finds them ready.
    PreviewTextureLoader::Preparation preparation;
    // The helper thread reads this list by reference, so it must not change or go away until the
    // thread has been joined. Three materials give 15 requests; a scene without materials gives
    // none.
    QList<PreviewTextureLoader::Slot> requested;
    for (qsizetype m = 0; m < scene.materials.size(); ++m) {
        const PreviewMaterial material = previewPbrMaterial(scene, int(m));
        for (int k = 0; k < SemanticCount; ++k)
            requested.append({previewPbrTextureRef(material, PreviewTextureSemantic(k)),
                              PreviewTextureSemantic(k)});
    }
    std::thread prefetching;
    // If the thread cannot be started, the same work runs here and the call continues once it is
    // done. The thread object then stays non-joinable, which is why both places that join test for
    // it first.
    try {
        prefetching = std::thread([&requested, &preparation] {
            PreviewTextureLoader::prefetch(requested, preparation);
        });
    } catch (const std::system_error &) {
        PreviewTextureLoader::prefetch(requested, preparation);  // no thread to be had
    }
    // Declared after the list, the preparation and the thread, it is destroyed before them. A
    // return in any later step therefore waits while the helper can still use the first two.
    const PrefetchJoin prefetchJoin{prefetching};

    // 3. Lighting.
    const PreviewEnvironmentPointer environment = PreviewEnvironmentLoader::defaultEnvironment();
    if (!environment || !PreviewEnvironmentLoader::isValid(*environment))
        return fail(errorEnvironment);

    // 4. The QRhi. The Null backend would "succeed" with a blank picture, so
    // only a drawing backend is accepted.
    RhiScope scope;
    QOffscreenSurface *surface = sharedFallbackSurface();
    // The surface is null without a GUI application or when the GUI thread did not answer in time.
    if (!surface || !surface->isValid())
        return fail(errorNoRhi);
    QRhiGles2InitParams params;
    params.format = thumbnailSurfaceFormat();
    params.fallbackSurface = surface;
    // With no native handles passed, the QRhi creates its own OpenGL context on this thread and is
    // tied to it, so the rest of the call, including the release by scope, has to stay on this
    // thread.
    scope.setRhi(QRhi::create(QRhi::OpenGLES2, &params, QRhi::Flags(), nullptr));
    QRhi *rhi = scope.rhi();
    if (!rhi)
        return fail(errorNoRhi);

    // 5. Targets and the environment.
    const QSize targetSize(Size, Size);
    // UsedAsTransferSource is what lets step 20 read this texture back. The two scene textures
    // below lack it because they are sampled by the composite and not read back.
    QRhiTexture *finalColor = scope.own(rhi->newTexture(
        QRhiTexture::RGBA8, targetSize, 1,
        QRhiTexture::RenderTarget | QRhiTexture::UsedAsTransferSource));
    if (!finalColor || !finalColor->create())
        return fail(errorResources);
    QRhiTexture *sceneColor =
        scope.own(rhi->newTexture(QRhiTexture::RGBA8, targetSize, 1, QRhiTexture::RenderTarget));
    if (!sceneColor || !sceneColor->create())
        return fail(errorResources);
    // Half-float channels can carry values outside 0 to 1, which the 8-bit colour target cannot.
    // The composite samples both.
    QRhiTexture *sceneAux =
        scope.own(rhi->newTexture(QRhiTexture::RGBA16F, targetSize, 1, QRhiTexture::RenderTarget));
    if (!sceneAux || !sceneAux->create())
        return fail(errorResources);
    QRhiRenderBuffer *depth =
        scope.own(rhi->newRenderBuffer(QRhiRenderBuffer::DepthStencil, targetSize, 1));
    if (!depth || !depth->create())
        return fail(errorResources);
    // Level 0 gives the texture its size, and the other prefiltered levels become its mips in step
    // 16. They are uploaded and not generated, so the texture needs no UsedWithGenerateMips, but
    // their sizes must follow the mip chain.
    const PreviewEnvironmentLevel &topLevel = environment->prefiltered.first();
    QRhiTexture *environmentTexture =
        scope.own(rhi->newTexture(QRhiTexture::RGBA32F, QSize(topLevel.width, topLevel.height), 1,
                                  QRhiTexture::MipMapped));
    if (!environmentTexture || !environmentTexture->create())
        return fail(errorResources);
    // The material textures use this sampler too, so a change to its filtering or wrapping affects
    // both them and the environment.
    QRhiSampler *environmentSampler = scope.own(
        rhi->newSampler(QRhiSampler::Linear, QRhiSampler::Linear, QRhiSampler::Linear,
                        QRhiSampler::Repeat, QRhiSampler::ClampToEdge, QRhiSampler::Repeat));
    if (!environmentSampler || !environmentSampler->create())
        return fail(errorResources);

    // 6. Render targets.
    QRhiTextureRenderTargetDescription sceneTargetDescription;
    // The order sets the fragment shader's output locations: colour is 0 and the auxiliary texture
    // is 1. The scene pipeline needs one blend entry for each.
    sceneTargetDescription.setColorAttachments(
        {QRhiColorAttachment(sceneColor), QRhiColorAttachment(sceneAux)});
    sceneTargetDescription.setDepthStencilBuffer(depth);
    QRhiTextureRenderTarget *sceneTarget =
        scope.own(rhi->newTextureRenderTarget(sceneTargetDescription));
    QRhiRenderPassDescriptor *scenePass =
        sceneTarget ? scope.own(sceneTarget->newCompatibleRenderPassDescriptor()) : nullptr;
    if (!sceneTarget || !scenePass)
        return fail(errorRenderTarget);
    // The descriptor has to be set before create() below, and the scene pipeline is later built
    // against the same one.
    sceneTarget->setRenderPassDescriptor(scenePass);
    // This target has no depth buffer, which is why the composite pipeline switches depth test and
    // depth write off.
    QRhiTextureRenderTarget *finalTarget =
        scope.own(rhi->newTextureRenderTarget(QRhiTextureRenderTargetDescription(
            QRhiColorAttachment(finalColor))));
    QRhiRenderPassDescriptor *finalPass =
        finalTarget ? scope.own(finalTarget->newCompatibleRenderPassDescriptor()) : nullptr;
    if (!finalTarget || !finalPass)
        return fail(errorRenderTarget);
    finalTarget->setRenderPassDescriptor(finalPass);
    if (!sceneTarget->create() || !finalTarget->create())
        return fail(errorRenderTarget);

    // 7. Environment upload data, once per process.
    const QList<QByteArray> &environmentLevels = environmentUploadData(*environment);

    // 8. Geometry: one shared vertex and index buffer holding each mesh once; every
    // placement of a mesh draws from its one copy.
    QByteArray vertexBytes;
    QByteArray indexBytes;
    QList<PreviewDrawItem> drawItems;
    bool baseVertexSupported = rhi->isFeatureSupported(QRhi::BaseVertex);
    if (!scene.meshes.isEmpty() && !scene.instances.isEmpty()) {
        // Remembers the outcome for each mesh, so that the index check and the copy happen at its
        // first placement and later placements reuse the range. A mesh found unusable stays so for
        // its other placements.
        struct MeshRange
        {
            bool checked = false;
            bool usable = false;
            quint32 firstIndex = 0;
            qint32 vertexOffset = 0;
        };
        std::vector<MeshRange> ranges(size_t(scene.meshes.size()));
        for (const PreviewMeshInstance &instance : std::as_const(scene.instances)) {
            if (instance.meshIndex < 0 || instance.meshIndex >= scene.meshes.size())
                continue;
            const PreviewMeshResource &mesh = scene.meshes.at(instance.meshIndex);
            MeshRange &range = ranges[size_t(instance.meshIndex)];
            if (!range.checked) {
                range.checked = true;
                range.usable = indicesInRange(mesh);
                // Offsets and buffer sizes are 32-bit for the GPU: checked, never cut.
                const qint64 vertexTotal =
                    qint64(vertexBytes.size()) + qint64(mesh.vertices.size()) * qint64(sizeof(PreviewVertex));
                const qint64 indexTotal =
                    qint64(indexBytes.size()) + qint64(mesh.indices.size()) * qint64(sizeof(quint32));
                // The limits apply to the totals after this mesh is added, computed in 64 bits so
                // that the sums cannot wrap. Holding the vertex bytes to the signed maximum also
                // keeps the byte offset computed in step 17 within 32 bits.
                if (range.usable
                    && (vertexTotal > qint64(std::numeric_limits<qint32>::max())
                        || indexTotal > qint64(std::numeric_limits<quint32>::max())))
                    return fail(errorTooMuchGeometry);
                if (range.usable) {
                    // Both positions count elements, not bytes, and are taken before the append.
                    // After a first mesh with 24 vertices and 36 indices, the index data holds 144
                    // bytes, so the second mesh gets firstIndex 144 / 4 = 36 and vertexOffset 24.
                    // The indices themselves stay relative to their mesh.
                    range.firstIndex = quint32(indexBytes.size() / 4);
                    range.vertexOffset = qint32(vertexBytes.size() / qsizetype(sizeof(PreviewVertex)));
                    vertexBytes.append(reinterpret_cast<const char *>(mesh.vertices.constData()),
                                       mesh.vertices.size() * qsizetype(sizeof(PreviewVertex)));
                    indexBytes.append(reinterpret_cast<const char *>(mesh.indices.constData()),
                                      mesh.indices.size() * qsizetype(sizeof(quint32)));
                }
            }
            if (!range.usable)
                continue;
            PreviewDrawItem item;
            item.firstIndex = range.firstIndex;
            item.indexCount = quint32(mesh.indices.size());
            item.vertexOffset = range.vertexOffset;
            item.transform = instance.transform;
            item.materialIndex = mesh.materialIndex;
            drawItems.append(item);
        }
    } else {
        // A scene without placed meshes is a plain vertex list. It gets the indices 0, 1, 2 and so
        // on, so that one indexed draw path serves both kinds of scene; the item's other fields
        // keep their defaults.
        vertexBytes.append(reinterpret_cast<const char *>(scene.vertices.constData()),
                           scene.vertices.size() * qsizetype(sizeof(PreviewVertex)));
        for (quint32 i = 0; i < quint32(scene.vertices.size()); ++i)
            indexBytes.append(reinterpret_cast<const char *>(&i), sizeof(quint32));
        PreviewDrawItem item;
        item.indexCount = quint32(scene.vertices.size());
        drawItems.append(item);
    }
    // The plain vertex list adds an item in any case, so this is reached when each placement was
    // skipped for a bad mesh index or an unusable mesh.
    if (drawItems.isEmpty())
        return fail(errorNoGeometry);

    // 9. Neutral 1x1 textures, one per semantic.
    std::vector<UploadPair> uploads;
    QRhiTexture *neutral[SemanticCount] = {};
    for (int k = 0; k < SemanticCount; ++k) {
        // Even a 1x1 texture carries the mip flags, because step 16 calls generateMips() on each
        // uploaded pair without distinction.
        neutral[k] = scope.own(rhi->newTexture(QRhiTexture::RGBA8, QSize(1, 1), 1,
                                               QRhiTexture::MipMapped
                                                   | QRhiTexture::UsedWithGenerateMips));
        if (!neutral[k] || !neutral[k]->create())
            return fail(errorNeutralTextures);
        uploads.push_back({neutral[k], neutralImage(PreviewTextureSemantic(k))});
    }

    // 10. One texture set per material slot; an undecodable texture leaves
    // the neutral one in its place.
    const qsizetype materialCount = scene.materials.size();
    // At least one set exists even for a scene without materials. Step 17 relies on this when it
    // clamps a material index to the last set.
    const qsizetype setCount = std::max<qsizetype>(1, materialCount);
    std::vector<std::array<QRhiTexture *, SemanticCount>> textureSets;
    textureSets.reserve(size_t(setCount));
    // The helper thread works on the preparation that decode() is given below, so it must have
    // finished first.
    if (prefetching.joinable())
        prefetching.join();
    for (qsizetype m = 0; m < setCount; ++m) {
        const PreviewMaterial material =
            m < materialCount ? previewPbrMaterial(scene, int(m)) : PreviewMaterial();
        std::array<QRhiTexture *, SemanticCount> set;
        for (int k = 0; k < SemanticCount; ++k) {
            // Starting from the neutral texture means that each continue below leaves a valid
            // binding in this slot.
            set[size_t(k)] = neutral[k];
            const auto semantic = PreviewTextureSemantic(k);
            const PreviewTextureLoader::DecodedTexture decoded =
                PreviewTextureLoader::decode(previewPbrTextureRef(material, semantic), semantic,
                                             preparation);
            if (decoded.image.isNull())
                continue;
            // The sRGB flag makes the GPU convert texels to linear values when sampling. Colour
            // data needs it; other data would be distorted by it, so the loader's answer decides.
            QRhiTexture::Flags flags = QRhiTexture::MipMapped | QRhiTexture::UsedWithGenerateMips;
            if (decoded.srgb)
                flags |= QRhiTexture::sRGB;
            // A single channel (a packed map's part) goes up as one byte per texel: a
            // quarter of the driver's memory to fill and of the mip work.
            const bool oneChannel = decoded.image.format() == QImage::Format_Grayscale8 && !decoded.srgb
                && rhi->isTextureFormatSupported(QRhiTexture::R8, flags);
            // An R8 texture samples with green and blue at 0, while a grey image converted to RGBA
            // repeats its value in all three. Only the red channel is the same either way.
            QRhiTexture *texture = scope.own(rhi->newTexture(
                oneChannel ? QRhiTexture::R8 : QRhiTexture::RGBA8, decoded.image.size(), 1, flags));
            if (!texture)
                continue;
            if (!texture->create()) {
                // Frees the failed texture now instead of at the end of the call; the slot keeps
                // its neutral texture and the render goes on.
                scope.release(texture);
                continue;
            }
            set[size_t(k)] = texture;
            // The image must match the texture's layout byte for byte, so anything that is not the
            // one-channel case is converted to RGBA order.
            uploads.push_back({texture, oneChannel ? decoded.image
                                                   : decoded.image.convertToFormat(QImage::Format_RGBA8888)});
        }
        // Sets are pushed in material order, so a set's position is its material index.
        textureSets.push_back(set);
    }

    // 11. Buffers.
    const quint32 sliceStride = quint32(rhi->ubufAligned(SceneUniformBytes));
    // The product is computed in 64 bits before step 11 multiplies the same numbers in 32. With an
    // alignment of 256, for example, a 384-byte slice takes a stride of 512.
    if (qint64(sliceStride) * qint64(drawItems.size()) > qint64(std::numeric_limits<quint32>::max())
        || vertexBytes.size() > qsizetype(std::numeric_limits<quint32>::max())
        || indexBytes.size() > qsizetype(std::numeric_limits<quint32>::max()))
        return fail(errorTooMuchGeometry);
    // A buffer cannot be created with size 0, which empty meshes could ask for. The minimum of 48
    // bytes is one vertex as laid out in step 12, and 4 bytes is one index.
    QRhiBuffer *vertexBuffer = scope.own(rhi->newBuffer(
        QRhiBuffer::Immutable, QRhiBuffer::VertexBuffer, quint32(std::max<qsizetype>(vertexBytes.size(), 48))));
    QRhiBuffer *indexBuffer = scope.own(rhi->newBuffer(
        QRhiBuffer::Immutable, QRhiBuffer::IndexBuffer, quint32(std::max<qsizetype>(indexBytes.size(), 4))));
    // One buffer holds a slice per draw item; the draws choose theirs by dynamic offset, so one
    // set of bindings per material is enough.
    QRhiBuffer *sceneUniforms = scope.own(rhi->newBuffer(
        QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, sliceStride * quint32(drawItems.size())));
    QRhiShaderResourceBindings *sharedSet = scope.own(rhi->newShaderResourceBindings());
    QRhiGraphicsPipeline *scenePipeline = scope.own(rhi->newGraphicsPipeline());
    if (!vertexBuffer || !indexBuffer || !sceneUniforms || !vertexBuffer->create()
        || !indexBuffer->create() || !sceneUniforms->create())
        return fail(errorBuffers);

    // 12. Scene bindings and pipeline.
    const auto bothStages =
        QRhiShaderResourceBinding::VertexStage | QRhiShaderResourceBinding::FragmentStage;
    const auto fragmentStage = QRhiShaderResourceBinding::FragmentStage;
    // Each set built here has the same binding numbers, types and stages and differs in its
    // textures alone. That keeps the sets layout-compatible, so a pipeline created with one of
    // them accepts the others.
    auto sceneBindings = [&](const std::array<QRhiTexture *, SemanticCount> &textures) {
        QList<QRhiShaderResourceBinding> bindings;
        bindings.append(QRhiShaderResourceBinding::uniformBufferWithDynamicOffset(
            0, bothStages, sceneUniforms, SceneUniformBytes));
        bindings.append(QRhiShaderResourceBinding::sampledTexture(1, fragmentStage, environmentTexture,
                                                                  environmentSampler));
        for (int k = 0; k < SemanticCount; ++k)
            bindings.append(QRhiShaderResourceBinding::sampledTexture(
                previewPbrTextureBinding(PreviewTextureSemantic(k)), fragmentStage,
                textures[size_t(k)], environmentSampler));
        return bindings;
    };
    if (!sharedSet)
        return fail(errorSceneBindings);
    {
        // This neutral set serves to describe the layout to the pipeline; the draws bind the
        // material sets.
        std::array<QRhiTexture *, SemanticCount> neutralSet;
        for (int k = 0; k < SemanticCount; ++k)
            neutralSet[size_t(k)] = neutral[k];
        const QList<QRhiShaderResourceBinding> bindings = sceneBindings(neutralSet);
        sharedSet->setBindings(bindings.cbegin(), bindings.cend());
        if (!sharedSet->create())
            return fail(errorSceneBindings);
    }
    std::vector<QRhiShaderResourceBindings *> materialSets;
    for (const auto &textures : textureSets) {
        QRhiShaderResourceBindings *set = scope.own(rhi->newShaderResourceBindings());
        if (!set)
            return fail(errorMaterialBindings);
        const QList<QRhiShaderResourceBinding> bindings = sceneBindings(textures);
        set->setBindings(bindings.cbegin(), bindings.cend());
        if (!set->create())
            return fail(errorMaterialBindings);
        materialSets.push_back(set);
    }
    if (!scenePipeline)
        return fail(errorScenePipeline);
    const QShader pbrVertex = previewPbrVertexShader();
    const QShader pbrFragment = previewPbrReadabilityFragmentShader();
    if (!pbrVertex.isValid() || !pbrFragment.isValid())
        return fail(errorScenePipeline);
    scenePipeline->setShaderStages({{QRhiShaderStage::Vertex, pbrVertex},
                                    {QRhiShaderStage::Fragment, pbrFragment}});
    QRhiVertexInputLayout inputLayout;
    inputLayout.setBindings({{quint32(sizeof(PreviewVertex))}});
    // Offsets 0, 12, 24 and 32 follow from 3, 3, 2 and 4 floats and end at byte 48. They must stay
    // in step with the members of PreviewVertex and with the vertex shader's inputs.
    inputLayout.setAttributes({{0, 0, QRhiVertexInputAttribute::Float3, 0},
                               {0, 1, QRhiVertexInputAttribute::Float3, 12},
                               {0, 2, QRhiVertexInputAttribute::Float2, 24},
                               {0, 3, QRhiVertexInputAttribute::Float4, 32}});
    scenePipeline->setVertexInputLayout(inputLayout);
    scenePipeline->setShaderResourceBindings(sharedSet);
    scenePipeline->setTopology(QRhiGraphicsPipeline::Triangles);
    // Both sides of a triangle are drawn, so meshes with reversed winding or mirrored placements
    // do not show holes.
    scenePipeline->setCullMode(QRhiGraphicsPipeline::None);
    scenePipeline->setDepthTest(true);
    scenePipeline->setDepthWrite(true);
    // One entry per colour attachment. A default entry has blending off, so the nearest surface
    // replaces what lies behind it in both textures.
    scenePipeline->setTargetBlends({QRhiGraphicsPipeline::TargetBlend(),
                                    QRhiGraphicsPipeline::TargetBlend()});
    scenePipeline->setRenderPassDescriptor(scenePass);
    if (!scenePipeline->create())
        return fail(errorScenePipeline);

    // 13. Camera: the model turns, the camera stays at (0, 0, 3.2).
    QMatrix4x4 rotation;
    // Each rotate() multiplies on the right, so a point turns about Y by -45 degrees first and
    // about X by 45 afterwards. The up direction (0, 1, 0) ends at (0, 0.707, 0.707), tilted
    // toward the camera, so the model is seen from above; +Z ends at (-0.707, -0.5, 0.5), at the
    // lower left.
    rotation.rotate(45.0f, 1.0f, 0.0f, 0.0f);
    rotation.rotate(-45.0f, 0.0f, 1.0f, 0.0f);
    QMatrix4x4 view;
    view.lookAt(QVector3D(0.0f, 0.0f, 3.2f), QVector3D(0.0f, 0.0f, 0.0f), QVector3D(0.0f, 1.0f, 0.0f));
    QMatrix4x4 projection;
    // At distance 3.2 a 38 degree field of view reaches 3.2 x tan(19) = 1.10 units to each side of
    // the origin. A sphere fits whole up to a radius of 3.2 x sin(19) = 1.04, so normalised bounds
    // and this camera have to be changed together.
    projection.perspective(38.0f, 1.0f, 0.1f, 20.0f);
    // The correction matrix adapts Qt's OpenGL-style clip space to the backend in use. It stands
    // leftmost because it has to act after the projection.
    const QMatrix4x4 viewProjection = rhi->clipSpaceCorrMatrix() * projection * view;

    // 14. Composite resources.
    QRhiSampler *compositeSampler = scope.own(
        rhi->newSampler(QRhiSampler::Linear, QRhiSampler::Linear, QRhiSampler::None,
                        QRhiSampler::ClampToEdge, QRhiSampler::ClampToEdge, QRhiSampler::Repeat));
    QRhiBuffer *compositeUniforms = scope.own(rhi->newBuffer(
        QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, quint32(rhi->ubufAligned(CompositeUniformBytes))));
    QRhiShaderResourceBindings *compositeSet = scope.own(rhi->newShaderResourceBindings());
    QRhiGraphicsPipeline *compositePipeline = scope.own(rhi->newGraphicsPipeline());
    if (!compositeSampler || !compositeUniforms || !compositeSet || !compositePipeline
        || !compositeSampler->create() || !compositeUniforms->create())
        return fail(errorCompositeResources);
    // The scene pass writes these two textures and the composite pass reads them, so the composite
    // must stay a separate, later pass.
    compositeSet->setBindings(
        {QRhiShaderResourceBinding::uniformBuffer(0, bothStages, compositeUniforms),
         QRhiShaderResourceBinding::sampledTexture(1, fragmentStage, sceneColor, compositeSampler),
         QRhiShaderResourceBinding::sampledTexture(2, fragmentStage, sceneAux, compositeSampler)});
    if (!compositeSet->create())
        return fail(errorCompositePipeline);
    const QShader compositeVertex = previewReadabilityVertexShader();
    const QShader compositeFragment = previewReadabilityFragmentShader();
    if (!compositeVertex.isValid() || !compositeFragment.isValid())
        return fail(errorCompositePipeline);
    compositePipeline->setShaderStages({{QRhiShaderStage::Vertex, compositeVertex},
                                        {QRhiShaderStage::Fragment, compositeFragment}});
    compositePipeline->setShaderResourceBindings(compositeSet);
    // No vertex input layout is set, so the vertex shader has to work out its positions without a
    // vertex buffer.
    compositePipeline->setTopology(QRhiGraphicsPipeline::Triangles);
    compositePipeline->setCullMode(QRhiGraphicsPipeline::None);
    compositePipeline->setDepthTest(false);
    compositePipeline->setDepthWrite(false);
    compositePipeline->setRenderPassDescriptor(finalPass);
    if (!compositePipeline->create())
        return fail(errorCompositePipeline);

    // 15. The frame.
    QRhiCommandBuffer *cb = nullptr;
    // From here to endOffscreenFrame() no step returns early, so a frame that was begun is also
    // ended.
    if (rhi->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess || !cb)
        return fail(errorFrameStart);

    // 16. Every upload of the call in one batch.
    QRhiResourceUpdateBatch *batch = rhi->nextResourceUpdateBatch();
    // This overload reads as many bytes as the buffer is long. That holds because data that is not
    // empty has at least one vertex, or below one index, and so reaches the minimum size from step
    // 11.
    if (!vertexBytes.isEmpty())
        batch->uploadStaticBuffer(vertexBuffer, vertexBytes.constData());
    if (!indexBytes.isEmpty())
        batch->uploadStaticBuffer(indexBuffer, indexBytes.constData());
    {
        QVarLengthArray<QRhiTextureUploadEntry, 10> entries;
        for (qsizetype level = 0; level < environmentLevels.size(); ++level) {
            QRhiTextureSubresourceUploadDescription description(environmentLevels.at(level));
            // Rows are tightly packed at 16 bytes per texel, so a level 8 texels wide has a stride
            // of 128.
            description.setDataStride(quint32(environment->prefiltered.at(level).width * 16));
            entries.append(QRhiTextureUploadEntry(0, int(level), description));
        }
        QRhiTextureUploadDescription upload;
        upload.setEntries(entries.cbegin(), entries.cend());
        batch->uploadTexture(environmentTexture, upload);
    }
    // The upload fills level 0 and the mips are computed from it, so the two calls must stay in
    // this order.
    for (const UploadPair &pair : uploads) {
        batch->uploadTexture(pair.texture, pair.image);
        batch->generateMips(pair.texture);
    }
    // The index of the last mip, as a float for the shader: 5 levels give 4. The lower bound of 1
    // keeps an empty list from giving -1.
    const float highestLevel = float(std::max<qsizetype>(environmentLevels.size(), 1) - 1);
    for (qsizetype i = 0; i < drawItems.size(); ++i) {
        const PreviewDrawItem &item = drawItems.at(i);
        const PreviewMaterial material = previewPbrMaterial(scene, item.materialIndex);
        // The item's own placement applies first and the common turn second, so the scene turns as
        // a whole.
        const QMatrix4x4 model = rotation * item.transform;
        char slice[SceneUniformBytes] = {};
        writeMatrix(slice + 0, viewProjection * model);
        writeMatrix(slice + 64, model);
        // Normals need the inverse transpose to stay perpendicular under uneven scaling: a scale
        // of 2 along X becomes 0.5 here. For a matrix that cannot be inverted, inverted() returns
        // the identity.
        writeMatrix(slice + 128, model.inverted().transposed());
        // The nine vectors start at byte 192 and end at 192 + 9 x 16 = 336, where the material
        // values begin.
        for (int k = 0; k < 9; ++k)
            writeVector(slice + 192 + 16 * k, QVector4D(environment->irradianceSh.at(k), 0.0f));
        writeVector(slice + 336, material.baseColorFactor);
        writeVector(slice + 352, QVector4D(material.roughnessFactor, material.metallicFactor,
                                           material.occlusionFactor, highestLevel));
        // Draws are numbered from 1, which keeps them apart from the 0 that both scene textures
        // are cleared to.
        writeVector(slice + 368, QVector4D(float(i + 1), 0.0f, 0.0f, 0.0f));
        // The position must equal the dynamic offset used for the same item in step 17; both are
        // the item's index times the stride.
        batch->updateDynamicBuffer(sceneUniforms, quint32(i) * sliceStride, SceneUniformBytes, slice);
    }
    {
        char block[CompositeUniformBytes] = {};
        writeMatrix(block + 0, rhi->clipSpaceCorrMatrix());
        // The size of one texel in texture coordinates, for reaching neighbouring pixels.
        writeVector(block + 64, QVector4D(1.0f / Size, 1.0f / Size, 0.0f, 0.0f));
        writeVector(block + 80, QVector4D(0.015f, 0.04f, 0.06f, 0.24f));
        writeVector(block + 96, QVector4D(0.12f, 0.015f, 0.85f, 0.07f));
        writeVector(block + 112, QVector4D(0.006f, 0.04f, 0.03f, 0.0f));
        writeVector(block + 128, QVector4D(0.18039216f, 0.18039216f, 0.18039216f, 1.0f));
        // 0.11372549 is 29 / 255, the same 0x1d grey that step 18 clears the final target to; the
        // value above is 46 / 255.
        writeVector(block + 144, QVector4D(0.11372549f, 0.11372549f, 0.11372549f, 1.0f));
        batch->updateDynamicBuffer(compositeUniforms, 0, CompositeUniformBytes, block);
    }

    // 17. Scene pass.
    const QRhiViewport viewport(0.0f, 0.0f, float(Size), float(Size));
    // Clearing alpha to 0 marks pixels that no triangle covers, and depth starts at 1, the far
    // end, so that any nearer surface passes the test.
    cb->beginPass(sceneTarget, QColor::fromRgbF(0.0f, 0.0f, 0.0f, 0.0f), {1.0f, 0}, batch);
    cb->setGraphicsPipeline(scenePipeline);
    cb->setViewport(viewport);
    for (qsizetype i = 0; i < drawItems.size(); ++i) {
        const PreviewDrawItem &item = drawItems.at(i);
        // The index is clamped to the existing sets: with 3 sets, -1 uses set 0 and 7 uses set 2.
        const qsizetype setIndex =
            std::min<qsizetype>(std::max(item.materialIndex, 0), qsizetype(materialSets.size()) - 1);
        const QRhiCommandBuffer::DynamicOffset offset(0, quint32(i) * sliceStride);
        cb->setShaderResources(materialSets.at(size_t(setIndex)), 1, &offset);
        // Without base-vertex support the placement's vertices are reached
        // through the binding offset instead.
        const quint32 bindingOffset =
            baseVertexSupported ? 0 : quint32(item.vertexOffset) * quint32(sizeof(PreviewVertex));
        const QRhiCommandBuffer::VertexInput vertexInput(vertexBuffer, bindingOffset);
        cb->setVertexInput(0, 1, &vertexInput, indexBuffer, 0, QRhiCommandBuffer::IndexUInt32);
        // An empty mesh still has a draw item but issues no draw. When the binding offset above
        // already reaches the mesh's vertices, the base vertex is 0, since otherwise the offset
        // would count twice.
        if (item.indexCount > 0)
            cb->drawIndexed(item.indexCount, 1, item.firstIndex,
                            baseVertexSupported ? item.vertexOffset : 0, 0);
    }
    cb->endPass();

    // 18. Readability composite.
    cb->beginPass(finalTarget, QColor(0x1d, 0x1d, 0x1d), {1.0f, 0}, nullptr);
    cb->setGraphicsPipeline(compositePipeline);
    cb->setViewport(viewport);
    cb->setShaderResources(compositeSet);
    // Three vertices form one triangle; neither a vertex nor an index buffer is bound for this
    // pipeline.
    cb->draw(3, 1, 0, 0);
    cb->endPass();

    // 19.
    if (rhi->endOffscreenFrame() != QRhi::FrameOpSuccess)
        return fail(errorFrameSubmit);
    rhi->finish();

    // 20. Readback.
    QRhiReadbackResult readback;
    QImage readImage;
    // The callback runs while the second frame is completed, within this call, so it can refer to
    // these two locals. They must stay declared before that frame and outlive it.
    readback.completed = [&readback, &readImage] {
        // Format, size and byte count are checked before the raw bytes are read as Size rows of
        // Size x 4 bytes. A mismatch leaves the image null, which step 21 reports.
        if (readback.format == QRhiTexture::RGBA8 && readback.pixelSize == QSize(Size, Size)
            && readback.data.size() >= Size * Size * 4) {
            // A QImage built on foreign memory does not own it. The copy gives the result its own
            // pixels, which survive the readback buffer.
            readImage = QImage(reinterpret_cast<const uchar *>(readback.data.constData()), Size,
                               Size, Size * 4, QImage::Format_RGBA8888)
                            .copy();
        } else {
            readImage = QImage();
        }
    };
    // The first frame has ended, so its command buffer is no longer valid and cb is fetched again.
    if (rhi->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess || !cb)
        return fail(errorReadbackStart);
    QRhiResourceUpdateBatch *readbackBatch = rhi->nextResourceUpdateBatch();
    readbackBatch->readBackTexture(QRhiReadbackDescription(finalColor), &readback);
    cb->resourceUpdate(readbackBatch);
    if (rhi->endOffscreenFrame() != QRhi::FrameOpSuccess)
        return fail(errorReadbackSubmit);
    // Makes sure a pending readback has completed, and with it the callback, before readImage is
    // looked at.
    rhi->finish();

    // 21.
    if (readImage.isNull())
        return fail(errorReadback);
    output.image = readImage;
    return output;
}
