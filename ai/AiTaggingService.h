#pragma once

#include "ai/AiPreviewMetadata.h"
#include "ai/AiTagScore.h"
#include "ai/AiTagVectorAsset.h"
#include "ai/AiTaggingInput.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

// Asks for AI tag suggestions, one request per asset. Requests are checked on
// the caller's thread, wait in a queue of at most 256 and are processed one at
// a time on the single thread of a private pool: the worker loads the
// tag-vector file once, then loads the image model. This build has no
// inference runtime, so every model load fails with a fixed text and every
// request that gets that far ends with it.
//
// The service lives on the GUI thread: every public call, every result and
// every signal happens there; the worker reaches it only through queued calls
// guarded by a QPointer. Each accepted request ends in one taggingFinished
// unless it is cancelled first (cancelAll, disabling, new paths,
// destruction): a cancelled request reports nothing.
class AiTaggingService : public QObject
{
    Q_OBJECT

public:
    struct PendingRequest
    {
        QString key; // trimmed
        QList<AiTaggingInput> inputs; // absolute paths, facets filled in
        quint64 generation = 0;
    };

    // Nothing advances the counters yet: there is no runtime to measure.
    struct PerformanceStats
    {
        qint64 modelLoadDuration = -1;
        qint64 encodedRequests = 0;
        qint64 encodedImages = 0;
        qint64 preprocessMicroseconds = 0;
        qint64 inferenceMicroseconds = 0;
        qint64 selectionMicroseconds = 0;
        qint64 totalMicroseconds = 0;
    };

    // What the absent runtime would answer for one request.
    struct RuntimeAnswer
    {
        QList<AiTagScore> tags;
        QString error; // not empty: the request failed and its tags are dropped
    };
    // Stands in for the runtime in tests: called on the worker, once the
    // tag vectors are loaded, with a request's key and inputs; it may block.
    // While one is set the model is not loaded. The application never sets it.
    using TestRuntime =
        std::function<RuntimeAnswer(const QString &key, const QList<AiTaggingInput> &inputs)>;

    static constexpr int kCapacity = 256;

    explicit AiTaggingService(QObject *parent = nullptr);
    // Drops the queue and waits, without a time limit, for the request being
    // processed; its longest step is one read of a tag-vector file (64 MiB at
    // most). No signal follows.
    ~AiTaggingService() override;

    // Absolute forms of both; blank means not configured. New paths drop
    // every queued request without a result and unload what was loaded.
    void setRuntimeAssetPaths(const QString &modelPath, const QString &tagVectorPath);
    // Disabling drops every queued request without a result.
    void setEnabled(bool enabled);
    // False, with nothing reported, for a blank key, no inputs, an input
    // with a blank path or an ineligible preview, while disabled, for a key
    // already queued or in process, or with the queue full. Facets 0 become
    // the default facets of the input's kind and source.
    bool request(const QString &assetKey, const QList<AiTaggingInput> &inputs);
    bool request(const QString &assetKey, const QString &previewPath,
                 const AiPreviewMetadata &metadata);
    // Enabled, not being destroyed and room in the queue; keys play no part.
    bool canAcceptRequest() const;
    bool hasRuntimeFailure() const;
    // Drops the queue; the request being processed runs on but reports nothing.
    void cancelAll();
    // Drops the queue; the request being processed still reports.
    void cancelPending();
    // The worker lets go of the tag vectors and the runtime when next idle.
    void unloadRuntime();

    bool isEnabled() const;
    bool vectorsLoaded() const;
    bool modelLoaded() const;
    QString lastError() const;
    PerformanceStats performanceStats() const;
    int pendingCount() const;
    int activeCount() const;
    int queueCapacity() const { return m_capacity; }
    bool isIdle() const;
    // Loads on the calling thread what a request needs; false with the reason.
    bool ensureRuntimeLoaded(QString *error);

    void setTestRuntime(TestRuntime runtime);

signals:
    void taggingFinished(const QString &assetKey, const QList<AiTagScore> &tags,
                         const QString &error);
    // Right after each taggingFinished: results reported since construction,
    // and requests still queued.
    void progressChanged(int completed, int pending);
    void queueStateChanged(int pending, int active);
    // The queue is empty and nothing is in process. May come twice per drain.
    void queueDrained();

private:
    class QueueJob;
    struct Runtime;

    // Worker side (the pool's thread).
    void runQueue();
    void process(const PendingRequest &request);
    bool ensureRuntimeLoadedForWorker(QString *error);
    bool loadTagVectors(const QString &path, QString *error);
    bool loadModel(const QString &path, QString *error);

    // Posting: any thread; the calls run on the service's thread in order.
    void emitResult(const QString &assetKey, const QList<AiTagScore> &tags, const QString &error,
                    quint64 generation);
    void emitQueueStateChanged(int pending, int active, bool drained);
    void deliverResult(const QString &assetKey, const QList<AiTagScore> &tags,
                       const QString &error, quint64 generation);

    // Under m_stateMutex: true when the caller must start a job once unlocked.
    bool claimWorkerLocked();
    void startQueueJob();

    // Declared so that they go in the reverse of this order: the paths and
    // texts, the pool (joined by the destructor first), the keys, the queue,
    // the vectors, the runtime, then the mutexes.
    mutable QMutex m_stateMutex;
    mutable QMutex m_runtimeMutex; // taken before m_stateMutex, never after
    std::unique_ptr<Runtime> m_runtimeHandle;
    std::shared_ptr<const AiTagVectorAsset> m_tagVectors;
    // The file the installed vectors came from (device, inode, size, time):
    // a file replaced since is read again.
    QString m_tagVectorIdentity;
    TestRuntime m_testRuntime;
    QList<PendingRequest> m_queue;
    QSet<QString> m_pendingKeys; // queued, in process or result not yet delivered
    QThreadPool m_pool;
    std::atomic<quint64> m_generation{0};
    std::atomic<int> m_completedCount{0};
    std::atomic<qint64> m_encodedRequests{0};
    std::atomic<qint64> m_encodedImages{0};
    std::atomic<qint64> m_preprocessMicroseconds{0};
    std::atomic<qint64> m_inferenceMicroseconds{0};
    std::atomic<qint64> m_selectionMicroseconds{0};
    std::atomic<qint64> m_totalMicroseconds{0};
    QString m_lastErrorText;
    QString m_modelPath;
    QString m_tagVectorPath;
    qint64 m_modelLoadDuration = -1;
    bool m_workerScheduled = false;
    bool m_shuttingDown = false;
    bool m_enabled = true;
    bool m_unloadRequested = false;
    int m_activeRequests = 0;
    const int m_capacity = kCapacity;
};
