/*
 * Turns requests for mesh files into thumbnail images on disk, using an import pool and a
 * one-thread render pool. A request waits in the queue until an import job takes it; the job
 * answers from remembered results or a stored thumbnail, or else imports the mesh and binds its
 * materials for a render job. Both kinds of job report back through queued calls, so the queue and
 * the dispatch count are touched on the service's own thread and need no lock. The in-flight set,
 * under its mutex, holds a path from request to completion and so decides whether a result is
 * still wanted.
 */
#include "preview/PreviewThumbnailService.h"

#include "library/AssetAnalyzer.h"
#include "preview/MeshImportWorkerPool.h"
#include "preview/MeshImporter.h"
#include "preview/PreviewMaterialResolver.h"
#include "preview/PreviewSceneCache.h"
#include "preview/PreviewThumbnailFailureMemory.h"
#include "preview/PreviewThumbnailKeyMemory.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QPointer>
#include <QRunnable>

#include <algorithm>
#include <exception>
#include <limits>

// One line per request at each step: off unless asked for
// (QT_LOGGING_RULES="kolvex.thumbnail.debug=true"); a large library would
// otherwise write tens of thousands of lines a run.
Q_LOGGING_CATEGORY(lcThumbnail, "kolvex.thumbnail", QtInfoMsg)

namespace {

const QSet<QString> &supportedSourceExtensions()
{
    // Entries are lower case and have no dot, so a suffix must be lowered before the lookup:
    // "Chair.FBX" gives "fbx" and matches.
    static const QSet<QString> extensions = {
        QStringLiteral("obj"), QStringLiteral("fbx"),  QStringLiteral("gltf"),
        QStringLiteral("glb"), QStringLiteral("usd"),  QStringLiteral("usda"),
        QStringLiteral("usdc"), QStringLiteral("usdz")};
    return extensions;
}

// Walks the placed instances, not the mesh list, so a mesh that nothing places cannot turn the
// answer to false. A scene without materials, meshes or instances counts as unresolved.
bool appearanceResolved(const PreviewScene &scene)
{
    if (scene.materials.isEmpty() || scene.meshes.isEmpty() || scene.instances.isEmpty())
        return false;
    for (const PreviewMeshInstance &instance : scene.instances) {
        // Both indices come from scene data and must be checked before at(), which requires a
        // valid position. With three materials, an index of -1 or 3 ends here as unresolved.
        if (instance.meshIndex < 0 || instance.meshIndex >= scene.meshes.size())
            return false;
        const int material = scene.meshes.at(instance.meshIndex).materialIndex;
        if (material < 0 || material >= scene.materials.size())
            return false;
        if (scene.materials.at(material).bindingState != PreviewMaterialBindingState::Trusted)
            return false;
    }
    return true;
}

// True while the file is still the one the import job read.
bool sameIdentity(const QString &path, qint64 size, qint64 mtime)
{
    const std::optional<PreviewSceneCache::Key> now = PreviewSceneCache::makeKey(path);
    // A file for which no key can be made any more, for instance because it was deleted, counts as
    // changed.
    return now && now->size == size && now->mtime == mtime;
}

// What a later run needs to answer this request without importing: the thumbnail the
// key names, and the stamps of the mesh, of every bound texture and of every texture
// the mesh file names (one that appears or goes away can change the binding).
PreviewThumbnailKeyMemory::Entry memoryEntry(const PreviewThumbnailCache::Key &key,
                                             const PreviewScene &imported,
                                             const PreviewThumbnailService::RenderResult &result)
{
    PreviewThumbnailKeyMemory::Entry entry;
    entry.thumbnailFile = PreviewThumbnailCache::fileNameForKey(key);
    entry.materialAppearanceResolved = result.materialAppearanceResolved;
    entry.materialState = result.materialState;
    QSet<QString> seen;
    // The first stamp for a path wins. The stamps held in the key are added before those taken
    // here, so a texture that is both bound and named by the mesh keeps the key's stamp and is
    // listed once.
    auto add = [&entry, &seen](const PreviewThumbnailKeyMemory::Stamp &stamp) {
        if (!stamp.path.isEmpty() && !seen.contains(stamp.path)) {
            seen.insert(stamp.path);
            entry.stamps.append(stamp);
        }
    };
    add({key.path, key.size, key.mtime});
    for (const PreviewThumbnailCache::Dependency &dependency : key.dependencies)
        add({dependency.path, dependency.size, dependency.mtime});
    // This walks the scene as imported, before binding, because the bound scene may name other
    // textures than the mesh file does. Paths starting with '*' get no file stamp.
    for (const PreviewMaterial &material : imported.materials) {
        for (const PreviewTextureRef *slot :
             {&material.baseColorTexture, &material.normalTexture, &material.roughnessTexture,
              &material.metallicTexture, &material.occlusionTexture}) {
            if (!slot->path.isEmpty() && !slot->path.startsWith(QLatin1Char('*')))
                add(PreviewThumbnailKeyMemory::stampOf(slot->path));
        }
    }
    return entry;
}

const QString kMeshChanged = QStringLiteral("The mesh file changed while its thumbnail was being made.");

// Never returns an empty text. imported() reads an empty error without success as "go on to
// render", so a failed import has to carry some message.
QString failureText(const PreviewScene &scene)
{
    return scene.error.isEmpty() ? QStringLiteral("Unable to generate a thumbnail for this mesh.")
                                 : scene.error;
}

} // namespace

