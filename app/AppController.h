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
#include "app/LibrarySnapshot.h"
#include "app/WorkerRunner.h"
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
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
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

    // --- Search wiring (AppControllerSearch.cpp)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool localSearchOnly READ localSearchOnly WRITE setLocalSearchOnly
                   NOTIFY localSearchOnlyChanged)
    Q_PROPERTY(QString searchTypeFilter READ searchTypeFilter WRITE setSearchTypeFilter
                   NOTIFY searchTypeFilterChanged)
    Q_PROPERTY(bool favoritesOnly READ favoritesOnly WRITE setFavoritesOnly
                   NOTIFY favoritesOnlyChanged)
    Q_PROPERTY(QString currentWorkspace READ currentWorkspace WRITE setCurrentWorkspace
                   NOTIFY currentWorkspaceChanged)
    Q_PROPERTY(QString onlineSearchText READ onlineSearchText WRITE setOnlineSearchText
                   NOTIFY onlineSearchTextChanged)

    // --- Selection
    Q_PROPERTY(qint64 selectedAssetId READ selectedAssetId NOTIFY selectedAssetChanged)
    Q_PROPERTY(QVariantMap selectedDetails READ selectedDetails NOTIFY selectedAssetChanged)
    Q_PROPERTY(QVariantList selectedTags READ selectedTags NOTIFY selectedTagsChanged)

    // --- Favourites, tags and collections
    Q_PROPERTY(QString collectionTechnicalClass READ collectionTechnicalClass
                   NOTIFY collectionChanged)
    Q_PROPERTY(QString collectionTaxonomyPath READ collectionTaxonomyPath
                   NOTIFY collectionChanged)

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

    // --- Library loading: start-up bootstrap and refresh (AppControllerLibrary.cpp)
    // Started by the entry on the first frame; once per process. A worker
    // reads the library and builds the search index; the GUI thread then
    // swaps both in (applyLibrarySnapshot) and starts the follow-up work.
    void startAsyncBootstrap();
    // The online services, one event-loop turn after the first apply; once.
    void startDeferredServices();
    static QString onlineProviderRegistryPath();
    // Folders at once; assets, tags, classifications and the index are read
    // and built on a worker and installed whole, so a 100,000-asset library
    // does not stall the window. Requests while one runs collapse into one
    // more. `armCatchUp` also re-arms the thumbnail catch-up.
    void refresh(bool armCatchUp);
    // Rebuilds the search index from the database on a worker and installs it.
    void updateSearchIndex();
    // Submits the main and the online search again with their current inputs.
    void submitSearchQueries();
    bool bootstrapApplied() const { return m_bootstrapApplied; }
    bool libraryLoading() const;

    // --- Search wiring (AppControllerSearch.cpp)
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    bool localSearchOnly() const { return m_localSearchOnly; }
    void setLocalSearchOnly(bool localOnly);
    QString searchTypeFilter() const;
    void setSearchTypeFilter(const QString &filter);
    bool favoritesOnly() const;
    void setFavoritesOnly(bool favoritesOnly);
    QString currentWorkspace() const { return m_currentWorkspace; }
    void setCurrentWorkspace(const QString &name);
    Q_INVOKABLE void setSearchFilterState(const QString &key, const QString &value, int state);
    Q_INVOKABLE int searchFilterState(const QString &key, const QString &value) const;
    Q_INVOKABLE void setOnlineSearchFilterState(const QString &key, const QString &value, int state);
    Q_INVOKABLE int onlineSearchFilterState(const QString &key, const QString &value) const;
    QString onlineSearchText() const { return m_onlineSearchText; }
    void setOnlineSearchText(const QString &text);
    Q_INVOKABLE void setOnlineAssetType(const QString &type);
    Q_INVOKABLE void setOnlineCreator(const QString &creator);
    Q_INVOKABLE void setOnlineCategory(const QString &category);
    QString onlineAssetType() const { return m_onlineAssetType; }
    QString onlineCreator() const { return m_onlineCreator; }
    // The query the workspace Sketchfab provider gets for the main search
    // (empty clears its results); handed over once that provider exists.
    QString mainSketchfabQuery() const;
    UnifiedSearchModel *onlineResultsModel() { return &m_onlineResultsModel; }
    SearchCoordinator *searchCoordinator() { return &m_searchCoordinator; }
    // Rebuilds the index from the controller's copies of the library on a
    // worker; requests during a rebuild collapse into one more.
    void rebuildAiSearchIndex();
    bool aiSearchIndexRebuilding() const { return m_aiSearchIndexRebuilding; }

    // --- Taxonomy maintenance (AppControllerTaxonomy.cpp)
    // Re-derives tags and classifications of `keys` on a worker, then reloads
    // the tags and memberships of the grid. Dropped while one runs.
    void startTaxonomyMaintenance(const QSet<QString> &keys);
    bool taxonomyMaintenanceRunning() const { return m_taxonomyMaintenanceRunning; }
    // One asset on the GUI connection; without `force` an asset already
    // classified under the current taxonomy is left alone.
    void reclassifyAsset(const AssetSummary &asset, bool force);
    // The same for `keys` (empty: every asset) on the GUI connection, going
    // on past failures.
    void synchronizeTaxonomyMetadata(bool rewriteDerivedTags, const QSet<QString> &keys);
    const Taxonomy &taxonomy() const { return m_taxonomy; }

    // --- Selection
    qint64 selectedAssetId() const { return m_selectedAssetId; }
    QVariantMap selectedDetails() const { return m_selectedDetails; }
    QVariantList selectedTags() const;

    // --- Favourites, tags and collections (AppControllerCollections.cpp, AppControllerTags.cpp)
    // Opens a local-file URL with the desktop (QDesktopServices::openUrl unless replaced).
    using UrlOpener = std::function<bool(const QUrl &)>;
    QString collectionTechnicalClass() const { return m_collectionTechnicalClass; }
    QString collectionTaxonomyPath() const { return m_collectionTaxonomyPath; }
    Q_INVOKABLE void setAssetFavorite(qint64 assetId, bool favorite);
    Q_INVOKABLE void toggleFavorite(qint64 assetId);
    // Act on the selected asset.
    Q_INVOKABLE void addUserTag(const QString &tag);
    Q_INVOKABLE void removeUserTag(const QString &tag);
    Q_INVOKABLE QStringList autocompleteTags(const QString &text) const;
    Q_INVOKABLE void removeAsset(qint64 assetId);
    Q_INVOKABLE void setCollectionScope(const QString &technicalClass, const QString &taxonomyPath);
    Q_INVOKABLE void setCollectionScope(const QString &technicalClass);
    Q_INVOKABLE QVariantList collectionNodesFor(const QString &technicalClass,
                                                const QString &parentPath) const;
    Q_INVOKABLE QVariantList collectionNodesFor(const QString &technicalClass) const;
    Q_INVOKABLE void openFolder(const QString &path);
    void setUrlOpener(UrlOpener opener);
    static constexpr int kTagSuggestionLimit = 12;

    // --- Background tasks
    WorkerRunner &workers() { return m_workers; }

