/*
 * Runs tagging requests one after another on a single worker thread and reports the results by
 * signals on the service's own thread. A request is checked and queued by the caller, taken by
 * runQueue(), handled in process() and posted back to deliverResult(). The state mutex guards the
 * queue, keys, paths and vectors; where the runtime mutex is needed together with it, the runtime
 * mutex is taken first. A generation number ties each request to the settings it was queued under:
 * cancelling everything, changing paths or disabling raises it, and answers from an older
 * generation are dropped without a taggingFinished.
 */
#include "ai/AiTaggingService.h"

#include "ai/AiFacet.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>
#include <QRunnable>

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace {

QString cancelledText() { return QStringLiteral("Local AI request was cancelled."); }
QString disabledText() { return QStringLiteral("Local AI tagging is disabled."); }
QString vectorsNotConfiguredText() { return QStringLiteral("AI tag-vector asset location is not configured."); }
QString vectorsInvalidText() { return QStringLiteral("AI tag-vector asset failed validation."); }
QString modelNotConfiguredText() { return QStringLiteral("AI model location is not configured."); }
QString runtimeMissingText()
{
    return QStringLiteral(
        "AI image tagging is unavailable because ONNX Runtime support is not enabled in this build.");
}
QString modelLoadFailedText() { return QStringLiteral("Unable to load AI model."); }
QString noEncoderText() { return QStringLiteral("AI runtime is unavailable."); }

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// A blank path counts as not configured. Without the test, a path of spaces would be resolved
// against the current directory and look like a real one.
QString absoluteOrEmpty(const QString &path)
{
    return path.trimmed().isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

// Which file a path names right now: a replaced file (a new inode, size or
// time) or a vanished one reads differently. Empty when nothing is there.
QString fileIdentity(const QString &path)
{
    if (path.isEmpty())
        return {};
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    // The parts are only compared as text, so the nanoseconds need no padding: 5 ns after second
    // 100 reads "100.5".
    return QStringLiteral("%1:%2:%3:%4.%5")
        .arg(quint64(status.st_dev))
        .arg(quint64(status.st_ino))
        .arg(qint64(status.st_size))
        .arg(qint64(status.st_mtim.tv_sec))
        .arg(qint64(status.st_mtim.tv_nsec));
}

} // namespace

// The inference runtime's session would live here; this build has none.
struct AiTaggingService::Runtime
{
};

class AiTaggingService::QueueJob : public QRunnable
{
public:
    explicit QueueJob(AiTaggingService *service) : m_service(service) {}

    void run() override
    {
        // The service's destructor waits for this job, so a service seen
        // here stays alive until the job ends.
        if (AiTaggingService *service = m_service.data())
            service->runQueue();
    }

private:
    QPointer<AiTaggingService> m_service;
};

AiTaggingService::AiTaggingService(QObject *parent) : QObject(parent)
{
    // One thread keeps requests in queue order and means that a job started while another is
    // ending has to wait for it. The negative expiry keeps the idle thread alive between jobs.
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
}

AiTaggingService::~AiTaggingService()
{
    {
        // The lock must be released before the wait below, since the worker takes the same mutex
        // to see m_shuttingDown and finish.
        QMutexLocker lock(&m_stateMutex);
        m_shuttingDown = true;
        ++m_generation;
        m_queue.clear();
        m_pendingKeys.clear();
    }
    // Unbounded: the request in process finds itself cancelled at its next
    // check, and no step of it takes longer than reading one file.
    m_pool.waitForDone();
}

// New paths invalidate what was queued or read under the old ones, while unchanged paths leave
// running work alone. Dropped requests get no taggingFinished; the worker reports the new queue
// state when it performs the unload.
void AiTaggingService::setRuntimeAssetPaths(const QString &modelPath, const QString &tagVectorPath)
{
    const QString model = absoluteOrEmpty(modelPath);
    const QString vectors = absoluteOrEmpty(tagVectorPath);
    bool start = false;
    {
        QMutexLocker lock(&m_stateMutex);
        if (m_shuttingDown || (model == m_modelPath && vectors == m_tagVectorPath))
            return;
        ++m_generation;
        m_queue.clear();
        m_pendingKeys.clear();
        m_modelPath = model;
        m_tagVectorPath = vectors;
        m_tagVectors.reset();
        m_tagVectorIdentity.clear();
        m_lastErrorText.clear();
        m_unloadRequested = true;
        start = claimWorkerLocked();
    }
    if (start)
        startQueueJob();
}

void AiTaggingService::setEnabled(bool enabled)
{
    bool start = false;
    {
        QMutexLocker lock(&m_stateMutex);
        if (m_shuttingDown || enabled == m_enabled)
            return;
        m_enabled = enabled;
        if (!enabled) {
            ++m_generation;
            m_queue.clear();
            m_pendingKeys.clear();
            m_unloadRequested = true;
            start = claimWorkerLocked();
        }
    }
    if (start)
        startQueueJob();
}

// All inputs are checked before the queue is touched, so one bad input refuses the whole request.
// A refusal is told only by the false return, with no signal. True means the request was queued,
// not that tagging will succeed.
bool AiTaggingService::request(const QString &assetKey, const QList<AiTaggingInput> &inputs)
{
    const QString key = assetKey.trimmed();
    if (key.isEmpty() || inputs.isEmpty())
        return false;

    // Paths are only made absolute here; no file is read on this thread.
    QList<AiTaggingInput> validated = inputs;
    for (AiTaggingInput &input : validated) {
        if (input.previewPath.trimmed().isEmpty() || !input.metadata.isEligible())
            return false;
        input.previewPath = QFileInfo(input.previewPath).absoluteFilePath();
        if (input.previewPath.isEmpty())
            return false;
        if (!input.facets)
            input.facets = aiDefaultFacets(input.metadata.kind, input.metadata.source);
    }

    bool start = false;
    {
        QMutexLocker lock(&m_stateMutex);
        // A key stays pending from here until its answer is delivered or it is cancelled, so the
        // same key cannot be queued twice. The capacity counts waiting requests, not the one being
        // processed.
        if (m_shuttingDown || !m_enabled || m_pendingKeys.contains(key)
            || m_queue.size() >= m_capacity)
            return false;
        m_pendingKeys.insert(key);
        m_queue.append(PendingRequest{key, validated, m_generation.load()});
        start = claimWorkerLocked();
    }
    if (start)
        startQueueJob();
    return true;
}

bool AiTaggingService::request(const QString &assetKey, const QString &previewPath,
                               const AiPreviewMetadata &metadata)
{
    AiTaggingInput input;
    input.previewPath = previewPath;
    input.metadata = metadata;
    input.facets = aiDefaultFacets(metadata.kind, metadata.source);
    return request(assetKey, QList<AiTaggingInput>{input});
}

// A snapshot: another thread may fill the queue before request() is called, and a key that is
// already pending is still refused there.
bool AiTaggingService::canAcceptRequest() const
{
    QMutexLocker lock(&m_stateMutex);
    return !m_shuttingDown && m_enabled && m_queue.size() < m_capacity;
}

// Reflects failures to load the vectors or the model. Errors such as a disabled service or an
// unset path travel with the request and are not recorded here.
bool AiTaggingService::hasRuntimeFailure() const
{
    QMutexLocker lock(&m_stateMutex);
    return !m_lastErrorText.isEmpty();
}

// Raising the generation also voids a request already being processed: it runs on, but its answer
// is dropped. When active is not 0, queueDrained has to wait for that answer's delivery.
void AiTaggingService::cancelAll()
{
    int active = 0;
    {
        QMutexLocker lock(&m_stateMutex);
        if (m_shuttingDown)
            return;
        ++m_generation;
        m_queue.clear();
        m_pendingKeys.clear();
        active = m_activeRequests;
    }
    emitQueueStateChanged(0, active, active == 0);
}

// Leaves the generation and the active request's key alone, so work already taken from the queue
// still reports its result.
void AiTaggingService::cancelPending()
{
    int active = 0;
    {
        QMutexLocker lock(&m_stateMutex);
        if (m_shuttingDown)
            return;
        while (!m_queue.isEmpty())
            m_pendingKeys.remove(m_queue.takeFirst().key);
        active = m_activeRequests;
    }
    emitQueueStateChanged(0, active, active == 0);
}

void AiTaggingService::unloadRuntime()
{
    bool start = false;
    {
        QMutexLocker lock(&m_stateMutex);
        if (m_shuttingDown)
            return;
        m_unloadRequested = true;
        start = claimWorkerLocked();
    }
    if (start)
        startQueueJob();
}

bool AiTaggingService::isEnabled() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_enabled && !m_shuttingDown;
}

