/*
 * Runs one mesh preview from the GUI thread: a load request becomes a job on the item's own pool,
 * and the job hands its scene back through a queued call. Each job carries the generation it was
 * made under, and a result whose generation is no longer current is dropped. Environments take a
 * similar path through a store, with a generation counter of their own. The mutex guards the
 * scene, environment and trace pointers, which snapshot() copies for the renderer; the rest of the
 * state relies on being changed on the GUI thread.
 */
#include "preview/viewport/PreviewViewport.h"

#include "library/AssetAnalyzer.h"
#include "library/FileStamp.h"
#include "preview/MeshImporter.h"
#include "preview/PreviewEnvironmentLoader.h"
#include "preview/PreviewMaterialResolver.h"
#include "preview/PreviewSceneCache.h"
#include "preview/viewport/PreviewRhiRenderer.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QRunnable>
#include <QVariantMap>

#include <atomic>

namespace {

Q_LOGGING_CATEGORY(lcViewport, "kolvex.viewport")

const QString errorMissing = QStringLiteral("The selected mesh file could not be found.");
// The limit is 104857600 bytes, 100 × 1024 × 1024. A file of exactly that size is refused as well,
// since the job compares with >=.
const QString errorTooLarge = QStringLiteral("3D preview is limited to files smaller than 100 MB.");
// One cache for every viewport of the process, apart from the thumbnail
// service's; built during static initialisation, gone at exit.
PreviewSceneCache g_viewportSceneCache(268435456);

// Numbers the traces across all viewports of the process. It has nothing to do with the generation
// counters, which decide whether a result is still wanted.
std::atomic<quint64> g_nextRequestId{1};

} // namespace

// One import of one source for one generation. The item deletes it; it shares
// nothing with the item but its two flags and the guarded pointer.
class PreviewViewport::ImportJob : public QRunnable
{
public:
    ImportJob(PreviewViewport *item, QString path, quint64 generation, TracePointer trace,
              QList<IndexedFile> files, Settings settings, ImportFunction importFunction,
              FileLook look)
        : m_item(item)
        , m_path(std::move(path))
        , m_generation(generation)
        , m_trace(std::move(trace))
        , m_files(std::move(files))
        , m_settings(std::move(settings))
        , m_import(std::move(importFunction))
        , m_look(std::move(look))
    {
        // The item keeps raw pointers to its jobs in m_jobs and deletes them itself. With
        // auto-deletion the pool would free a job after run(), while the list and the queued
        // finishImport() call still pointed to it.
        setAutoDelete(false);
    }

    void run() override;

    QPointer<PreviewViewport> m_item;
    const QString m_path;
    const quint64 m_generation;
    const TracePointer m_trace;
    const QList<IndexedFile> m_files;
    const Settings m_settings;
    const ImportFunction m_import;
    const FileLook m_look;
    // Set by the GUI thread and read once, at the start of run(). An import already past that
    // point runs to its end.
    std::atomic<bool> cancelled{false};
    // Set by the worker and read by the GUI thread to tell a job that may still be taken back from
    // one that has to be left to finish.
    std::atomic<bool> started{false};
};

namespace {

void mark(const PreviewViewport::TracePointer &trace, const char *stage)
{
    if (trace)
        trace->mark(stage);
}

// Wraps an error text as a scene, so that a failed look at the file travels the same way as a
// failed import and finishImport() can publish scene->error for both.
PreviewScene failedScene(const QString &error)
{
    PreviewScene scene;
    scene.error = error;
    return scene;
}

// Closes a trace whose work was thrown away. A null stage means only that no last mark is added; a
// null trace is ignored.
void finishStale(const PreviewViewport::TracePointer &trace, const char *stage)
{
    if (!trace)
        return;
    trace->setStale(true);
    if (stage)
        trace->mark(stage);
    trace->finish();
}

} // namespace