// Checks, imports (through the scene cache), binds and looks up one request on
// the import pool.
class PreviewThumbnailService::Job : public QRunnable
{
public:
    // Copies what it needs from the request, because the queue entry is gone by the time the job
    // runs. The scene cache is held by reference and must outlive the service, whose destructor
    // waits for running jobs.
    Job(PreviewThumbnailService *service, PreviewSceneCache &sceneCache, const QueuedRequest &request)
        : service(service)
        , sceneCache(sceneCache)
        , key(request.key)
        , sourcePath(request.sourcePath)
        , files(request.files)
        , settings(request.settings)
        , settingsSignature(request.settingsSignature)
    {
        // The pool deletes the job after run(), and also when stop() clears it from the pool
        // before it began, so nobody else may keep or delete the pointer.
        setAutoDelete(true);
    }

    void run() override;

    QPointer<PreviewThumbnailService> service;
    PreviewSceneCache &sceneCache;
    QString key;
    QString sourcePath;
    QList<IndexedFile> files;
    Settings settings;
    QString settingsSignature;
};

// Calls the render function for one imported request on the render pool.
class PreviewThumbnailService::RenderJob : public QRunnable
{
public:
    RenderJob() { setAutoDelete(true); }

    void run() override;

    QPointer<PreviewThumbnailService> service;
    QString key;
    QString sourcePath;
    // The bound scene, shared as const: the import job hands it over and no longer changes it, so
    // the render thread reads it without a lock.
    std::shared_ptr<const PreviewScene> scene;
    PreviewThumbnailCache::MaterialState materialState;
    QString settingsSignature;
    bool materialAppearanceResolved = false;
    RenderFunction renderFunction;
    MaterialRenderFunction materialRenderFunction;
    // Size and modification time the mesh had when the import job made its scene key. run()
    // compares them with the file on disk before and after drawing.
    qint64 sourceSize = -1;
    qint64 sourceMtime = -1;
    // Written once the render stored the thumbnail this entry names.
    std::shared_ptr<const PreviewThumbnailKeyMemory::Pending> remember;
};