bool AiTaggingService::vectorsLoaded() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_tagVectors && m_tagVectors->isValid();
}

bool AiTaggingService::modelLoaded() const
{
    bool shuttingDown = false;
    {
        QMutexLocker lock(&m_stateMutex);
        shuttingDown = m_shuttingDown;
    }
    // The runtime lock is taken only with the state lock released: the
    // worker holds it while it takes the state lock.
    if (!shuttingDown) {
        QMutexLocker runtimeLock(&m_runtimeMutex);
    }
    return false;
}

QString AiTaggingService::lastError() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_lastErrorText;
}

AiTaggingService::PerformanceStats AiTaggingService::performanceStats() const
{
    PerformanceStats stats;
    {
        QMutexLocker lock(&m_stateMutex);
        stats.modelLoadDuration = m_modelLoadDuration;
    }
    stats.encodedRequests = m_encodedRequests.load();
    stats.encodedImages = m_encodedImages.load();
    stats.preprocessMicroseconds = m_preprocessMicroseconds.load();
    stats.inferenceMicroseconds = m_inferenceMicroseconds.load();
    stats.selectionMicroseconds = m_selectionMicroseconds.load();
    stats.totalMicroseconds = m_totalMicroseconds.load();
    return stats;
}

int AiTaggingService::pendingCount() const
{
    QMutexLocker lock(&m_stateMutex);
    return int(m_queue.size());
}