// Works through cancellation, the file look, the cache, the import and the material binding, in
// that order, so the cheap checks come before the expensive steps. As long as the item is there,
// each outcome ends in a queued finishImport(), even a cancelled one, because that call takes the
// job off m_jobs and deletes it.
void PreviewViewport::ImportJob::run()
{
    // Started before cancelled is read: discarding leaves a started job alone.
    started.store(true);
    mark(m_trace, "worker start");
    // Stays null only when the job was cancelled; finishImport() takes null to mean that there is
    // nothing to publish.
    ScenePointer scene;
    if (cancelled.load()) {
        if (m_trace) {
            m_trace->setStale(true);
            m_trace->mark("cancelled");
        }
        mark(m_trace, "worker completion");
    } else if (const FileStamp source = m_look ? m_look(m_path) : FileStamp::of(m_path);
               !source.isFile()) {
        // Looked at here, not on the window's thread: the mesh may lie on a
        // share that stopped answering.
        scene = std::make_shared<const PreviewScene>(failedScene(errorMissing));
        mark(m_trace, "worker completion");
    } else if (source.size >= PreviewViewport::MaxSourceBytes) {
        scene = std::make_shared<const PreviewScene>(failedScene(errorTooLarge));
        mark(m_trace, "worker completion");
    } else {
        // Without a key the import still runs, but its scene is neither looked up nor stored.
        const std::optional<PreviewSceneCache::Key> key = PreviewSceneCache::makeKey(m_path);
        mark(m_trace, "cache lookup");
        ScenePointer imported;
        if (key) {
            imported = g_viewportSceneCache.find(*key);
            if (imported) {
                if (m_trace)
                    m_trace->setCacheHit(true);
                mark(m_trace, "cache hit");
            }
        }
        if (!imported) {
            mark(m_trace, "assimp and scene build");
            imported = std::make_shared<const PreviewScene>(m_import ? m_import(m_path)
                                                                     : MeshImporter::load(m_path));
            // Only drawable scenes are cached, so a failed import is tried again on the next load
            // instead of being remembered.
            if (imported->isDrawable() && key)
                g_viewportSceneCache.insert(*key, imported);
        }
        scene = imported;
        if (imported->isDrawable()) {
            // The cache keeps the unbound scene: the asset's files may differ next time.
            scene = std::make_shared<const PreviewScene>(
                PreviewMaterialResolver::resolve(m_path, *imported, m_files, m_settings));
            mark(m_trace, "material resolve");
        }
        mark(m_trace, "worker completion");
    }

    PreviewViewport *item = m_item.data();
    if (!item) {
        finishStale(m_trace, nullptr);
        return;
    }
    // The item waits for its running jobs before it goes, so it is still
    // there to queue on; the queued call dies with it if it goes first.
    const quint64 generation = m_generation;
    // The call holds its own references to the scene and trace, so they live until the GUI thread
    // handles it. The job goes along as a bare pointer, which finishImport() deletes.
    const TracePointer trace = m_trace;
    QMetaObject::invokeMethod(
        item,
        [item, job = this, generation, scene, trace] {
            item->finishImport(job, generation, scene, trace);
        },
        Qt::QueuedConnection);
}

// The default environment is there from the start, so a snapshot taken before any HDRI is set
// already has lighting.
PreviewViewport::PreviewViewport(QQuickItem *parent)
    : PreviewRhiItem(parent)
    , m_environment(PreviewEnvironmentLoader::defaultEnvironment())
{
    // A started import cannot be stopped. The second thread lets a newer request run beside one
    // that is still busy with an older file.
    m_importPool.setMaxThreadCount(2);
    // A negative timeout keeps idle threads alive instead of letting them end and be created again
    // for a later import.
    m_importPool.setExpiryTimeout(-1);
}