signals:
    // Declared in the order the QML's meta-object sees them; new signals go
    // in at their place in that order. None takes arguments.
    void scanningChanged();
    void statusMessageChanged();
    void searchTextChanged();
    void localSearchOnlyChanged();
    void searchTypeFilterChanged();
    void favoritesOnlyChanged();
    void selectedAssetChanged();
    void selectedThumbnailChanged();
    void selectedTagsChanged();
    void collectionChanged();
    void backgroundActivityChanged();
    void currentWorkspaceChanged();
    void onlineSearchTextChanged();
    void onlineStatusChanged();

private:
    // --- Status and background activity (AppControllerStatus.cpp)
    BackgroundActivity::Sources backgroundActivitySources() const;

    // --- Library loading (AppControllerLibrary.cpp)
    struct LibraryLoad
    {
        LibrarySnapshot snapshot;
        SearchCoordinator::IndexPointer index;
        QString error;
        quint64 ticket = 0;
    };
    void applyBootstrap(LibraryLoad load);
    void startRefreshWorker();
    void applyRefresh(LibraryLoad load, bool armCatchUp);
    // Fills the models and installs the index unless a later read was
    // already applied; false when the load was stale and dropped.
    bool applyLibrarySnapshot(LibraryLoad &load);
    void deselectMissingAsset();
    void startSearchIndexWorker();

    // --- Search wiring (AppControllerSearch.cpp)
    void wireSearch();
    void restartMainSearch();
    // Catalog rows for the index (none until the catalog client exists).
    QList<OnlineCatalogAsset> catalogAssetsForIndex() const;
    void onGlobalFastResults(const QList<UnifiedSearchResultSnapshot> &results);
    void onGlobalResults(const QList<UnifiedSearchResultSnapshot> &results, int totalMatchCount);
    void onOnlineResults(const QList<OnlineCatalogAsset> &results, int totalMatchCount);
    void onQuickSearchFastResults(const QList<UnifiedSearchResultSnapshot> &results);
    void onQuickSearchResults(const QList<UnifiedSearchResultSnapshot> &results, int totalMatchCount);
    void resetOnlineResults();

    // --- Favourites, tags and collections (AppControllerCollections.cpp, AppControllerTags.cpp)
    // Brings the grid row, the controller's copies and the search index up to
    // date after one asset's tags changed, without reloading the library.
    void applyTagEdit(const AssetSummary &asset);
    // The controller tests stand in for the selection until it exists.
    friend class TestControllerCollections;

    // Owned services and state, in construction order (destroyed in
    // reverse). New members go in at their place in that order.
    bool m_bootstrapStarted = false;
    bool m_deferredServicesStarted = false;
    bool m_bootstrapApplied = false;
    Database m_database;
    Settings m_settings;
    AssetListModel m_assetsModel;
    LibraryFolderModel m_foldersModel;

    // Library and search state.
    bool m_scanning = false;
    QString m_statusMessage;
    qint64 m_selectedAssetId = 0;
    QVariantMap m_selectedDetails;
    QString m_collectionTechnicalClass;
    QString m_collectionTaxonomyPath;
    UrlOpener m_urlOpener; // favourites, tags and collections
    Taxonomy m_taxonomy;
    bool m_taxonomyMaintenanceRunning = false;

    PreviewSceneCache m_sceneCache{kSceneCacheBudgetBytes};
    // Declared after the scene cache it borrows, so it is destroyed first.
    std::unique_ptr<PreviewThumbnailService> m_thumbnailService;

    BackgroundActivity m_backgroundActivity;

    SearchCoordinator m_searchCoordinator{this};
    QList<AssetSummary> m_libraryAssets;
    QHash<qint64, QStringList> m_tagsByAssetId;
    // Every library read takes a ticket when it starts; an older read than
    // the one applied last is not applied over it.
    quint64 m_libraryLoadTickets = 0;
    quint64 m_appliedLibraryTicket = 0;
    bool m_refreshPending = false;
    bool m_refreshPendingArmCatchUp = false;
    bool m_searchIndexPending = false;
    quint64 m_aiSearchIndexGeneration = 0;
    bool m_aiSearchIndexRebuilding = false;
    QString m_searchText;
    QString m_searchTypeFilter;
    bool m_localSearchOnly = false;
    QString m_currentWorkspace = QStringLiteral("library");
    QString m_onlineSearchText;
    QString m_onlineCreator;
    QString m_onlineAssetType;
    UnifiedSearchModel m_unifiedSearchModel{this};
    bool m_mainFastResultsDelivered = false;
    QList<UnifiedSearchRemoteResult> m_mainPendingRemoteRows;
    UnifiedSearchModel m_onlineResultsModel{this};
    bool m_onlineFastResultsDelivered = false;
    QList<UnifiedSearchRemoteResult> m_onlinePendingRemoteRows;
    UnifiedSearchModel m_quickSearchModel{this};
    bool m_quickSearchFastResultsDelivered = false;
    QList<UnifiedSearchRemoteResult> m_quickSearchPendingRemoteRows;
    QString m_quickSearchText;
    bool m_quickSearchLocalOnly = false;

    QPointer<QWindow> m_mainWindow;
    QPointer<QWindow> m_quickSearchWindow;
    WindowFactory m_quickSearchWindowFactory;
    PreviewThumbnailImageProvider *m_thumbnailImageProvider = nullptr; // not owned
    QString m_onlineStatus;

    // Last, so its tasks are joined before any member above goes.
    WorkerRunner m_workers;
};
