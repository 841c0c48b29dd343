#pragma once

// AppController: the one object the QML talks to ("appController") and the
// owner of the application's services. It lives on the GUI thread.
//
// How the controller grows (several people add to it at once):
// - This header is the controller's whole interface. Each concern (status,
//   windows, library folders and scans, thumbnails, selection, settings,
//   online, Blender, favourites and tags, ...) keeps its properties, public
//   functions, private handlers and state in its own labelled block below;
//   add a new concern as a new block rather than mixing into another's.
//   Only two lists are shared, because their order is the one QML and the
//   destructor see: the `signals:` list (keep the declared order) and the
//   owned-services list (construction order; destroyed in reverse).
// - The member function bodies of a concern live in AppController<Concern>.cpp
//   (AppControllerStatus.cpp, AppControllerWindows.cpp, ...); AppController.cpp
//   holds only construction, destruction and wiring. A new concern adds its
//   file and, in the constructor, one call to its own wire<Concern>() or
//   set-up function at its step.
// - Background work goes through `m_workers` (WorkerRunner): one task per
//   kind, a cancel flag read between steps, results returned as a function
//   that runs on the GUI thread only while the controller lives. Tasks get
//   copies of what they need and open their own Database; they never touch
//   members. After a source of background work changes, call
//   updateBackgroundActivity(); add the source to backgroundActivitySources().
// - Texts from outside the program reach a status through
//   OutsideText::sanitized().
// - Logic testable without the controller goes into its own small class in
//   app/ (one class per file), as BackgroundActivity and WorkerRunner do.

#include "app/BackgroundActivity.h"
#include "app/WorkerRunner.h"
#include "integration/AssetImportPayload.h"
#include "integration/IntegrationManager.h"
#include "integration/IntegrationResult.h"
#include "library/AssetSummary.h"
#include "library/Database.h"
#include "library/Settings.h"
#include "library/Taxonomy.h"
#include "preview/PreviewSceneCache.h"
#include "preview/PreviewThumbnailService.h"
#include "search/AssetListModel.h"
#include "search/LibraryFolderModel.h"
#include "search/SearchCoordinator.h"
#include "search/UnifiedSearchModel.h"
#include "search/UnifiedSearchRemoteResult.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QWindow>

#include <functional>
#include <memory>

class PreviewThumbnailImageProvider;

class AppController : public QObject
{
    Q_OBJECT

    // --- Models (AppController.cpp)
    Q_PROPERTY(QAbstractItemModel *assetsModel READ assetsModel CONSTANT)
    Q_PROPERTY(QAbstractItemModel *foldersModel READ foldersModel CONSTANT)
    Q_PROPERTY(QAbstractItemModel *unifiedSearchModel READ unifiedSearchModel CONSTANT)
    Q_PROPERTY(QAbstractItemModel *quickSearchModel READ quickSearchModel CONSTANT)

    // --- Status and background activity (AppControllerStatus.cpp)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool backgroundActivityActive READ backgroundActivityActive
                   NOTIFY backgroundActivityChanged)
    Q_PROPERTY(QString backgroundActivityLabel READ backgroundActivityLabel
                   NOTIFY backgroundActivityChanged)
    Q_PROPERTY(int backgroundActivityCompleted READ backgroundActivityCompleted
                   NOTIFY backgroundActivityChanged)
    Q_PROPERTY(int backgroundActivityTotal READ backgroundActivityTotal
                   NOTIFY backgroundActivityChanged)
    Q_PROPERTY(bool backgroundActivityIndeterminate READ backgroundActivityIndeterminate
                   NOTIFY backgroundActivityChanged)
    Q_PROPERTY(QString onlineStatus READ onlineStatus NOTIFY onlineStatusChanged)
    Q_PROPERTY(int onlineSyncImported READ onlineSyncImported NOTIFY onlineStatusChanged)
    Q_PROPERTY(int onlineSyncTarget READ onlineSyncTarget CONSTANT)

    // --- Library folders and scans
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)

    // --- Selection
    Q_PROPERTY(qint64 selectedAssetId READ selectedAssetId NOTIFY selectedAssetChanged)
    Q_PROPERTY(QVariantMap selectedDetails READ selectedDetails NOTIFY selectedAssetChanged)
    Q_PROPERTY(QVariantList selectedTags READ selectedTags NOTIFY selectedTagsChanged)

    // --- Favourites, tags and collections
    Q_PROPERTY(QString collectionTechnicalClass READ collectionTechnicalClass
                   NOTIFY collectionChanged)
    Q_PROPERTY(QString collectionTaxonomyPath READ collectionTaxonomyPath
                   NOTIFY collectionChanged)

    // --- Sending to Blender (AppControllerBlender.cpp)
    Q_PROPERTY(QVariantList blenderInstances READ blenderInstances NOTIFY blenderInstancesChanged)
    Q_PROPERTY(QString selectedDcc READ selectedDcc WRITE setSelectedDcc NOTIFY selectedDccChanged)
    Q_PROPERTY(bool selectedAssetBlenderSupported READ selectedAssetBlenderSupported
                   NOTIFY selectedAssetChanged)

    // --- Inspector footer (AppControllerFooter.cpp)
    Q_PROPERTY(QVariantMap inspectorFooterState READ inspectorFooterState
                   NOTIFY inspectorFooterChanged)
    Q_PROPERTY(QString inspectorPrimaryActionLabel READ inspectorPrimaryActionLabel
                   NOTIFY inspectorFooterChanged)
    Q_PROPERTY(bool inspectorPrimaryActionEnabled READ inspectorPrimaryActionEnabled
                   NOTIFY inspectorFooterChanged)
    Q_PROPERTY(bool inspectorDownloadActionVisible READ inspectorDownloadActionVisible
                   NOTIFY inspectorFooterChanged)