// Tries the cheapest answer first: basic checks, remembered result, cached scene, import, then
// stored thumbnail. A result with neither success nor error means that the scene still has to be
// rendered.
void PreviewThumbnailService::Job::run()
{
    if (service)
        service->importStarted();

    RenderResult result;
    std::shared_ptr<const PreviewScene> scene;
    qint64 sourceSize = -1;
    qint64 sourceMtime = -1;
    std::shared_ptr<const PreviewThumbnailKeyMemory::Pending> remember;

    // The steps sit in a lambda so that each early return still reaches the reporting code below.
    // Without that report the dispatch count would not fall and the path would stay in flight,
    // refusing later requests for it.
    [&] {
        const QFileInfo source(sourcePath);
        if (!source.exists() || !source.isFile()) {
            result.error = QStringLiteral("Unable to open mesh file.");
            return;
        }
        const QString suffix = source.suffix().toLower();
        if (!supportedSourceExtensions().contains(suffix)) {
            result.error =
                QStringLiteral("No native preview importer is available for .%1 files.").arg(suffix);
            return;
        }
        // The limit itself is refused too: a file of exactly kMaxSourceBytes fails, one byte less
        // passes.
        if (source.size() >= kMaxSourceBytes) {
            result.error = QStringLiteral("3D preview is limited to files smaller than 100 MB.");
            return;
        }
        // Taken before anything is read from the mesh, so a file replaced during the import no
        // longer matches these values when the render job checks them.
        const std::optional<PreviewSceneCache::Key> sceneKey = PreviewSceneCache::makeKey(sourcePath);
        if (!sceneKey) {
            result.error = QStringLiteral("Unable to identify mesh file.");
            return;
        }
        sourceSize = sceneKey->size;
        sourceMtime = sceneKey->mtime;

        // A thumbnail this request already led to, with every file it depends on
        // unchanged, is the answer: no import, no binding. So is the failure an
        // unchanged mesh met before.
        const QByteArray requestSignature =
            PreviewThumbnailKeyMemory::requestSignature(sourcePath, settingsSignature, files);
        if (const auto remembered = recallRemembered(requestSignature)) {
            if (remembered->failed) {
                result.error = remembered->error;
                return;
            }
            if (service)
                service->cacheHit();
            // The scene stays null on this path. That is allowed because imported() sees the
            // success and completes the request without looking for a scene.
            result.thumbnailPath = remembered->thumbnailPath;
            result.success = true;
            result.provenance = PreviewRepresentationKind::Thumbnail;
            result.materialState = remembered->materialState;
            result.settingsSignature = settingsSignature;
            result.materialAppearanceResolved = remembered->materialAppearanceResolved;
            return;
        }

        // Reached only when no remembered answer exists, so a run served wholly from memory starts
        // no warm-up. A scene cache hit still passes here, as it may need a render.
        if (service)
            service->importMissedCaches();
        scene = sceneCache.find(*sceneKey);
        if (!scene) {
            // The stamps as they were when the import began: a file changed under
            // it does not match them, so its failure is not taken as the new file's.
            QList<PreviewThumbnailKeyMemory::Stamp> stamps{
                PreviewThumbnailKeyMemory::stampOf(sourcePath)};
            for (const IndexedFile &file : std::as_const(files))
                stamps.append(PreviewThumbnailKeyMemory::stampOf(file.path));
            // Read before the import, so that a failure is stored together with the limits it met;
            // the later recall passes in the limits then in force.
            const MeshImportLimits limits = MeshImportWorkerPool::instance().limits();
            scene = std::make_shared<const PreviewScene>(MeshImporter::load(sourcePath));
            if (scene->isDrawable()) {
                sceneCache.insert(*sceneKey, scene);
                // A successful import clears an older failure stored under the same signature. A
                // transient error, in the branch below, stores nothing, so the next request tries
                // the import again.
                PreviewThumbnailFailureMemory::forget(requestSignature);
            } else if (!scene->transientError) {
                PreviewThumbnailFailureMemory::remember(
                    requestSignature, {failureText(*scene), limits, std::move(stamps)});
            }
        }
        if (!scene->isDrawable()) {
            result.error = failureText(*scene);
            return;
        }

        // Binding produces a new scene and leaves the imported one alone. The cache therefore
        // keeps the unbound scene, which can be bound again with other files or settings, and
        // memoryEntry() can still see the textures the mesh itself names.
        const std::shared_ptr<const PreviewScene> imported = scene;
        scene = std::make_shared<const PreviewScene>(
            PreviewMaterialResolver::resolve(sourcePath, *scene, files, settings));
        result.materialState = PreviewMaterialResolver::materialState(*scene);
        result.settingsSignature = settingsSignature;
        result.materialAppearanceResolved = appearanceResolved(*scene);

        // Must follow the binding, since the material state is part of the key. When no key can be
        // made, the request still goes on to render, only without an entry to remember.
        const std::optional<PreviewThumbnailCache::Key> thumbnailKey =
            PreviewThumbnailCache::makeKey(sourcePath, settingsSignature, result.materialState);
        if (thumbnailKey) {
            remember = std::make_shared<const PreviewThumbnailKeyMemory::Pending>(
                PreviewThumbnailKeyMemory::Pending{requestSignature,
                                                   memoryEntry(*thumbnailKey, *imported, result)});
        }
        // The picture is already stored although the memory had no entry for it. No render will
        // follow to write that entry, so it is written here and the pending one is dropped.
        if (thumbnailKey && !PreviewThumbnailCache::load(*thumbnailKey).isNull()) {
            PreviewThumbnailKeyMemory::remember(remember->requestSignature, remember->entry);
            remember.reset();
            if (service)
                service->cacheHit();
            result.thumbnailPath = PreviewThumbnailCache::pathForKey(*thumbnailKey);
            // With an empty path the result keeps neither success nor error, and imported() sends
            // the scene to the render pool.
            if (!result.thumbnailPath.isEmpty()) {
                result.success = true;
                result.provenance = PreviewRepresentationKind::Thumbnail;
            }
        }
    }();

    if (!service)
        return;
    service->importFinished();
    // imported() changes the queue and the dispatch count, so it has to run on the service's
    // thread, not on this pool thread.
    QPointer<PreviewThumbnailService> target = service;
    QMetaObject::invokeMethod(
        service.data(),
        [target, key = key, sourcePath = sourcePath, scene, result, sourceSize, sourceMtime,
         remember] {
            if (target)
                target->imported(key, sourcePath, scene, result, sourceSize, sourceMtime, remember);
        },
        Qt::QueuedConnection);
}

