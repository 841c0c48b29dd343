#pragma once

#include "library/IndexedFile.h"
#include "library/Settings.h"
#include "preview/PreviewRepresentationKind.h"
#include "preview/PreviewScene.h"
#include "preview/PreviewThumbnailCache.h"
#include "preview/PreviewThumbnailKeyMemory.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class PreviewSceneCache;

// Turns requests for mesh thumbnails into WebP files in the thumbnail cache.
// Requests wait in one priority queue; at most four imports run at a time on
// the import pool and one render at a time on the render pool. Every accepted
// request ends in exactly one set of finished signals on the GUI thread,
// unless the service is destroyed first.
class PreviewThumbnailService : public QObject
{
    Q_OBJECT

public:
    enum RequestPriority {
        Priority = 0,    // front of the queue; the newest starts first
        Background = 1,  // back of the queue
    };

    struct RenderResult
    {
        QString thumbnailPath;
        QString error;
        bool success = false;
        PreviewThumbnailCache::MaterialState materialState;
        QString settingsSignature;
        bool materialAppearanceResolved = false;
        PreviewRepresentationKind provenance = PreviewRepresentationKind::None;
    };

    struct Stats
    {
        int pending = 0;
        int activeImports = 0;
        int maxActiveImports = 0;
        int renderQueue = 0;
        quint64 importsCompleted = 0;
        quint64 succeeded = 0;
        quint64 failed = 0;
        quint64 cacheHits = 0;
    };

    using RenderFunction =
        std::function<RenderResult(const QString &path, const PreviewScene &scene)>;
    using MaterialRenderFunction = std::function<RenderResult(
        const QString &path, const PreviewScene &scene,
        const PreviewThumbnailCache::MaterialState &materialState,
        const QString &settingsSignature)>;

    static constexpr int kImportThreads = 4;
    static constexpr qint64 kMaxSourceBytes = 104857600;

    // `cache` must outlive the service. The int is not read: the import pool
    // always has four threads.
    PreviewThumbnailService(PreviewSceneCache &cache, RenderFunction fn, int importThreads,
                            QObject *parent = nullptr);
    PreviewThumbnailService(PreviewSceneCache &cache, MaterialRenderFunction fn,
                            int importThreads, QObject *parent = nullptr);
    // Drops the queue, waits for running jobs; no signal follows.
    ~PreviewThumbnailService() override;
    // The same ahead of destruction, waiting for the running jobs at most
    // `bound`: quitting leaves an import that waits on a share gone quiet to
    // it. True when no job runs any more. No signal follows either way; the
    // service must then be kept until its jobs have ended.
    bool stop(std::chrono::milliseconds bound);

    // Run once on the render thread, ahead of any render, as soon as the first request
    // misses every cache and starts its import, so that the renderer's one-time start-up
    // (PreviewThumbnailRenderer::warmUp) overlaps that import. Its argument says when
    // optional work is not worth doing: a render already waits, or the service is being
    // destroyed. Unset, nothing runs.
    using RenderWarmUp = std::function<void(const std::function<bool()> &skipOptional)>;
    void setRenderWarmUp(RenderWarmUp warmUp);

    // What the memories beside the thumbnail cache hold for a request, found without
    // importing anything: the thumbnail it led to while every file it depends on is
    // unchanged, or the import failure its unchanged files met before.
    struct Remembered
    {
        bool failed = false;
        QString thumbnailPath; // a success: the thumbnail file
        QString error;         // a failure: its error text
        PreviewThumbnailCache::MaterialState materialState;
        bool materialAppearanceResolved = false;
    };
    // Any thread; reads files only. A request with the same arguments gets this answer
    // unless a file changes meanwhile.
    static std::optional<Remembered> recallRemembered(const QString &sourcePath,
                                                      const QList<IndexedFile> &files,
                                                      const Settings &settings);
    // Makes the next request with these arguments import the mesh again even when
    // its files did not change since its import failed.
    static void forgetFailure(const QString &sourcePath, const QList<IndexedFile> &files,
                              const Settings &settings);

    bool request(const QString &sourcePath, const QList<IndexedFile> &files,
                 const Settings &settings, RequestPriority priority);
    Q_INVOKABLE bool request(const QString &sourcePath);
    bool promote(const QString &sourcePath);
    Stats stats() const;

    static QString normalizedPath(const QString &path);

signals:
    void finished(const QString &path, const QString &thumbnailPath, bool success,
                  const QString &error);
    void finishedWithProvenance(const QString &path, const QString &thumbnailPath, bool success,
                                const QString &error, PreviewRepresentationKind provenance);
    void finishedWithMaterialState(const QString &path, const QString &thumbnailPath,
                                   bool success, const QString &error,
                                   bool materialAppearanceResolved);

private:
    class Job;
    class RenderJob;

    struct QueuedRequest
    {
        QString key;
        QString sourcePath;
        QList<IndexedFile> files;
        Settings settings;
        QString settingsSignature;
        RequestPriority priority = Background;
    };

    PreviewThumbnailService(PreviewSceneCache &cache, QObject *parent);

    static std::optional<Remembered> recallRemembered(const QByteArray &requestSignature);

    // Called by the jobs from their pool threads.
    void importStarted();
    void importFinished();
    void cacheHit();
    void renderStarted();
    void importMissedCaches();

    // Reached by the jobs on the GUI thread through queued calls.
    void imported(const QString &key, const QString &sourcePath,
                  std::shared_ptr<const PreviewScene> scene, const RenderResult &result,
                  qint64 sourceSize, qint64 sourceMtime,
                  std::shared_ptr<const PreviewThumbnailKeyMemory::Pending> remember = {});
    void complete(const QString &key, const QString &sourcePath, const RenderResult &result);
    void startPending();

    PreviewSceneCache &m_sceneCache;
    RenderFunction m_renderFunction;
    MaterialRenderFunction m_materialRenderFunction;
    QThreadPool m_importPool;
    QThreadPool m_renderPool;
    RenderWarmUp m_renderWarmUp;
    std::atomic<bool> m_renderWarmUpQueued{false};
    std::atomic<bool> m_closing{false};
    QMutex m_inFlightMutex;
    QSet<QString> m_inFlight;
    QList<QueuedRequest> m_queue;
    int m_dispatchedImports = 0;
    bool m_shuttingDown = false;

    std::atomic<int> m_activeImports{0};
    std::atomic<int> m_maxActiveImports{0};
    std::atomic<quint64> m_importsCompleted{0};
    std::atomic<quint64> m_succeeded{0};
    std::atomic<quint64> m_failed{0};
    std::atomic<quint64> m_cacheHits{0};
    std::atomic<int> m_renderQueue{0};
};