public:
    // Creates the window once per process (see ApplicationEntry).
    using WindowFactory = std::function<void()>;

    static constexpr qint64 kSceneCacheBudgetBytes = 268435456;

    explicit AppController(QObject *parent = nullptr);
    // Cancels and joins the background tasks, then the members go in
    // reverse order (the thumbnail service before the scene cache it borrows).
    ~AppController() override;

    // --- Storage paths (AppController.cpp)
    static QString databasePath();
    static QString onlineCatalogPath();

    // --- Start-up trace (AppController.cpp)
    Q_INVOKABLE void traceStartup(const QString &marker);

    // --- Models (AppController.cpp)
    QAbstractItemModel *assetsModel() { return &m_assetsModel; }
    QAbstractItemModel *foldersModel() { return &m_foldersModel; }
    QAbstractItemModel *unifiedSearchModel() { return &m_unifiedSearchModel; }
    QAbstractItemModel *quickSearchModel() { return &m_quickSearchModel; }

    // --- Status and background activity (AppControllerStatus.cpp)
    QString statusMessage() const { return m_statusMessage; }
    QString onlineStatus() const { return m_onlineStatus; }
    bool backgroundActivityActive() const { return m_backgroundActivity.active; }
    QString backgroundActivityLabel() const { return m_backgroundActivity.label; }
    int backgroundActivityCompleted() const { return m_backgroundActivity.completed; }
    int backgroundActivityTotal() const { return m_backgroundActivity.total; }
    bool backgroundActivityIndeterminate() const { return m_backgroundActivity.indeterminate; }
    int onlineSyncImported() const;
    int onlineSyncTarget() const { return BackgroundActivity::kCatalogSyncTarget; }
    void setStatus(const QString &text);
    void setOnlineStatus(const QString &text);
    void updateBackgroundActivity();

    // --- Windows (AppControllerWindows.cpp)
    void setMainWindow(QWindow *window);
    void setQuickSearchWindow(QWindow *window);
    QWindow *mainWindow() const { return m_mainWindow; }
    QWindow *quickSearchWindow() const { return m_quickSearchWindow; }
    void setQuickSearchWindowFactory(WindowFactory factory);
    void setThumbnailImageProvider(PreviewThumbnailImageProvider *provider);
    PreviewThumbnailImageProvider *thumbnailImageProvider() const { return m_thumbnailImageProvider; }
    Q_INVOKABLE void bringMainWindowForward();
    // Runs from the application's about-to-quit signal (and the tray's
    // Quit): stops the background tasks; a second run finds nothing to do.
    void shutdown();

    // --- Library folders and scans
    bool scanning() const { return m_scanning; }

    // --- Selection
    qint64 selectedAssetId() const { return m_selectedAssetId; }
    QVariantMap selectedDetails() const { return m_selectedDetails; }
    QVariantList selectedTags() const;

    // --- Favourites, tags and collections
    QString collectionTechnicalClass() const { return m_collectionTechnicalClass; }
    QString collectionTaxonomyPath() const { return m_collectionTaxonomyPath; }

    // --- Sending to Blender (AppControllerBlender.cpp)
    // One map per running instance: "id" and "name".
    QVariantList blenderInstances() const;
    // "blender" or empty; kept in the settings under "ui/selectedDcc".
    QString selectedDcc() const { return m_selectedDcc; }
    void setSelectedDcc(const QString &dcc);
    bool selectedAssetBlenderSupported() const;
    Q_INVOKABLE void sendSelectedToBlender(const QString &instanceId);
    // Builds the selected local asset's payload from the library's files;
    // fills *payload only when the result can be sent.
    bool selectedAssetImportPayload(Integration::AssetImportPayload *payload,
                                    QString *error = nullptr) const;
    Integration::IntegrationManager &integrationManager() { return m_integrationManager; }

    // --- Inspector footer (AppControllerFooter.cpp)
    // Label, enabled state and action of the inspector's buttons, computed
    // afresh on every read so that they can never disagree.
    QVariantMap inspectorFooterState() const;
    QString inspectorPrimaryActionLabel() const;
    bool inspectorPrimaryActionEnabled() const;
    bool inspectorDownloadActionVisible() const;
    Q_INVOKABLE void executeInspectorPrimaryAction();

    // --- Background tasks
    WorkerRunner &workers() { return m_workers; }