// Checks the mesh on both sides of the drawing. If the import saw modification time 100 and the
// file is saved at 105 during the render, the first check passes, the second fails, and the new
// picture is removed and reported as a failure.
void PreviewThumbnailService::RenderJob::run()
{
    if (service)
        service->renderStarted();

    RenderResult result;
    // A file replaced after its import would otherwise get the old picture
    // stored under its new identity.
    if (!sameIdentity(sourcePath, sourceSize, sourceMtime)) {
        result.error = kMeshChanged;
    } else {
        // An exception leaving run() would end the process, so it becomes an ordinary failure that
        // still reaches complete().
        try {
            // The material-aware function wins when both are set. A service built with the plain
            // constructor has neither, and each render then ends with the error below.
            if (materialRenderFunction)
                result = materialRenderFunction(sourcePath, *scene, materialState, settingsSignature);
            else if (renderFunction)
                result = renderFunction(sourcePath, *scene);
            else
                result.error = QStringLiteral("No thumbnail renderer is configured.");
        } catch (const std::exception &exception) {
            result = RenderResult();
            result.error = QString::fromUtf8(exception.what());
        } catch (...) {
            result = RenderResult();
            result.error = QStringLiteral("Thumbnail renderer failed.");
        }
        if (result.success && !result.thumbnailPath.isEmpty()
            && !sameIdentity(sourcePath, sourceSize, sourceMtime)) {
            // Only this thread writes rendered thumbnails, so the file is ours.
            QFile::remove(result.thumbnailPath);
            result = RenderResult();
            result.error = kMeshChanged;
        }
    }

    // From here on the result is made consistent whatever the function returned: success means a
    // path and Thumbnail provenance, failure means a non-empty error and provenance None.
    if (result.success && result.thumbnailPath.isEmpty()) {
        result.success = false;
        result.error = QStringLiteral("Thumbnail renderer returned no output path.");
    }
    if (result.success) {
        result.provenance = PreviewRepresentationKind::Thumbnail;
    } else {
        result.provenance = PreviewRepresentationKind::None;
        if (result.error.isEmpty())
            result.error = QStringLiteral("Thumbnail renderer failed.");
    }
    // The value worked out from the bound scene replaces anything the render function put here.
    result.materialAppearanceResolved = materialAppearanceResolved;
    // The entry was built from the key made at import time. If the picture was stored under
    // another name, the entry would point to a file this render did not write, so it is left out.
    if (result.success && remember
        && QFileInfo(result.thumbnailPath).fileName() == remember->entry.thumbnailFile)
        PreviewThumbnailKeyMemory::remember(remember->requestSignature, remember->entry);

    if (!service)
        return;
    QPointer<PreviewThumbnailService> target = service;
    QMetaObject::invokeMethod(
        service.data(),
        [target, key = key, sourcePath = sourcePath, result] {
            if (target)
                target->complete(key, sourcePath, result);
        },
        Qt::QueuedConnection);
}