int AiTaggingService::activeCount() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_activeRequests;
}

bool AiTaggingService::isIdle() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_queue.isEmpty() && m_activeRequests == 0;
}

// Does the work on the calling thread, so it can block on reading the vector file.
bool AiTaggingService::ensureRuntimeLoaded(QString *error)
{
    return ensureRuntimeLoadedForWorker(error);
}

void AiTaggingService::setTestRuntime(TestRuntime runtime)
{
    QMutexLocker lock(&m_stateMutex);
    m_testRuntime = std::move(runtime);
}

// The caller holds m_stateMutex. A true return obliges it to call startQueueJob() after unlocking;
// otherwise the flag stays set and no later call would start a job.
bool AiTaggingService::claimWorkerLocked()
{
    if (m_workerScheduled)
        return false;
    m_workerScheduled = true;
    return true;
}

void AiTaggingService::startQueueJob()
{
    m_pool.start(new QueueJob(this), -1);
}

void AiTaggingService::runQueue()
{
    for (;;) {
        QMutexLocker lock(&m_stateMutex);
        if (m_shuttingDown || m_queue.isEmpty()) {
            // A request queued after this point starts a new job.
            m_workerScheduled = false;
            // Read and cleared under the same lock that frees the worker slot: an unload requested
            // after this finds the slot free and starts its own job, which the single thread runs
            // after this one.
            const bool unload = std::exchange(m_unloadRequested, false);
            const int active = m_activeRequests;
            const int pending = int(m_queue.size());
            lock.unlock();
            if (unload) {
                QMutexLocker runtimeLock(&m_runtimeMutex);
                m_runtimeHandle.reset();
                QMutexLocker stateLock(&m_stateMutex);
                m_tagVectors.reset();
                m_tagVectorIdentity.clear();
                m_modelLoadDuration = -1;
            }
            emitQueueStateChanged(pending, active, active == 0 && pending == 0);
            return;
        }
        const PendingRequest request = m_queue.takeFirst();
        // Raised here but lowered in deliverResult(), on the service's thread. With two requests
        // queued, the worker may finish with both before either answer is delivered, and active
        // then reads 2.
        ++m_activeRequests;
        const int active = m_activeRequests;
        const int pending = int(m_queue.size());
        lock.unlock();
        emitQueueStateChanged(pending, active, false);
        process(request);
    }
}