PreviewViewport::~PreviewViewport()
{
    // A load under way for this item alone need not run on.
    if (m_environmentLoading && (!m_ownStore || m_environmentStore))
        environmentStore().withdraw(this);
    // All flags are raised before any job is taken back, so a worker that picks up a queued job in
    // the meantime still sees the cancellation and skips the import.
    for (ImportJob *job : std::as_const(m_jobs))
        job->cancelled.store(true);
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        ImportJob *job = *it;
        if (!job->started.load() && m_importPool.tryTake(job)) {
            finishStale(job->m_trace, "cancelled");
            delete job;
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
    // Waits without a time limit. Only afterwards is no worker using a job or the item, so
    // deleting the remaining jobs must stay below this line. Their queued finishImport() calls are
    // discarded with the item.
    m_importPool.waitForDone(-1);
    qDeleteAll(m_jobs);
    m_jobs.clear();
}

PreviewSceneCache &PreviewViewport::sceneCache()
{
    return g_viewportSceneCache;
}

// Each job gets its own copy when it is made, so a change here affects later loads and not the
// ones already queued or running.
void PreviewViewport::setImportFunction(ImportFunction function)
{
    m_importFunction = std::move(function);
}

void PreviewViewport::setFileLook(FileLook look)
{
    m_fileLook = std::move(look);
}

PreviewRhiItemRenderer *PreviewViewport::createRenderer()
{
    return new PreviewRhiRenderer;
}

// Returns an empty string for a URL that is not a local file, which loadPreview() reports as a
// missing mesh.
QString PreviewViewport::localSourcePath() const
{
    return m_source.isLocalFile() ? m_source.toLocalFile() : QString();
}

// Takes the lock because snapshot() reads the same two pointers. A renderer that already copied
// them keeps its scene alive through its own reference.
void PreviewViewport::dropSceneAndTrace()
{
    QMutexLocker locker(&m_mutex);
    m_scene.reset();
    m_trace.reset();
}

// Selects a file without loading it. Local URLs are rebuilt from their path first, so two
// spellings that give the same path count as no change.
void PreviewViewport::setSource(const QUrl &source)
{
    const QUrl normalized = source.isLocalFile() ? QUrl::fromLocalFile(source.toLocalFile()) : source;
    if (normalized == m_source)
        return;
    // Raised before the old jobs are discarded. A running import made under generation 3 then
    // finds 4 in finishImport() and is dropped, although it could not be taken back.
    ++m_generation;
    discardObsoleteQueuedImports();
    m_source = normalized;
    dropSceneAndTrace();
    m_ready = false;
    m_error.clear();
    m_loading = false;
    // Signals go out only after all the fields are reset, so a handler never sees the new source
    // together with the old ready or error state.
    emit sourceChanged();
    emit readyChanged();
    emit errorChanged();
    emit loadingChanged();
    resetView();
    update();
}

void PreviewViewport::setError(const QString &error)
{
    if (error == m_error)
        return;
    m_error = error;
    emit errorChanged();
}

// Does nothing while a load is running or a scene is ready. An earlier error does not block it, so
// calling it again after a failure is a retry.
void PreviewViewport::loadPreview()
{
    if (m_source.isEmpty() || m_loading || m_ready)
        return;
    const QString path = localSourcePath();
    // What is not a local file is no mesh file; whether a local one is there,
    // and its size, the import job finds out.
    if (path.isEmpty()) {
        m_loading = false;
        m_ready = false;
        setError(errorMissing);
        emit loadingChanged();
        emit readyChanged();
        return;
    }
    setError(QString());
    TracePointer trace = PreviewPerformanceTrace::create(g_nextRequestId.fetch_add(1), path);
    {
        QMutexLocker locker(&m_mutex);
        m_trace = trace;
    }
    trace->mark("request received");
    m_loading = true;
    emit loadingChanged();
    loadSource();
    update();
}

void PreviewViewport::loadSource()
{
    discardObsoleteQueuedImports();
    auto *job = new ImportJob(this, localSourcePath(), m_generation, m_trace,
                              m_indexedMaterialFiles, materialSettings(m_indexedMaterialFiles),
                              m_importFunction, m_fileLook);
    // Listed before it is started, so that discarding and the destructor can find the job from the
    // moment a worker may run it.
    m_jobs.append(job);
    m_importPool.start(job, 2147483647);
}

// Takes back the jobs no worker has begun. Those already started are left alone, and their results
// are sorted out by generation when they arrive.
void PreviewViewport::discardObsoleteQueuedImports()
{
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        ImportJob *job = *it;
        if (job->started.load()) {
            ++it;
            continue;
        }
        job->cancelled.store(true);
        // Success means the pool has let go of the job and will never run it, so it is deleted
        // here. Failure means a worker got to it first; it then stays listed until its
        // finishImport() call.
        if (m_importPool.tryTake(job)) {
            finishStale(job->m_trace, "cancelled");
            delete job;
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
}

// Runs on the GUI thread. Every path removes the job from m_jobs and deletes it exactly once, and
// nothing may use the job after that.
void PreviewViewport::finishImport(ImportJob *job, quint64 generation, ScenePointer scene,
                                   TracePointer trace)
{
    m_jobs.removeOne(job);
    mark(trace, "GUI handoff");
    // The item's state now belongs to a newer request, so nothing but the trace is touched here.
    if (generation != m_generation) {
        finishStale(trace, "stale completion");
        delete job;
        return;
    }
    if (!scene) {
        if (trace)
            trace->finish();
        delete job;
        return;
    }
    const bool drawable = scene->isDrawable();
    {
        QMutexLocker locker(&m_mutex);
        // The renderer is given drawable scenes only. For any other, both pointers are cleared and
        // the scene's error text is published instead.
        m_scene = drawable ? scene : ScenePointer();
        m_trace = drawable ? trace : TracePointer();
    }
    m_loading = false;
    m_ready = drawable;
    setError(drawable ? QString() : scene->error);
    // The trace of a drawable scene stays open, since it is passed on to the renderer in the
    // snapshot. A failed one ends here because no frame will follow.
    if (!drawable && trace)
        trace->finish();
    emit loadingChanged();
    emit readyChanged();
    update();
    delete job;
}

// Materials are bound inside the import job, so new files need a new job. The mesh itself can come
// from the cache, which holds scenes without materials.
void PreviewViewport::setMaterialFiles(const QVariantList &files)
{
    const QList<IndexedFile> indexed = indexedMaterialFiles(files);
    if (files == m_materialFiles)
        return;
    m_materialFiles = files;
    m_indexedMaterialFiles = indexed;
    ++m_generation;
    discardObsoleteQueuedImports();
    dropSceneAndTrace();
    const bool wasReady = m_ready;
    const bool wasLoading = m_loading;
    // Only a load that was asked for is repeated: an idle item stays idle, so
    // selecting an asset never imports its mesh behind the user's back.
    const bool loadAsked = wasReady || wasLoading || !m_error.isEmpty();
    // Both flags must be down before loadPreview() is called, as it returns at once while either
    // is set.
    m_ready = false;
    m_loading = false;
    setError(QString());
    emit materialFilesChanged();
    if (wasReady)
        emit readyChanged();
    if (wasLoading)
        emit loadingChanged();
    if (!m_source.isEmpty() && loadAsked)
        loadPreview();
    update();
}

QList<IndexedFile> PreviewViewport::indexedMaterialFiles(const QVariantList &files)
{
    QList<IndexedFile> out;
    for (const QVariant &value : files) {
        const QVariantMap map = value.toMap();
        IndexedFile file;
        // A missing key gives an empty string, or zero for the numeric fields below; it does not
        // reject the entry by itself.
        file.path = map.value(QStringLiteral("path")).toString();
        file.name = map.value(QStringLiteral("name")).toString();
        file.folder = map.value(QStringLiteral("folder")).toString();
        file.extension = map.value(QStringLiteral("extension")).toString();
        file.type = map.value(QStringLiteral("type")).toString();
        file.channel = map.value(QStringLiteral("channel")).toString();
        file.alias = map.value(QStringLiteral("alias")).toString();
        file.previewAlias = map.value(QStringLiteral("previewAlias")).toString();
        file.packed = map.value(QStringLiteral("packed")).toString();
        file.packedChannels = map.value(QStringLiteral("packedChannels")).toString();
        file.normalVariant = map.value(QStringLiteral("normalVariant")).toString();
        file.assetKey = map.value(QStringLiteral("assetKey")).toString();
        file.settingsSignature = map.value(QStringLiteral("settingsSignature")).toString();
        file.size = map.value(QStringLiteral("size")).toLongLong();
        file.modified = map.value(QStringLiteral("modified")).toLongLong();
        file.lod = map.value(QStringLiteral("lod")).toLongLong();
        file.udim = map.value(QStringLiteral("udim")).toLongLong();
        if (file.path.isEmpty())
            continue;
        // The match is exact and case-sensitive: "Texture" is kept, "texture" is dropped.
        if (file.type != QLatin1String("Texture") && file.type != QLatin1String("Material"))
            continue;
        out.append(file);
    }
    return out;
}

// Starts from the default settings and overrides the packed map rules with the channel layout
// stated by the files. If two files name the same packed map, the later one wins.
Settings PreviewViewport::materialSettings(const QList<IndexedFile> &files)
{
    Settings settings = AssetAnalyzer::defaultSettings();
    for (const IndexedFile &file : files) {
        if (file.packed.isEmpty() || file.packedChannels.isEmpty())
            continue;
        // "R:A · G:B · B:C" splits into three pieces and gives red "A", green "B" and blue "C".
        // Text with two or four pieces is ignored and leaves the default rule in place.
        const QStringList pieces =
            file.packedChannels.split(QStringLiteral(" \u00B7 "), Qt::SkipEmptyParts);
        if (pieces.size() != 3)
            continue;
        // Takes what follows the first colon, without surrounding spaces: "G: Rough" gives
        // "Rough". A piece without a colon gives an empty channel.
        auto channelOf = [](const QString &piece) {
            const qsizetype colon = piece.indexOf(QLatin1Char(':'));
            return (colon < 0 ? QString() : piece.mid(colon + 1)).trimmed();
        };
        // Starts from the existing rule, or an empty one for an unknown name, so anything in it
        // besides the three channels is kept.
        PackedMapRule rule = settings.packedMaps.value(file.packed);
        rule.red = channelOf(pieces.at(0));
        rule.green = channelOf(pieces.at(1));
        rule.blue = channelOf(pieces.at(2));
        settings.packedMaps.insert(file.packed, rule);
    }
    return settings;
}

void PreviewViewport::setHdriPath(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed == m_hdriPath)
        return;
    reloadHdri(trimmed);
}

// Unlike setHdriPath(), this also runs for an unchanged path, which is how an edited file is
// picked up.
void PreviewViewport::reloadHdri(const QString &path)
{
    const QString trimmed = path.trimmed();
    const bool pathChanged = trimmed != m_hdriPath;
    m_hdriPath = trimmed;
    // The callback below keeps this number; a later request raises the counter, so a late answer
    // for the older one is ignored.
    const quint64 generation = ++m_environmentGeneration;
    PreviewEnvironmentStore &store = environmentStore();
    store.withdraw(this);
    // What the file gave when it was last looked at shows at once; the file
    // itself is looked at off this thread (a share that stopped answering
    // would hold the window), and a changed one replaces it when loaded.
    const std::optional<PreviewEnvironmentStore::Result> known = store.find(trimmed);
    if (known)
        applyEnvironment(trimmed, *known);
    // The decode and prefilter take seconds: until then the environment drawn
    // now stays.
    m_environmentLoading = !known;
    if (!trimmed.isEmpty()) {
        const bool shownAlready = known.has_value();
        store.request(trimmed, this, [this, generation, trimmed, shownAlready](
                                         const PreviewEnvironmentStore::Result &result) {
            if (generation != m_environmentGeneration)
                return;
            m_environmentLoading = false;
            if (shownAlready) {
                // Uses the same fallback as applyEnvironment(), so a failed load compares equal to
                // the default environment already shown.
                const PreviewEnvironmentPointer shown =
                    result.environment ? result.environment
                                       : PreviewEnvironmentLoader::defaultEnvironment();
                // The lock must end with this block: applyEnvironment() takes the same mutex,
                // which is not recursive, and would otherwise deadlock.
                QMutexLocker locker(&m_mutex);
                if (shown == m_environment && result.error == m_hdriError)
                    return; // the file is as it was when last looked at
            }
            applyEnvironment(trimmed, result);
        });
    }
    if (pathChanged)
        emit hdriPathChanged();
}

// Publishes a result whether it succeeded or not. A result without an environment switches to the
// default one, so the renderer is not left with a null pointer or the previous file's lighting.
void PreviewViewport::applyEnvironment(const QString &path, const PreviewEnvironmentStore::Result &result)
{
    PreviewEnvironmentPointer environment =
        result.environment ? result.environment : PreviewEnvironmentLoader::defaultEnvironment();
    {
        QMutexLocker locker(&m_mutex);
        m_environment = std::move(environment);
    }
    if (!result.error.isEmpty())
        qCWarning(lcViewport).noquote()
            << QStringLiteral("Preview environment could not be loaded: %1")
                   .arg(PreviewEnvironmentStore::localPath(path));
    if (result.error != m_hdriError) {
        m_hdriError = result.error;
        emit hdriErrorChanged();
    }
    update();
}

// A store that was set is used only while it exists; the guarded pointer turns null when it is
// destroyed, and the shared store takes over.
PreviewEnvironmentStore &PreviewViewport::environmentStore()
{
    if (m_ownStore && m_environmentStore)
        return *m_environmentStore;
    return PreviewEnvironmentStore::shared();
}

void PreviewViewport::setEnvironmentStore(PreviewEnvironmentStore *store)
{
    // Withdraws while the old store is still the current one; after the assignment the call would
    // go to the new store. Passing null returns to the shared store.
    environmentStore().withdraw(this);
    m_environmentStore = store;
    m_ownStore = store != nullptr;
}

// The error pointer may be null. It is cleared first, so an old text does not survive a success,
// and an empty path counts as a request for the default, not as a failure.
PreviewEnvironmentPointer PreviewViewport::loadEnvironment(const QString &path, QString *error)
{
    if (error)
        error->clear();
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return PreviewEnvironmentLoader::defaultEnvironment();
    const QString local = PreviewEnvironmentStore::localPath(trimmed);
    const PreviewEnvironmentStore::Result result = PreviewEnvironmentStore::decode(local);
    if (result.environment)
        return result.environment;
    if (error)
        *error = result.error;
    qCWarning(lcViewport).noquote()
        << QStringLiteral("Preview environment could not be loaded: %1").arg(local);
    return PreviewEnvironmentLoader::defaultEnvironment();
}

// The angle is neither wrapped nor clamped: 370 stays 370. The comparison is relative, so at a yaw
// of exactly 0 any other value counts as a change.
void PreviewViewport::setYaw(float yaw)
{
    if (qFuzzyCompare(yaw, m_yaw))
        return;
    m_yaw = yaw;
    emit viewChanged();
    update();
}

void PreviewViewport::setPitch(float pitch)
{
    // Clamped before the comparison: 90 becomes 82, and dragging further at the limit neither
    // signals nor redraws.
    const float clamped = std::clamp(pitch, -PitchLimit, PitchLimit);
    if (qFuzzyCompare(clamped, m_pitch))
        return;
    m_pitch = clamped;
    emit viewChanged();
    update();
}

void PreviewViewport::resetView()
{
    setYaw(InitialYaw);
    setPitch(InitialPitch);
}

void PreviewViewport::setGradientCenter(const QColor &color)
{
    if (color == m_gradientCenter)
        return;
    m_gradientCenter = color;
    emit gradientChanged();
    update();
}

void PreviewViewport::setGradientEdge(const QColor &color)
{
    if (color == m_gradientEdge)
        return;
    m_gradientEdge = color;
    emit gradientChanged();
    update();
}

// Clearing the ready flag lets loadPreview() run again after the failure.
void PreviewViewport::reportRenderFailure(const QString &message)
{
    m_loading = false;
    m_ready = false;
    setError(message);
    TracePointer trace;
    {
        // Only the pointer is copied under the lock; the trace is finished outside it.
        QMutexLocker locker(&m_mutex);
        trace = m_trace;
    }
    finishStale(trace, "render failure");
    emit readyChanged();
    emit loadingChanged();
}

// The shared pointers keep the scene, environment and trace alive for the renderer even if the
// item replaces them right afterwards. The angles and colours are written without the mutex, so
// this relies on the GUI thread being held during the sync.
PreviewViewport::Snapshot PreviewViewport::snapshot() const
{
    QMutexLocker locker(&m_mutex);
    Snapshot snapshot;
    snapshot.scene = m_scene;
    snapshot.environment = m_environment;
    snapshot.trace = m_trace;
    snapshot.yaw = m_yaw;
    snapshot.pitch = m_pitch;
    snapshot.gradientCenter = m_gradientCenter;
    snapshot.gradientEdge = m_gradientEdge;
    return snapshot;
}