PreviewThumbnailService::PreviewThumbnailService(PreviewSceneCache &cache, QObject *parent)
    : QObject(parent)
    , m_sceneCache(cache)
{
    qRegisterMetaType<PreviewRepresentationKind>("PreviewRepresentationKind");
    // The same limit bounds startPending(), so a dispatched import normally finds a thread at
    // once. The negative expiry below keeps idle threads alive between bursts of requests.
    m_importPool.setMaxThreadCount(kImportThreads);
    m_importPool.setExpiryTimeout(-1);
    // Must stay at one: RenderJob::run() removes an outdated picture on the ground that no other
    // thread writes rendered thumbnails.
    m_renderPool.setMaxThreadCount(1);
    m_renderPool.setExpiryTimeout(-1);
    // The confined import worker starts now, so the first request finds it ready.
    MeshImportWorkerPool::instance().prestart();
}

PreviewThumbnailService::PreviewThumbnailService(PreviewSceneCache &cache, RenderFunction fn,
                                                 int importThreads, QObject *parent)
    : PreviewThumbnailService(cache, parent)
{
    Q_UNUSED(importThreads);
    m_renderFunction = std::move(fn);
}

PreviewThumbnailService::PreviewThumbnailService(PreviewSceneCache &cache,
                                                 MaterialRenderFunction fn, int importThreads,
                                                 QObject *parent)
    : PreviewThumbnailService(cache, parent)
{
    Q_UNUSED(importThreads);
    m_materialRenderFunction = std::move(fn);
}

// Waits without a time limit, because running jobs use the scene cache by reference and the
// warm-up task captures this object.
PreviewThumbnailService::~PreviewThumbnailService()
{
    stop(std::chrono::milliseconds(-1));
}

// Drops waiting work and waits for what has begun; true means that both pools are idle. A negative
// bound waits as long as needed. Otherwise both waits share one deadline: with 500 ms, imports
// that take 300 leave 200 for the render.
bool PreviewThumbnailService::stop(std::chrono::milliseconds bound)
{
    // Read on the render thread by the warm-up's skip test, while m_shuttingDown is what
    // startPending(), imported() and complete() look at.
    m_closing = true;
    m_shuttingDown = true;
    m_queue.clear();
    {
        QMutexLocker locker(&m_inFlightMutex);
        m_inFlight.clear();
    }
    // Jobs handed to a pool but not yet begun are dropped like queued
    // requests, so quitting never waits for renders nobody will see. Both
    // pools are cleared before either is waited for: otherwise the render
    // thread would start the next queued render while the imports finish.
    m_importPool.clear();
    m_renderPool.clear();
    if (bound.count() < 0)
        return m_importPool.waitForDone(-1) && m_renderPool.waitForDone(-1);
    const QDeadlineTimer deadline(bound.count());
    // Clamped at zero because waitForDone() takes a negative time as "wait for ever".
    const auto remaining = [&deadline] { return int(std::max<qint64>(0, deadline.remainingTime())); };
    const bool imported = m_importPool.waitForDone(remaining());
    // The render pool is asked first in this expression, so it gets its wait even when the imports
    // ran out of time.
    return m_renderPool.waitForDone(remaining()) && imported;
}