void AiTaggingService::process(const PendingRequest &request)
{
    bool cancelled = false;
    {
        QMutexLocker lock(&m_stateMutex);
        // A request stamped 4 is skipped once a cancel has raised the generation to 5. This test
        // runs once, before the work; a later cancel is caught in deliverResult().
        cancelled = m_shuttingDown || !m_enabled || request.generation != m_generation.load();
    }

    QString error;
    QList<AiTagScore> tags;
    if (cancelled) {
        error = cancelledText();
    } else if (ensureRuntimeLoadedForWorker(&error)) {
        // Only the test runtime gets here: the product has no encoding step.
        TestRuntime runtime;
        {
            // Copied so that the call below runs without the lock; the runtime may take its time
            // or call back into the service.
            QMutexLocker lock(&m_stateMutex);
            runtime = m_testRuntime;
        }
        if (runtime) {
            RuntimeAnswer answer = runtime(request.key, request.inputs);
            if (answer.error.isEmpty())
                tags = std::move(answer.tags);
            else
                error = answer.error;
        } else {
            error = noEncoderText();
        }
    }
    // Posted for cancelled requests too, because deliverResult() is where the active count goes
    // down again.
    emitResult(request.key, tags, error, request.generation);
}

// Vectors come first, then the model path, then the runtime, and the first failure decides the
// message. With a test runtime set, the model path must still be non-empty, but no model load is
// tried.
bool AiTaggingService::ensureRuntimeLoadedForWorker(QString *error)
{
    QString modelPath;
    QString vectorPath;
    {
        QMutexLocker lock(&m_stateMutex);
        if (m_shuttingDown || !m_enabled) {
            setError(error, disabledText());
            return false;
        }
        modelPath = m_modelPath;
        vectorPath = m_tagVectorPath;
    }

    // One stat per request: vectors read from a file that has since been
    // replaced or removed are not used again.
    const QString identity = fileIdentity(vectorPath);
    bool vectorsReady = false;
    {
        // An empty identity must not match: when the file is gone, the load below then fails and
        // clears the old vectors.
        QMutexLocker lock(&m_stateMutex);
        vectorsReady = m_tagVectors && m_tagVectors->isValid() && !identity.isEmpty()
                       && identity == m_tagVectorIdentity;
    }
    if (!vectorsReady) {
        if (vectorPath.isEmpty()) {
            setError(error, vectorsNotConfiguredText());
            return false;
        }
        if (!loadTagVectors(vectorPath, error))
            return false;
    }

    if (modelPath.isEmpty()) {
        setError(error, modelNotConfiguredText());
        return false;
    }
    {
        QMutexLocker lock(&m_stateMutex);
        if (m_testRuntime)
            return true;
    }
    return loadModel(modelPath, error);
}

