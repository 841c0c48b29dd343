#pragma once

#include "library/FileStamp.h"
#include "library/IndexedFile.h"
#include "library/Settings.h"
#include "preview/PreviewEnvironmentData.h"
#include "preview/PreviewPerformanceTrace.h"
#include "preview/PreviewScene.h"
#include "preview/viewport/PreviewEnvironmentStore.h"
#include "preview/viewport/PreviewRhiItem.h"

#include <QColor>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>

class PreviewSceneCache;

// The interactive 3D preview of one mesh file (the QML element
// PreviewViewport). It looks at the source file (is it there, is it below
// the size limit), imports the mesh and binds its materials on a pool of two
// threads of its own, keeps the resulting scene, the lighting environment and
// the view angles, and publishes its state as properties. Its renderer
// (PreviewRhiRenderer) copies that state on the render thread and draws it; a
// render failure comes back as `error`.
//
// Nothing is imported until loadPreview() is called; results of an import
// for an older source or older material files are dropped by generation.
// The GUI thread never looks at the mesh file itself: on a share that stops
// answering only the import thread waits, `loading` meanwhile, and a missing
// or too large file comes back as `error` when the look answers.
// Environments load through the process's PreviewEnvironmentStore, off the
// GUI thread, which never looks at the HDRI file itself: the previous one
// stays drawn until the new one is ready (one known from an earlier load
// shows at once, and is replaced if the file changed since), and `hdriError`
// follows when the load ends; a load for a path that has been replaced since
// is dropped.
class PreviewViewport : public PreviewRhiItem
{
    Q_OBJECT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QString hdriPath READ hdriPath WRITE setHdriPath NOTIFY hdriPathChanged)
    Q_PROPERTY(QString hdriError READ hdriError NOTIFY hdriErrorChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(float yaw READ yaw WRITE setYaw NOTIFY viewChanged)
    Q_PROPERTY(float pitch READ pitch WRITE setPitch NOTIFY viewChanged)
    Q_PROPERTY(QColor gradientCenter READ gradientCenter WRITE setGradientCenter
                   NOTIFY gradientChanged)
    Q_PROPERTY(QColor gradientEdge READ gradientEdge WRITE setGradientEdge NOTIFY gradientChanged)
    Q_PROPERTY(QVariantList materialFiles READ materialFiles WRITE setMaterialFiles
                   NOTIFY materialFilesChanged)

public:
    using ScenePointer = std::shared_ptr<const PreviewScene>;
    using TracePointer = std::shared_ptr<PreviewPerformanceTrace>;
    // Turns a local mesh path into a scene on an import thread; the default
    // is MeshImporter::load. Tests replace it to hold imports at will.
    using ImportFunction = std::function<PreviewScene(const QString &path)>;

    // What the renderer copies on every synchronize.
    struct Snapshot
    {
        ScenePointer scene;
        PreviewEnvironmentPointer environment;
        TracePointer trace;
        float yaw = -45.0f;
        float pitch = 45.0f;
        QColor gradientCenter;
        QColor gradientEdge;
    };

    static constexpr qint64 MaxSourceBytes = 104857600;
    static constexpr float InitialYaw = -45.0f;
    static constexpr float InitialPitch = 45.0f;
    static constexpr float PitchLimit = 82.0f;

    explicit PreviewViewport(QQuickItem *parent = nullptr);
    // Cancels queued imports and waits for running ones (the process's exit
    // bounds a wait on a file system that does not answer).
    ~PreviewViewport() override;

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    QString hdriPath() const { return m_hdriPath; }
    void setHdriPath(const QString &path);
    QString hdriError() const { return m_hdriError; }
    bool loading() const { return m_loading; }
    bool ready() const { return m_ready; }
    QString error() const { return m_error; }
    float yaw() const { return m_yaw; }
    void setYaw(float yaw);
    float pitch() const { return m_pitch; }
    void setPitch(float pitch);
    QColor gradientCenter() const { return m_gradientCenter; }
    void setGradientCenter(const QColor &color);
    QColor gradientEdge() const { return m_gradientEdge; }
    void setGradientEdge(const QColor &color);
    QVariantList materialFiles() const { return m_materialFiles; }
    void setMaterialFiles(const QVariantList &files);

    Q_INVOKABLE void reloadHdri(const QString &path);
    Q_INVOKABLE void resetView();
    Q_INVOKABLE void loadPreview();

    // Render thread, while the GUI thread waits in the scene graph's sync.
    Snapshot snapshot() const;
    // GUI thread, queued from the renderer.
    void reportRenderFailure(const QString &message);

    void setImportFunction(ImportFunction function);
    // Replaces how an import thread looks at the source file (tests hold it
    // as a share that stops answering would); empty: FileStamp::of.
    void setFileLook(FileLook look);
    // The store environments load through; the process's shared one unless set.
    void setEnvironmentStore(PreviewEnvironmentStore *store);
    // Whether the environment of the current path is still loading.
    bool environmentLoading() const { return m_environmentLoading; }
    // Import jobs handed to the pool and not yet finished or taken back.
    int pendingImportCount() const { return int(m_jobs.size()); }
    // Shared by every viewport of the process (256 MiB); not the thumbnail
    // service's cache.
    static PreviewSceneCache &sceneCache();

    // Loads on the calling thread, with no cache; no item state. The default
    // environment and an error text when the file cannot be used.
    static PreviewEnvironmentPointer loadEnvironment(const QString &path, QString *error);
    // Used by the item and exposed for tests; no item state.
    static QList<IndexedFile> indexedMaterialFiles(const QVariantList &files);
    static Settings materialSettings(const QList<IndexedFile> &files);

signals:
    void sourceChanged();
    void hdriPathChanged();
    void hdriErrorChanged();
    void loadingChanged();
    void readyChanged();
    void errorChanged();
    void viewChanged();
    void gradientChanged();
    void materialFilesChanged();

protected:
    PreviewRhiItemRenderer *createRenderer() override;

private:
    class ImportJob;

    void setError(const QString &error);
    void loadSource();
    void discardObsoleteQueuedImports();
    void finishImport(ImportJob *job, quint64 generation, ScenePointer scene, TracePointer trace);
    void dropSceneAndTrace();
    PreviewEnvironmentStore &environmentStore();
    void applyEnvironment(const QString &path, const PreviewEnvironmentStore::Result &result);
    QString localSourcePath() const;

    mutable QMutex m_mutex;
    QUrl m_source;
    QString m_hdriPath;
    QString m_hdriError;
    bool m_loading = false;
    bool m_ready = false;
    QString m_error;
    float m_yaw = InitialYaw;
    float m_pitch = InitialPitch;
    QColor m_gradientCenter{0x2E, 0x2E, 0x2E};
    QColor m_gradientEdge{0x1D, 0x1D, 0x1D};
    QVariantList m_materialFiles;
    QList<IndexedFile> m_indexedMaterialFiles;

    ScenePointer m_scene;
    PreviewEnvironmentPointer m_environment;
    TracePointer m_trace;
    quint64 m_generation = 0;
    // Changed on the GUI thread at every environment request; older results are dropped.
    quint64 m_environmentGeneration = 0;
    bool m_environmentLoading = false;
    bool m_ownStore = false;
    QPointer<PreviewEnvironmentStore> m_environmentStore;
    ImportFunction m_importFunction;
    FileLook m_fileLook;
    QThreadPool m_importPool;
    QList<ImportJob *> m_jobs;
};