// Looks up an answer without queueing anything. The signature must be built from the same absolute
// path, settings signature and files as in the import job, or entries written there would not be
// found.
std::optional<PreviewThumbnailService::Remembered>
PreviewThumbnailService::recallRemembered(const QString &sourcePath, const QList<IndexedFile> &files,
                                          const Settings &settings)
{
    const QString absolutePath = QFileInfo(sourcePath).absoluteFilePath();
    if (absolutePath.isEmpty())
        return std::nullopt;
    return recallRemembered(PreviewThumbnailKeyMemory::requestSignature(
        absolutePath, AssetAnalyzer::settingsSignature(settings), files));
}

// A remembered thumbnail is preferred to a remembered failure. The entry holds only a file name,
// which is joined to the current cache directory here.
std::optional<PreviewThumbnailService::Remembered>
PreviewThumbnailService::recallRemembered(const QByteArray &requestSignature)
{
    if (const auto entry = PreviewThumbnailKeyMemory::recall(requestSignature)) {
        Remembered remembered;
        remembered.thumbnailPath =
            QDir(PreviewThumbnailCache::cacheDirectory()).filePath(entry->thumbnailFile);
        remembered.materialState = entry->materialState;
        remembered.materialAppearanceResolved = entry->materialAppearanceResolved;
        return remembered;
    }
    if (const auto error = PreviewThumbnailFailureMemory::recall(
            requestSignature, MeshImportWorkerPool::instance().limits())) {
        Remembered remembered;
        remembered.failed = true;
        remembered.error = *error;
        return remembered;
    }
    return std::nullopt;
}

// Lets the next request import the mesh again instead of repeating the stored error. Files and
// settings must be those of the failed request, as they are part of the signature.
void PreviewThumbnailService::forgetFailure(const QString &sourcePath,
                                            const QList<IndexedFile> &files,
                                            const Settings &settings)
{
    const QString absolutePath = QFileInfo(sourcePath).absoluteFilePath();
    if (absolutePath.isEmpty())
        return;
    PreviewThumbnailFailureMemory::forget(PreviewThumbnailKeyMemory::requestSignature(
        absolutePath, AssetAnalyzer::settingsSignature(settings), files));
}