bool AiTaggingService::loadTagVectors(const QString &path, QString *error)
{
    // Taken before the read: a file changed during it reads as changed next time.
    const QString identity = fileIdentity(path);
    QString loadError;
    // The file is read without the lock, so callers on other threads are not held up. The const
    // asset is replaced as a whole, not changed in place.
    auto asset = std::make_shared<const AiTagVectorAsset>(AiTagVectorAsset::loadFile(path, &loadError));

    QMutexLocker lock(&m_stateMutex);
    if (asset->isValid()) {
        if (m_shuttingDown)
            return false;
        // A file of paths replaced meanwhile is not installed under the new ones.
        if (path == m_tagVectorPath) {
            m_tagVectors = std::move(asset);
            m_tagVectorIdentity = identity;
            m_lastErrorText.clear();
        }
        setError(error, QString());
        return true;
    }
    const QString text = loadError.isEmpty() ? vectorsInvalidText() : loadError;
    setError(error, text);
    m_lastErrorText = error ? text : vectorsInvalidText();
    // A failed load also drops vectors read earlier, so tags are not chosen from data the file no
    // longer holds.
    if (path == m_tagVectorPath) {
        m_tagVectors.reset();
        m_tagVectorIdentity.clear();
    }
    return false;
}

bool AiTaggingService::loadModel(const QString &path, QString *error)
{
    // The file at `path` is never opened: there is no runtime to read it.
    Q_UNUSED(path);
    {
        QMutexLocker lock(&m_stateMutex);
        if (m_shuttingDown)
            return false;
    }
    // Taken after the state lock above has been released and before it is taken again below, which
    // keeps the order used in runQueue(); the opposite order could deadlock the two.
    QMutexLocker runtimeLock(&m_runtimeMutex);
    if (!m_runtimeHandle)
        m_runtimeHandle = std::make_unique<Runtime>();
    setError(error, runtimeMissingText());
    QMutexLocker lock(&m_stateMutex);
    m_lastErrorText = error ? runtimeMissingText() : modelLoadFailedText();
    m_modelLoadDuration = -1;
    return false;
}

void AiTaggingService::emitResult(const QString &assetKey, const QList<AiTagScore> &tags,
                                  const QString &error, quint64 generation)
{
    QMetaObject::invokeMethod(
        this,
        [service = QPointer<AiTaggingService>(this), assetKey, tags, error, generation] {
            if (service)
                service->deliverResult(assetKey, tags, error, generation);
        },
        Qt::QueuedConnection);
}

// The numbers are those at posting time and may be outdated on arrival. queueDrained follows
// queueStateChanged, and can come twice for one batch: once from the last delivery and once from
// the worker's end.
void AiTaggingService::emitQueueStateChanged(int pending, int active, bool drained)
{
    QMetaObject::invokeMethod(
        this,
        [service = QPointer<AiTaggingService>(this), pending, active, drained] {
            if (!service)
                return;
            emit service->queueStateChanged(pending, active);
            if (drained)
                emit service->queueDrained();
        },
        Qt::QueuedConnection);
}

void AiTaggingService::deliverResult(const QString &assetKey, const QList<AiTagScore> &tags,
                                     const QString &error, quint64 generation)
{
    bool report = false;
    int completed = 0;
    int pending = 0;
    {
        QMutexLocker lock(&m_stateMutex);
        m_activeRequests = std::max(0, m_activeRequests - 1);
        // A stale answer leaves the keys alone: after a reset the same key
        // may already stand for a new request, whose answer must still count.
        const bool current = !m_shuttingDown && generation == m_generation.load();
        // The key goes before the signals, so a receiver of taggingFinished can request the same
        // key again at once. An answer whose key is gone is not reported.
        if (current && m_pendingKeys.remove(assetKey)) {
            completed = ++m_completedCount;
            report = true;
        }
        pending = int(m_queue.size());
    }

    if (report) {
        // Emitted without the lock, since receivers may call request() or cancelAll(), which take
        // it.
        emit taggingFinished(assetKey, error.isEmpty() ? tags : QList<AiTagScore>(), error);
        emit progressChanged(completed, pending);
    }

    // Read after the signals: a receiver may have queued or cancelled meanwhile.
    int active = 0;
    bool drained = false;
    {
        QMutexLocker lock(&m_stateMutex);
        active = m_activeRequests;
        pending = int(m_queue.size());
        drained = pending == 0 && active == 0;
    }
    emitQueueStateChanged(pending, active, drained);
}