signals:
    // Declared in the order the QML's meta-object sees them; new signals go
    // in at their place in that order. None takes arguments.
    void scanningChanged();
    void statusMessageChanged();
    void blenderInstancesChanged();
    void selectedAssetChanged();
    void selectedThumbnailChanged();
    void selectedTagsChanged();
    void collectionChanged();
    void backgroundActivityChanged();
    void onlineStatusChanged();
    void inspectorFooterChanged();
    void selectedDccChanged();

private:
    // --- Status and background activity (AppControllerStatus.cpp)
    BackgroundActivity::Sources backgroundActivitySources() const;

    // --- Sending to Blender (AppControllerBlender.cpp)
    void wireBlender();
    void onIntegrationSendFinished(const QString &integrationId, const QString &instanceId,
                                   const Integration::IntegrationResult &result);
    // The controller's tests select an asset directly until selection exists.
    friend class TestAppControllerBlender;

    // --- Inspector footer (AppControllerFooter.cpp)
    void wireInspectorFooter();

    // Owned services and state, in construction order (destroyed in
    // reverse). New members go in at their place in that order.
    bool m_bootstrapStarted = false;
    bool m_deferredServicesStarted = false;
    Database m_database;
    Settings m_settings;
    AssetListModel m_assetsModel;
    LibraryFolderModel m_foldersModel;

    // Library and search state.
    bool m_scanning = false;
    QString m_statusMessage;
    qint64 m_selectedAssetId = 0;
    QVariantMap m_selectedDetails;
    QString m_selectedDcc;
    QString m_collectionTechnicalClass;
    QString m_collectionTaxonomyPath;
    Taxonomy m_taxonomy;

    PreviewSceneCache m_sceneCache{kSceneCacheBudgetBytes};
    // Declared after the scene cache it borrows, so it is destroyed first.
    std::unique_ptr<PreviewThumbnailService> m_thumbnailService;

    BackgroundActivity m_backgroundActivity;

    SearchCoordinator m_searchCoordinator{this};
    QList<AssetSummary> m_libraryAssets;
    QHash<qint64, QStringList> m_tagsByAssetId;
    UnifiedSearchModel m_unifiedSearchModel{this};
    UnifiedSearchModel m_onlineResultsModel{this};
    bool m_onlineFastResultsDelivered = false;
    QList<UnifiedSearchRemoteResult> m_onlinePendingRemoteRows;
    UnifiedSearchModel m_quickSearchModel{this};
    bool m_quickSearchFastResultsDelivered = false;
    QList<UnifiedSearchRemoteResult> m_quickSearchPendingRemoteRows;
    QString m_quickSearchText;
    bool m_quickSearchLocalOnly = false;

    // Scans for Blender instances from construction on.
    Integration::IntegrationManager m_integrationManager{this};

    QPointer<QWindow> m_mainWindow;
    QPointer<QWindow> m_quickSearchWindow;
    WindowFactory m_quickSearchWindowFactory;
    PreviewThumbnailImageProvider *m_thumbnailImageProvider = nullptr; // not owned
    QString m_onlineStatus;

    // Last, so its tasks are joined before any member above goes.
    WorkerRunner m_workers;
};