// Gives different spellings of a path one key for the in-flight set and the queue: "/m/a/../b.obj"
// becomes "/m/b.obj". Letter case is kept and symbolic links are not resolved.
QString PreviewThumbnailService::normalizedPath(const QString &path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

// Returns false for a blank path and for one already in flight. Such a repeat is dropped even if
// its files, settings or priority differ; the first request keeps its own. Use promote() to move a
// waiting one forward.
bool PreviewThumbnailService::request(const QString &sourcePath, const QList<IndexedFile> &files,
                                      const Settings &settings, RequestPriority priority)
{
    if (sourcePath.trimmed().isEmpty())
        return false;
    const QString absolutePath = QFileInfo(sourcePath).absoluteFilePath();
    if (absolutePath.isEmpty())
        return false;
    const QString key = normalizedPath(absolutePath);
    {
        QMutexLocker locker(&m_inFlightMutex);
        if (m_inFlight.contains(key))
            return false;
        m_inFlight.insert(key);
    }

    QueuedRequest queued;
    queued.key = key;
    queued.sourcePath = absolutePath;
    queued.files = files;
    queued.settings = settings;
    queued.settingsSignature = AssetAnalyzer::settingsSignature(queued.settings);
    queued.priority = priority == Priority ? Priority : Background;
    // The newest priority request goes first, while background requests keep their order.
    // Background A and B followed by priority C and D are taken as D, C, A, B.
    if (queued.priority == Priority)
        m_queue.prepend(std::move(queued));
    else
        m_queue.append(std::move(queued));

    qCDebug(lcThumbnail) << "thumbnail queued" << absolutePath << "pending=" << m_queue.size();
    startPending();
    return true;
}

bool PreviewThumbnailService::request(const QString &sourcePath)
{
    return request(sourcePath, {}, Settings{}, Priority);
}

// Finds only requests still in the queue. One already handed to the import pool, or never
// requested, gives false and nothing changes.
bool PreviewThumbnailService::promote(const QString &sourcePath)
{
    const QString key = normalizedPath(QFileInfo(sourcePath).absoluteFilePath());
    for (qsizetype i = 0; i < m_queue.size(); ++i) {
        if (m_queue.at(i).key != key)
            continue;
        QueuedRequest moved = m_queue.takeAt(i);
        moved.priority = Priority;
        m_queue.prepend(std::move(moved));
        return true;
    }
    return false;
}

// Call on the service's thread, since the queue is read without a lock. Counters are read one
// after another while jobs run, so they need not describe the same instant. Pending leaves out
// imports already dispatched.
PreviewThumbnailService::Stats PreviewThumbnailService::stats() const
{
    Stats snapshot;
    snapshot.pending = int(m_queue.size());
    snapshot.activeImports = m_activeImports.load();
    snapshot.maxActiveImports = m_maxActiveImports.load();
    snapshot.renderQueue = m_renderQueue.load();
    snapshot.importsCompleted = m_importsCompleted.load();
    snapshot.succeeded = m_succeeded.load();
    snapshot.failed = m_failed.load();
    snapshot.cacheHits = m_cacheHits.load();
    return snapshot;
}

void PreviewThumbnailService::startPending()
{
    // Only as many imports go to the pool as it has threads; the rest stay in the queue, where
    // promote() can still reorder them. With a limit of 2 and five requests, two leave and three
    // wait. The count falls in imported(), not when the job ends.
    while (!m_shuttingDown && m_dispatchedImports < kImportThreads && !m_queue.isEmpty()) {
        const QueuedRequest next = m_queue.takeFirst();
        ++m_dispatchedImports;
        m_importPool.start(new Job(this, m_sceneCache, next), next.priority == Priority ? 0 : -1);
        qCDebug(lcThumbnail) << "thumbnail import started" << next.sourcePath
                             << "active=" << m_activeImports.load() << "pending=" << m_queue.size();
    }
}

void PreviewThumbnailService::importStarted()
{
    const int active = ++m_activeImports;
    int highest = m_maxActiveImports.load();
    // A failed exchange reloads highest, so the loop ends once another thread has stored a larger
    // value. With active 3 and highest 2, a rival writing 4 makes the exchange fail, and 3 > 4
    // stops it.
    while (active > highest && !m_maxActiveImports.compare_exchange_weak(highest, active)) {
    }
    qCDebug(lcThumbnail) << "thumbnail import active=" << active
                         << "max=" << m_maxActiveImports.load();
}

void PreviewThumbnailService::importFinished()
{
    const int active = --m_activeImports;
    const quint64 completed = ++m_importsCompleted;
    qCDebug(lcThumbnail) << "thumbnail import finished active=" << active
                         << "completed=" << completed;
}

void PreviewThumbnailService::cacheHit()
{
    ++m_cacheHits;
}

// Set this before the first request: import threads read the function without a lock, and it is
// queued at most once.
void PreviewThumbnailService::setRenderWarmUp(RenderWarmUp warmUp)
{
    m_renderWarmUp = std::move(warmUp);
}

void PreviewThumbnailService::importMissedCaches()
{
    // The order matters: while no warm-up is set, the flag stays untouched. Import threads may
    // arrive here together, and exchange() lets just one of them queue the task.
    if (!m_renderWarmUp || m_renderWarmUpQueued.exchange(true))
        return;
    // Ahead of every render already queued; the destructor drops it with them when it
    // has not begun, and waits for it when it has.
    m_renderPool.start(
        [this, warmUp = m_renderWarmUp] {
            warmUp([this] { return m_closing.load() || m_renderQueue.load() > 0; });
        },
        std::numeric_limits<int>::max());
}

// The counter covers renders waiting, not the one running, so it falls as soon as a job begins.
void PreviewThumbnailService::renderStarted()
{
    --m_renderQueue;
}

// Second stage of a request, on the service's thread: frees the import slot, then either completes
// the request or hands its scene to the render pool. A key no longer in flight is dropped
// silently.
void PreviewThumbnailService::imported(const QString &key, const QString &sourcePath,
                                       std::shared_ptr<const PreviewScene> scene,
                                       const RenderResult &result, qint64 sourceSize,
                                       qint64 sourceMtime,
                                       std::shared_ptr<const PreviewThumbnailKeyMemory::Pending> remember)
{
    if (m_dispatchedImports > 0)
        --m_dispatchedImports;
    if (!m_shuttingDown) {
        bool wanted = false;
        {
            QMutexLocker locker(&m_inFlightMutex);
            wanted = m_inFlight.contains(key);
        }
        if (wanted) {
            if (result.success || !result.error.isEmpty() || !scene || !scene->isDrawable()) {
                complete(key, sourcePath, result);
            } else {
                // Raised before the job is started; otherwise the render thread could lower the
                // counter first and take it below zero.
                ++m_renderQueue;
                auto *job = new RenderJob;
                job->service = this;
                job->key = key;
                job->sourcePath = sourcePath;
                job->scene = std::move(scene);
                job->materialState = result.materialState;
                job->settingsSignature = result.settingsSignature;
                job->materialAppearanceResolved = result.materialAppearanceResolved;
                job->renderFunction = m_renderFunction;
                job->materialRenderFunction = m_materialRenderFunction;
                job->sourceSize = sourceSize;
                job->sourceMtime = sourceMtime;
                job->remember = std::move(remember);
                m_renderPool.start(job, -1);
            }
        }
    }
    // Runs even when the result was dropped, because the slot just freed is what lets the next
    // queued request start.
    startPending();
}

// Last stage for cached, failed and rendered results alike. The signals carry the absolute path
// made in request(), which may differ from the text the caller passed.
void PreviewThumbnailService::complete(const QString &key, const QString &sourcePath,
                                       const RenderResult &result)
{
    if (m_shuttingDown)
        return;
    {
        QMutexLocker locker(&m_inFlightMutex);
        // Removing the key first makes a request complete at most once, and lets a slot connected
        // to the signals below request the same file again.
        if (!m_inFlight.remove(key))
            return;
    }
    if (result.success)
        ++m_succeeded;
    else
        ++m_failed;
    qCDebug(lcThumbnail) << "thumbnail completed" << sourcePath << "success=" << result.success
                         << "activeImports=" << m_activeImports.load()
                         << "renderQueue=" << m_renderQueue.load();
    // Each completion emits all three signals, differing only in their last argument, so a
    // receiver connected to more than one hears of the same result repeatedly.
    emit finished(sourcePath, result.thumbnailPath, result.success, result.error);
    emit finishedWithProvenance(sourcePath, result.thumbnailPath, result.success, result.error,
                                result.provenance);
    emit finishedWithMaterialState(sourcePath, result.thumbnailPath, result.success, result.error,
                                   result.materialAppearanceResolved);
}
