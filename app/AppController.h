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

#include "ai/AiPreviewSource.h"
#include "ai/AiAssetKind.h"
#include "ai/AiTagScore.h"
#include "ai/AiTaggingInput.h"
#include "ai/AiTaggingService.h"
#include "app/AiInputRules.h"
#include "app/BackgroundActivity.h"
#include "app/BackgroundRelease.h"
#include "app/GlobalHotkeyService.h"
#include "app/LibraryWriteQueue.h"
#include "app/LibrarySnapshot.h"
#include "app/OnlineServiceBases.h"
#include "app/StatusLine.h"
#include "app/WorkerRunner.h"
#include "integration/AssetImportPayload.h"
#include "integration/IntegrationManager.h"
#include "integration/IntegrationResult.h"
#include "library/AssetSummary.h"
#include "library/Database.h"
#include "library/FileStamp.h"
#include "library/IndexedFile.h"
#include "library/LibraryFile.h"
#include "library/ScanProgress.h"
#include "library/Settings.h"
#include "library/Taxonomy.h"
#include "online/DownloadManager.h"
#include "online/OnlineCatalogDatabase.h"
#include "online/OnlineNetworkService.h"
#include "online/OnlineProviderRegistry.h"
#include "online/TrovexCatalog.h"
#include "online/ambientcg/AmbientCgProvider.h"
#include "online/polyhaven/PolyHavenProvider.h"
#include "online/sketchfab/SketchfabProvider.h"
#include "preview/PreviewScene.h"
#include "preview/PreviewSceneCache.h"
#include "preview/PreviewThumbnailCache.h"
#include "preview/PreviewThumbnailService.h"
#include "search/AssetListModel.h"
#include "search/LibraryFolderModel.h"
#include "search/SearchCoordinator.h"
#include "search/UnifiedSearchModel.h"
#include "search/UnifiedSearchRemoteResult.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QWindow>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class PreviewThumbnailImageProvider;

class AppController : public QObject
{
    Q_OBJECT

    // --- Models (AppController.cpp)
    Q_PROPERTY(QAbstractItemModel *assetsModel READ assetsModel CONSTANT)
    Q_PROPERTY(QAbstractItemModel *foldersModel READ foldersModel CONSTANT)
    Q_PROPERTY(QAbstractItemModel *unifiedSearchModel READ unifiedSearchModel CONSTANT)
    Q_PROPERTY(QAbstractItemModel *quickSearchModel READ quickSearchModel CONSTANT)
    Q_PROPERTY(QAbstractItemModel *downloadModel READ downloadModel CONSTANT)

    // --- Status and background activity (AppControllerStatus.cpp)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    // Stays shown while its cause lasts: the folder a scan waits on that has
    // not answered for a while; empty once it answers or the scan ends.
    Q_PROPERTY(QString standingNotice READ standingNotice NOTIFY standingNoticeChanged)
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
    Q_PROPERTY(QString backgroundActivityDetail READ backgroundActivityDetail
                   NOTIFY backgroundActivityChanged)
    // The running scan's assets so far (-1: none yet, or no scan).
    Q_PROPERTY(qint64 scanAssetsFound READ scanAssetsFound NOTIFY backgroundActivityChanged)
    Q_PROPERTY(QString onlineStatus READ onlineStatus NOTIFY onlineStatusChanged)
    Q_PROPERTY(int onlineSyncImported READ onlineSyncImported NOTIFY onlineStatusChanged)
    Q_PROPERTY(int onlineSyncTarget READ onlineSyncTarget CONSTANT)
    // The catalog holds no asset at all (whatever a search shows), and its
    // sync or metadata fetch is under way: the empty online grid's text and
    // its Retry follow them.
    Q_PROPERTY(bool onlineCatalogEmpty READ onlineCatalogEmpty NOTIFY onlineCatalogStateChanged)
    Q_PROPERTY(bool onlineCatalogUpdating READ onlineCatalogUpdating
                   NOTIFY onlineCatalogStateChanged)
    // The catalog service's address was set: without it nothing is asked and
    // the empty online grid says "not configured", not "unavailable".
    Q_PROPERTY(bool onlineCatalogConfigured READ onlineCatalogConfigured CONSTANT)
    // The catalog's own last status: the online status also carries the
    // providers' words (a Sketchfab failure), which are not the catalog's.
    Q_PROPERTY(QString onlineCatalogStatus READ onlineCatalogStatus NOTIFY onlineCatalogStateChanged)

    // --- Windows and the Quick Search toggle (AppControllerWindows.cpp)
    Q_PROPERTY(bool quickSearchVisible READ quickSearchVisible NOTIFY quickSearchVisibleChanged)

    // --- Quick Search inputs and results (AppControllerQuickSearch.cpp)
    Q_PROPERTY(QString quickSearchText READ quickSearchText WRITE setQuickSearchText
                   NOTIFY quickSearchTextChanged)
    Q_PROPERTY(bool quickSearchLocalOnly READ quickSearchLocalOnly WRITE setQuickSearchLocalOnly
                   NOTIFY quickSearchLocalOnlyChanged)

    // --- Quick Search shortcut (AppControllerShortcut.cpp)
    // Why the Quick Search's online results did not come (a failed Sketchfab
    // search), empty otherwise; cleared by the next query.
    Q_PROPERTY(QString quickSearchOnlineError READ quickSearchOnlineError
                   NOTIFY quickSearchOnlineErrorChanged)
    Q_PROPERTY(QString quickSearchShortcut READ quickSearchShortcut
                   NOTIFY quickSearchShortcutChanged)
    Q_PROPERTY(QString quickSearchShortcutDisplay READ quickSearchShortcutDisplay
                   NOTIFY quickSearchShortcutChanged)
    Q_PROPERTY(QString quickSearchShortcutError READ quickSearchShortcutError
                   NOTIFY quickSearchShortcutErrorChanged)

    // --- Analysis settings and layout preferences (AppControllerSettings.cpp)
    Q_PROPERTY(bool rescanOnOpen READ rescanOnOpen WRITE setRescanOnOpen NOTIFY rescanOnOpenChanged)
    Q_PROPERTY(int inspectorWidth READ inspectorWidth WRITE setInspectorWidth
                   NOTIFY inspectorWidthChanged)
    Q_PROPERTY(bool sidebarCollapsed READ sidebarCollapsed WRITE setSidebarCollapsed
                   NOTIFY sidebarCollapsedChanged)
    Q_PROPERTY(int gridCardWidth READ gridCardWidth WRITE setGridCardWidth
                   NOTIFY gridCardWidthChanged)
    Q_PROPERTY(QString previewAliasesText READ previewAliasesText WRITE setPreviewAliasesText
                   NOTIFY settingsChanged)
    Q_PROPERTY(QString hdriPath READ hdriPath WRITE setHdriPath NOTIFY hdriPathChanged)
    // Why the HDRI path cannot light the previews (missing, unreadable, a
    // format the preview does not read, ...); empty while it can, while it is
    // being looked at and while none is set.
    Q_PROPERTY(QString hdriError READ hdriError NOTIFY hdriErrorChanged)
    Q_PROPERTY(int previewAutoLoadThresholdMb READ previewAutoLoadThresholdMb
                   WRITE setPreviewAutoLoadThresholdMb NOTIFY settingsChanged)
    Q_PROPERTY(int previewAutoLoadHardLimitMb READ previewAutoLoadHardLimitMb CONSTANT)

    // --- Library folders and scans (AppControllerFolders.cpp)
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    Q_PROPERTY(bool lastScanFailed READ lastScanFailed NOTIFY scanningChanged)
    Q_PROPERTY(QString lastScanFailure READ lastScanFailure NOTIFY scanningChanged)

    // --- Library loading (AppControllerLibrary.cpp)
    // False until the first read of the library is in the models: the grid
    // shows that it is loading, not that the library is empty.
    Q_PROPERTY(bool libraryLoaded READ bootstrapApplied NOTIFY libraryLoadedChanged)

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

    // --- Selection (AppControllerSelection.cpp)
    Q_PROPERTY(qint64 selectedAssetId READ selectedAssetId NOTIFY selectedAssetChanged)
    Q_PROPERTY(QVariantMap selectedDetails READ selectedDetails NOTIFY selectedAssetChanged)
    Q_PROPERTY(QVariantList selectedTags READ selectedTags NOTIFY selectedTagsChanged)

    // --- Thumbnail actions (AppControllerThumbnailActions.cpp)
    Q_PROPERTY(QUrl selectedThumbnailUrl READ selectedThumbnailUrl NOTIFY selectedThumbnailChanged)

    // --- AI tagging configuration and inputs (AppControllerAi.cpp)
    Q_PROPERTY(bool aiTaggingEnabled READ aiTaggingEnabled WRITE setAiTaggingEnabled
                   NOTIFY aiTaggingChanged)
    Q_PROPERTY(bool aiTaggingAvailable READ aiTaggingAvailable NOTIFY aiTaggingChanged)
    Q_PROPERTY(bool aiTaggingBusy READ aiTaggingBusy NOTIFY aiTaggingChanged)
    Q_PROPERTY(QString aiTaggingStatus READ aiTaggingStatus NOTIFY aiTaggingChanged)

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
    Q_PROPERTY(QString blenderConnectHint READ blenderConnectHint NOTIFY blenderInstancesChanged)
    Q_PROPERTY(QString blenderSendOutcome READ blenderSendOutcome NOTIFY blenderSendOutcomeChanged)

    // --- Online workspace (AppControllerOnline.cpp)
    Q_PROPERTY(QAbstractItemModel *onlineModel READ onlineModel NOTIFY onlineModelChanged)
    Q_PROPERTY(QString onlineSource READ onlineSource NOTIFY onlineSourceChanged)
    Q_PROPERTY(QVariantMap onlineSelectedDetails READ onlineSelectedDetails
                   NOTIFY onlineSelectedChanged)
    Q_PROPERTY(bool sketchfabConnected READ sketchfabConnected NOTIFY sketchfabAuthChanged)
    Q_PROPERTY(QString sketchfabConnectedUser READ sketchfabConnectedUser
                   NOTIFY sketchfabAuthChanged)
    // The workspace Sketchfab search's own status ("Sketchfab search
    // unavailable: ..."), and the creator the online list is narrowed to:
    // with Sketchfab chosen the empty grid speaks of Sketchfab.
    Q_PROPERTY(QString sketchfabStatus READ sketchfabStatus NOTIFY sketchfabStatusChanged)
    // What the online search asks Sketchfab: empty when the text holds no
    // words Sketchfab can search or its filters leave Sketchfab out.
    Q_PROPERTY(QString sketchfabQuery READ onlineSketchfabQuery NOTIFY sketchfabQueryChanged)
    Q_PROPERTY(QString onlineCreator READ onlineCreator NOTIFY onlineCreatorChanged)
    Q_PROPERTY(QVariantList onlineCategories READ onlineCategories NOTIFY onlineCategoriesChanged)
    Q_PROPERTY(QVariantList onlineCreators READ onlineCreators NOTIFY onlineCreatorsChanged)
    Q_PROPERTY(QVariantList onlineTypes READ onlineTypes NOTIFY onlineTypesChanged)

    // --- Online selection and downloads (AppControllerOnlineDownloads.cpp)
    Q_PROPERTY(bool onlineNativeDownloadSupported READ onlineNativeDownloadSupported
                   NOTIFY onlineSelectedChanged)
    Q_PROPERTY(QVariantList onlineVariants READ onlineVariants NOTIFY onlineVariantsChanged)
    Q_PROPERTY(bool onlineNativeDownloadAvailable READ onlineNativeDownloadAvailable
                   NOTIFY onlineVariantsChanged)
    Q_PROPERTY(bool onlineDownloadLoading READ onlineDownloadLoading NOTIFY onlineVariantsChanged)
    Q_PROPERTY(QVariantList onlineDownloadResolutions READ onlineDownloadResolutions
                   NOTIFY onlineVariantsChanged)
    Q_PROPERTY(QVariantList onlineDownloadFormats READ onlineDownloadFormats
                   NOTIFY onlineVariantsChanged)
    Q_PROPERTY(QString onlineDownloadSizeLabel READ onlineDownloadSizeLabel
                   NOTIFY onlineVariantsChanged)
    Q_PROPERTY(QString onlineDownloadState READ onlineDownloadState NOTIFY onlineVariantsChanged)
    Q_PROPERTY(double onlineDownloadProgress READ onlineDownloadProgress
                   NOTIFY onlineVariantsChanged)
    Q_PROPERTY(QString onlineDownloadResolution READ onlineDownloadResolution
                   WRITE setOnlineDownloadResolution NOTIFY onlineVariantsChanged)
    Q_PROPERTY(QString onlineDownloadFormat READ onlineDownloadFormat
                   WRITE setOnlineDownloadFormat NOTIFY onlineVariantsChanged)
    Q_PROPERTY(QString onlineDownloadLocation READ onlineDownloadLocation
                   WRITE setOnlineDownloadLocation NOTIFY settingsChanged)
    Q_PROPERTY(QString onlinePreferredImageFormat READ onlinePreferredImageFormat
                   WRITE setOnlinePreferredImageFormat NOTIFY settingsChanged)

    // --- Inspector footer (AppControllerFooter.cpp)
    Q_PROPERTY(QVariantMap inspectorFooterState READ inspectorFooterState
                   NOTIFY inspectorFooterChanged)
    Q_PROPERTY(QString inspectorPrimaryActionLabel READ inspectorPrimaryActionLabel
                   NOTIFY inspectorFooterChanged)
    Q_PROPERTY(bool inspectorPrimaryActionEnabled READ inspectorPrimaryActionEnabled
                   NOTIFY inspectorFooterChanged)
    Q_PROPERTY(bool inspectorDownloadActionVisible READ inspectorDownloadActionVisible
                   NOTIFY inspectorFooterChanged)

    // --- The library file (AppControllerLibraryFile.cpp)
    Q_PROPERTY(bool libraryOpen READ libraryOpen NOTIFY libraryStateChanged)
    Q_PROPERTY(bool libraryReadOnly READ libraryReadOnly NOTIFY libraryStateChanged)
    Q_PROPERTY(QString libraryProblem READ libraryProblem NOTIFY libraryStateChanged)
    // Damage was found in the open file: what the grid lacks may be in it.
    Q_PROPERTY(bool libraryDamaged READ libraryDamaged NOTIFY libraryStateChanged)
    Q_PROPERTY(QString libraryBackupLabel READ libraryBackupLabel NOTIFY libraryStateChanged)
    Q_PROPERTY(bool libraryCanStartNew READ libraryCanStartNew NOTIFY libraryStateChanged)
    Q_PROPERTY(bool libraryCanRetry READ libraryCanRetry NOTIFY libraryStateChanged)
    Q_PROPERTY(bool libraryCopyCanGo READ libraryCopyCanGo NOTIFY libraryStateChanged)

public:
    // Creates the window once per process (see ApplicationEntry).
    using WindowFactory = std::function<void()>;

    static constexpr qint64 kSceneCacheBudgetBytes = 268435456;

    // The thumbnail service's render function; runs on its render thread.
    using ThumbnailRenderFunction = PreviewThumbnailService::MaterialRenderFunction;

    // `renderFunction` replaces renderThumbnail (tests block, fail or count
    // renders through it); empty means renderThumbnail.
    // `onlineBases` is where the online services go (tests: a local server).
    // `aiResourceFolder` replaces the folder the AI model and tag vectors are
    // looked for in (aiResourceFolderFor the executable's folder); tests.
    explicit AppController(QObject *parent = nullptr, ThumbnailRenderFunction renderFunction = {},
                           const OnlineServiceBases &onlineBases =
                               OnlineServiceBases::processDefault(),
                           const QString &aiResourceFolder = {});
    // Cancels and joins the background tasks, then the members go in
    // reverse order (the thumbnail service before the scene cache it borrows).
    ~AppController() override;

    // --- Storage paths (AppController.cpp)
    static QString databasePath();
    static QString onlineCatalogPath();
    // Where downloads go while the settings name no folder: "OnlineAssets"
    // in the application data folder.
    static QString defaultDownloadRoot();

    // --- Start-up trace (AppController.cpp)
    Q_INVOKABLE void traceStartup(const QString &marker);

    // --- Models (AppController.cpp)
    QAbstractItemModel *assetsModel() { return &m_assetsModel; }
    QAbstractItemModel *foldersModel() { return &m_foldersModel; }
    QAbstractItemModel *unifiedSearchModel() { return &m_unifiedSearchModel; }
    QAbstractItemModel *quickSearchModel() { return &m_quickSearchModel; }
    QAbstractItemModel *downloadModel() { return &m_downloads; }

    // --- Status and background activity (AppControllerStatus.cpp)
    QString statusMessage() const { return m_statusLine.text(); }
    QString standingNotice() const { return m_standingNotice; }
    QString onlineStatus() const { return m_onlineStatus; }
    bool backgroundActivityActive() const { return m_backgroundActivity.active; }
    QString backgroundActivityLabel() const { return m_backgroundActivity.label; }
    int backgroundActivityCompleted() const { return m_backgroundActivity.completed; }
    int backgroundActivityTotal() const { return m_backgroundActivity.total; }
    bool backgroundActivityIndeterminate() const { return m_backgroundActivity.indeterminate; }
    // What the counts mean where completed/total do not say it (a scan's
    // files and assets so far); empty otherwise.
    QString backgroundActivityDetail() const { return m_backgroundActivity.detail; }
    qint64 scanAssetsFound() const { return m_backgroundActivity.scanAssetsFound; }
    int onlineSyncImported() const;
    int onlineSyncTarget() const { return BackgroundActivity::kCatalogSyncTarget; }
    // A failure (work that was tried and did not succeed, or a problem that
    // background work found) stays for its reading time and the routine
    // texts set meanwhile wait behind it (StatusLine). Routine is the
    // default: progress, completions, confirmations, and the reasons a
    // request was not taken up ("Wait for ...", "Select ... first").
    using StatusKind = StatusLine::Kind;
    void setStatus(const QString &text, StatusKind kind = StatusKind::Routine);
    // A write's error as the status says it: a full disk in the user's
    // words, with what failed (`failed`, "The favourite could not be saved").
    QString writeFailure(const QString &failed, const QString &error) const;
    // SQLite's words for a full disk, wherever a text still holds them,
    // said as what failed, on which disk, and what was kept.
    QString inUsersWords(const QString &text) const;
    // Every failure holds this long instead of its reading time (tests);
    // zero restores the reading time.
    void setFailureHold(std::chrono::milliseconds hold) { m_failureHold = hold; }
    // A failure is on screen within its time: routine texts wait.
    bool statusHeld() const { return m_statusLine.holding(); }
    void setOnlineStatus(const QString &text);
    // Stores and announces the text even when it repeats: the outcome of an
    // event (a provider's failure, the user's own action) is shown each time.
    void reportOnlineStatus(const QString &text);
    bool onlineCatalogEmpty() const { return m_catalog.model()->assets().isEmpty(); }
    bool onlineCatalogUpdating() const { return m_catalog.isUpdating(); }
    bool onlineCatalogConfigured() const { return m_catalog.isConfigured(); }
    QString onlineCatalogStatus() const;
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
    // Quit): hides Quick Search, switches the AI tagging service off (not
    // the user's setting), asks the background tasks to stop, writes the
    // edits still waiting for the write lock (keeping for the next start
    // those the bound leaves unwritten), lets go of the library (the release
    // handler), and only then waits for the tasks and thumbnail work and
    // unregisters the global shortcut; a second run finds nothing to do.
    // Nothing here waits on a file system for longer than a bound: a task or
    // a thumbnail import held by a share that stopped answering is left to
    // it (workAbandoned()).
    void shutdown();
    // Runs once during shutdown(), as soon as nothing more of the library is
    // written: the entry lets a later launch open the library from then on,
    // whatever this process still waits for.
    void setLibraryReleaseHandler(std::function<void()> handler)
    {
        m_libraryReleaseHandler = std::move(handler);
    }
    // Quitting left work running on a file system that does not answer (a
    // thumbnail import, an edit's look at a folder): the controller must then
    // not be destroyed (its destruction would wait for that work); the
    // process ends around it instead.
    bool workAbandoned() const
    {
        return m_abandonedThumbnailService != nullptr || m_libraryWrites.abandoned();
    }
    // What quitting could neither write nor keep for the next start, in the
    // user's words (empty when nothing was lost): the entry says so.
    QString lostEdits() const { return m_lostEdits; }
    // How long quitting waits for the thumbnail imports and renders under way.
    static constexpr std::chrono::milliseconds kThumbnailStopBound{1500};
    // Toggles the Quick Search window (tray entry, global hotkey): creates it
    // on first use through the factory, shows it centred on the screen under
    // the cursor, or hides it when it is visible.
    void showQuickSearch();
    Q_INVOKABLE void hideQuickSearch();
    bool quickSearchVisible() const;
    // The Quick Search window's fixed frame on a screen's available area:
    // at most 820 by 520, centred.
    static QRect quickSearchGeometry(const QRect &availableGeometry);

    // --- Quick Search inputs and results (AppControllerQuickSearch.cpp)
    // A new text or flag empties the results and submits the quick search;
    // the same value again does nothing.
    QString quickSearchText() const { return m_quickSearchText; }
    void setQuickSearchText(const QString &text);
    bool quickSearchLocalOnly() const { return m_quickSearchLocalOnly; }
    QString quickSearchOnlineError() const { return m_quickSearchOnlineError; }
    void setQuickSearchLocalOnly(bool localOnly);
    // The query the Quick Search's own Sketchfab provider gets (empty when
    // local only); handed over once that provider exists.
    QString quickSketchfabQuery() const;
    // Opens a result row in the main window: hides Quick Search, brings the
    // main window forward and shows the row's asset in its workspace. A row
    // outside the model does nothing.
    Q_INVOKABLE void activateQuickSearchResult(int row);

    // --- Quick Search shortcut (AppControllerShortcut.cpp)
    QString quickSearchShortcut() const { return m_hotkeyService.shortcutDisplay(); }
    QString quickSearchShortcutDisplay() const { return m_hotkeyService.shortcutDisplay(); }
    QString quickSearchShortcutError() const { return m_quickSearchShortcutError; }
    // Accepts a portable key text ("Meta+Alt+Space"); true only when the
    // shortcut now works system-wide, and only then is it kept in the
    // settings record.
    Q_INVOKABLE bool setQuickSearchShortcut(const QString &portableText);
    Q_INVOKABLE void resetQuickSearchShortcut();
    void updateQuickSearchShortcutState();
    const Settings &settings() const { return m_settings; }

    // --- Analysis settings and layout preferences (AppControllerSettings.cpp)
    // The analysis settings change in memory and reach the settings store
    // only through saveSettings(); the layout preferences are written at once.
    bool rescanOnOpen() const { return m_settings.rescanOnOpen; }
    void setRescanOnOpen(bool enabled);
    int inspectorWidth() const { return m_inspectorWidth; }
    void setInspectorWidth(int width);
    bool sidebarCollapsed() const { return m_sidebarCollapsed; }
    void setSidebarCollapsed(bool collapsed);
    int gridCardWidth() const { return m_gridCardWidth; }
    void setGridCardWidth(int width);
    QString previewAliasesText() const;
    void setPreviewAliasesText(const QString &text);
    QString hdriPath() const { return m_settings.hdriPath; }
    // Takes a path as typed or pasted: trimmed, a file URL as the path it
    // names, "~" as the home folder.
    void setHdriPath(const QString &path);
    Q_INVOKABLE QString hdriPathFromText(const QString &text) const;
    QString hdriError() const { return m_hdriError; }
    int previewAutoLoadThresholdMb() const;
    void setPreviewAutoLoadThresholdMb(int mb);
    int previewAutoLoadHardLimitMb() const { return 100; }
    Q_INVOKABLE QString channelAliasesText(const QString &channel) const;
    Q_INVOKABLE void setChannelAliasesText(const QString &channel, const QString &text);
    Q_INVOKABLE QString packedMappingText(const QString &mapping) const;
    Q_INVOKABLE void setPackedMappingText(const QString &mapping, const QString &text);
    Q_INVOKABLE void saveSettings();
    Q_INVOKABLE void restoreDefaultSettings();
    // The settings dialog's session: what it changes live (grid size, HDRI
    // path, shortcut, the restored defaults) is put back by a close without
    // saving, so what runs always matches what is stored. saveSettings ends
    // the session.
    Q_INVOKABLE void beginSettingsEdit();
    Q_INVOKABLE void cancelSettingsEdit();
    // A comma-separated alias list: trimmed, no empty pieces, no repeats in
    // another letter case (the first form stays).
    static QStringList parseAliases(const QString &text);

    // --- Library folders and scans (AppControllerFolders.cpp)
    // One flag serialises the scan pipeline: a scan batch (folder scans and
    // the post-scan work), a full rescan's folder enumeration and a
    // generated-cache clear each hold it while they run.
    bool scanning() const { return m_scanning; }
    // The last scan batch ended with a failure (its status says which): the
    // library may lack what the folders hold.
    bool lastScanFailed() const { return !m_scanning && !m_batchMessages.isEmpty(); }
    // Why it failed, in the words its status gave (empty while it stands
    // not): the empty grid keeps saying it after the status line moved on.
    QString lastScanFailure() const;
    // Only a local-file URL naming an existing directory is added; its row is
    // written at once and its scan queued (joining a running batch).
    Q_INVOKABLE void addLibraryFolder(const QUrl &folderUrl);
    // Refused while the pipeline is busy.
    Q_INVOKABLE void removeLibraryFolder(qint64 folderId);
    Q_INVOKABLE void rescanFolder(qint64 folderId);
    // Queues one folder (held at most once) and starts a batch when the
    // pipeline is idle; also the way in for a finished download's folder.
    void enqueueScan(qint64 folderId);
    const QList<qint64> &scanQueue() const { return m_scanQueue; }
    // Ids of the last batch's rewritten assets still waiting for their
    // follow-up; kRescanFollowUpIntervalMs apart from each asset whose
    // follow-up made a thumbnail request, at once past the others.
    const QList<qint64> &rescanFollowUpQueue() const { return m_rescanFollowUpQueue; }
    static constexpr int kRescanFollowUpIntervalMs = 75;
    // How long a scan pipeline worker waits for another connection's write
    // lock before its write fails (the GUI thread never waits).
    static constexpr int kWorkerBusyTimeoutMs = 5000;
    // How often the window's scan counts are brought up to date.
    static constexpr int kScanProgressIntervalMs = 200;
    // A folder whose listing has not answered this long is named in the
    // status; tests shorten it. Its assets stay as they are meanwhile.
    static constexpr std::chrono::milliseconds kListingStallNotice{10000};
    void setListingStallNotice(std::chrono::milliseconds delay) { m_listingStallNotice = delay; }
    // Hears the steps of the scan pipeline ("scan-started", "scan-committed",
    // then the derivation pass's) and of the taxonomy maintenance
    // ("maintenance-loaded"); it runs on their worker threads. Tests cut or
    // hold the work there. Each worker takes it when it starts.
    using PipelineProbe = std::function<void(const QString &step)>;
    void setPipelineProbe(PipelineProbe probe) { m_pipelineProbe = std::move(probe); }

    // --- Full rescan and generated-cache clear (AppControllerRescan.cpp)
    // Scans every library folder, managed ones included; ignored while the
    // pipeline is busy.
    Q_INVOKABLE void rescanAll();
    // Wipes what was derived from the asset files (derived and AI tags,
    // classifications, AI state, analysis signatures, previews and the
    // thumbnail folder); user tags, favourites and folders stay.
    Q_INVOKABLE void clearGeneratedCache();
    // Set by a cache clear; the AI coordinator stays idle until a folder is
    // queued or a full rescan starts its batch.
    bool aiSuspended() const { return m_aiSuspended; }

    // --- The library file (AppControllerLibraryFile.cpp)
    // A library file that cannot be opened is never replaced or hidden: the
    // window shows `libraryProblem` (the file and the reason, whole) in place
    // of the first-run panel until the user restores the daily copy, starts
    // a new library where the file was set aside, or tries again. A file in
    // a read-only place opens read-only; a damaged one found while open is
    // reported the same way. Edits the file cannot take are refused with a
    // status that says why.
    bool libraryOpen() const { return m_database.isOpen(); }
    bool libraryReadOnly() const { return m_database.isOpen() && m_database.isReadOnly(); }
    QString libraryProblem() const { return m_libraryProblem; }
    bool libraryDamaged() const { return m_database.isOpen() && !m_libraryDamage.isEmpty(); }
    // "Restore the copy of <when>", or empty when there is no copy to offer.
    QString libraryBackupLabel() const;
    bool libraryCanStartNew() const { return m_libraryCanStartNew; }
    bool libraryCanRetry() const { return m_libraryCanRetry; }
    // The copy is kept as the last record of the library this one replaced
    // (said in libraryProblem): the user may restore it or let it go, after
    // which it is replaced by a copy of this library.
    bool libraryCopyCanGo() const { return m_libraryCopyKept && m_database.isOpen(); }
    Q_INVOKABLE void letLibraryCopyGo();
    Q_INVOKABLE void restoreLibraryBackup();
    Q_INVOKABLE void startNewLibrary();
    Q_INVOKABLE void retryOpenLibrary();
    // Start-up upkeep of the file on a worker (damage check, emptying the
    // write-ahead log, the daily copy); runs once the first load is shown.
    void startLibraryUpkeep();
    bool libraryUpkeepRunning() const;
    // True (with the status saying why) when the library cannot take an
    // edit: it is not open, or read-only.
    bool refuseLibraryEdit();
    LibraryWriteQueue &libraryWrites() { return m_libraryWrites; }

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
    // more, as do requests while a scan batch's post-scan work runs (its
    // derived rows are not written yet). `armCatchUp` also re-arms the
    // thumbnail catch-up.
    void refresh(bool armCatchUp);
    // Rebuilds the search index from the database on a worker and installs it.
    void updateSearchIndex();
    // Submits the main and the online search again with their current inputs.
    void submitSearchQueries();
    bool bootstrapApplied() const { return m_bootstrapApplied; }
    bool libraryLoading() const;
    // After each applied read: the images of every library folder are
    // examined for their resolution labels, each folder on a worker of its
    // own, so a share that stops answering holds only its own check; a
    // folder whose labels changed has the library read again.
    void checkImageLabels();
    void checkImageLabelsOf(qint64 folderId);
    bool imageLabelChecksRunning() const;
    // Times a folder's check began in this process (tests count restarts).
    int imageLabelChecksStarted() const { return m_imageLabelChecksStarted; }
    // Runs on the workers of the start-up read ("bootstrap"), the folder
    // scans ("scan") and the post-scan work ("postScan") before they begin,
    // with the kind as argument: tests hold one there to see the window
    // while it runs. Set before the work starts; empty by default.
    using WorkerGate = std::function<void(const QString &kind)>;
    void setWorkerGate(WorkerGate gate) { m_workerGate = std::move(gate); }
    // True once the data replaced by the last loads has been freed.
    bool replacedDataReleased() { return m_backgroundRelease.idle(); }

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
    // Rebuilds started since construction.
    int aiSearchIndexRebuildsStarted() const { return m_aiSearchIndexRebuildsStarted; }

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

    // --- Thumbnails: requests, render function and results (AppControllerThumbnails.cpp)
    // One asset waiting for a mesh file's thumbnail, with the mesh's identity
    // when it was asked for.
    struct ThumbnailConsumer
    {
        qint64 assetId = 0;
        QString assetKey;
        qint64 sourceSize = -1;
        qint64 sourceModified = -1; // ms since the epoch
    };
    // One mesh file to render and the assets that want its picture.
    struct ThumbnailCandidate
    {
        QString sourcePath;
        QList<IndexedFile> materialFiles;
        QList<ThumbnailConsumer> consumers;
    };
    // What the thumbnail memories answered for one asset at start-up, published
    // with the first grid so that cached thumbnails show on its first paint.
    struct RememberedThumbnail
    {
        qint64 assetId = 0;
        QString assetKey;
        QString sourcePath;
        bool failed = false;
        QString thumbnailFile; // a success: the cache file's name
        QString thumbnailPath; // a success: the cache file
        bool materialAppearanceResolved = false; // a success: drawn with its materials
        QString aiInputFingerprint; // a success: read on the worker, not the GUI thread
    };
    // A request the service accepted and has not finished.
    struct PendingThumbnail
    {
        QString sourcePath;
        QList<ThumbnailConsumer> consumers;
        bool background = false;
        bool priority = false;
        // Rendered; a worker looks at the mesh before it is published.
        bool finishing = false;
    };
    // Batch counters behind "Generating thumbnails".
    struct ThumbnailBatch
    {
        bool active = false;
        int completed = 0;
        int total = 0;
        int backgroundCompleted = 0;
        int priorityCompleted = 0;
        int failed = 0;
    };
    // Renders, stores the WebP and names it; keeps no state, so the render
    // thread may call it.
    static PreviewThumbnailService::RenderResult renderThumbnail(
        const QString &sourcePath, const PreviewScene &scene,
        const PreviewThumbnailCache::MaterialState &materialState, const QString &settingsSignature);
    static QString normalizedThumbnailPath(const QString &path);
    static bool isPreviewableMeshExtension(const QString &extension);
    static QList<IndexedFile> materialFilesForAsset(const QList<IndexedFile> &files,
                                                    const QString &assetKey,
                                                    const QString &settingsSignature);
    // The same with each file's size and time as `look` finds it (a file it
    // does not find keeps the library's values).
    static QList<IndexedFile> materialFilesForAsset(const QList<IndexedFile> &files,
                                                    const QString &assetKey,
                                                    const QString &settingsSignature,
                                                    const FileLook &look);
    // An explicit preview named after a preview word wins over a generated
    // thumbnail; one found only by folder name or material number does not.
    static bool keepsExplicitPreview(const AssetSummary &asset);
    // True when the file went to the service or joined its request in flight.
    bool submitThumbnailCandidate(const ThumbnailCandidate &candidate,
                                  PreviewThumbnailService::RequestPriority priority);
    void updateThumbnailBatchState();
    PreviewThumbnailService *thumbnailService() const { return m_thumbnailService.get(); }
    const QHash<QString, PendingThumbnail> &pendingThumbnails() const { return m_pendingThumbnails; }
    quint64 thumbnailUrlVersion() const { return m_thumbnailUrlVersion; }
    const ThumbnailBatch &thumbnailBatch() const { return m_thumbnailBatch; }
    int backgroundThumbnailsInFlight() const { return m_backgroundThumbnailsInFlight; }

    // --- Thumbnail catch-up (AppControllerCatchUp.cpp)
    // Publishes every mesh asset's thumbnail in the background after a
    // library change: prepared on a worker, fed two at a time.
    void scheduleThumbnailCatchUp();
    void startThumbnailCatchUp();
    void pumpThumbnailCatchUp();
    bool hasPriorityThumbnailWork() const;
    // Nothing queued, preparing or rendering; AI work waits for it.
    bool thumbnailWorkIdle() const;
    // The library changed: clears the prepared mark and arms the catch-up.
    void rearmThumbnailCatchUp();
    // A scan batch ended: failed sources may be tried again.
    void resetThumbnailCatchUpAfterScan();
    // Ends a batch that has nothing left in the controller or the service.
    void endIdleThumbnailBatch();
    // The worker's rule: for each asset that gets a generated thumbnail, its
    // first qualifying mesh file, merged by file. Looks at the files with
    // `look` (FileStamp::of when empty), so only ever on a worker.
    static QList<ThumbnailCandidate> thumbnailCandidatesFor(const QList<AssetSummary> &assets,
                                                            const Database &database,
                                                            const Settings &settings,
                                                            const FileLook &look = {});
    bool thumbnailCatchUpPreparing() const { return m_thumbnailCatchUpPreparing; }
    bool thumbnailCatchUpPrepared() const { return m_thumbnailCatchUpPrepared; }
    bool thumbnailCatchUpActive() const { return m_thumbnailCatchUpActive; }
    bool thumbnailCatchUpTimerActive() const { return m_thumbnailCatchUpTimer.isActive(); }
    const QList<ThumbnailCandidate> &thumbnailCatchUpQueue() const { return m_thumbnailCatchUpQueue; }
    const QSet<QString> &failedCatchUpPaths() const { return m_failedCatchUpPaths; }
    static constexpr int kThumbnailCatchUpDelayMs = 250;
    static constexpr int kMaxBackgroundThumbnails = 2;

    // --- Thumbnail actions (AppControllerThumbnailActions.cpp)
    // Asks for the asset's generated thumbnail ahead of the catch-up, or moves
    // its pending request to the front; a ready or failed one is left alone.
    // The request goes out once a worker has looked at the mesh file.
    Q_INVOKABLE void requestMeshThumbnail(qint64 assetId);
    // The thumbnail actions apply: a mesh asset without a preview image of
    // its own, with one of its usable mesh files on disk when its files were
    // last looked at. Until a look has answered for its current files it is
    // false and asking starts one; assetFilesLooked() says when to ask again.
    Q_INVOKABLE bool canRegenerateThumbnail(qint64 assetId) const;
    // Drops the cached picture and renders the mesh again at priority, once
    // a fresh look at the asset's files finds one of its meshes.
    Q_INVOKABLE void regenerateThumbnail(qint64 assetId);
    // Shows `image` (grabbed from the 3D preview) as the asset's thumbnail for
    // the rest of the run. The picture is stored on a worker (it looks at the
    // mesh file for its key); the status says how that ended. False when it
    // is refused at once (unknown asset, null picture, no mesh to regenerate).
    Q_INVOKABLE bool updateThumbnailFromPreview(qint64 assetId, const QImage &image);
    // A picture of the asset is being stored.
    bool storingPreviewThumbnail(qint64 assetId) const;
    // The selected asset's own preview image when it keeps it, else its
    // generated thumbnail, else whatever preview image it has.
    QUrl selectedThumbnailUrl() const;

    // --- AI tagging configuration and inputs (AppControllerAi.cpp)
    // One asset as the AI coordination carries it: the image chosen for it,
    // and, once built for a request, the images to send and their fingerprint.
    struct AiPreviewCandidate
    {
        qint64 assetId = 0;
        QString assetKey;
        QString previewPath; // absolute
        AiPreviewSource source = AiPreviewSource::NoPreview;
        QString inputFingerprint;
        AiAssetKind kind = AiAssetKind::Unknown;
        bool materialAppearanceResolved = false;
        QList<AiTaggingInput> inputs; // empty in aiPreviewCandidates
    };
    // An answered request waiting to be stored.
    struct AiPendingResult
    {
        AiPreviewCandidate candidate;
        QList<AiTagScore> scores;
    };
    // The user's switch, kept under "ai/enabled" (absent: on). Switching off
    // drops the queued and unanswered AI work; switching on tests the model
    // files again and wakes the AI coordinator.
    bool aiTaggingEnabled() const { return m_aiTaggingEnabled; }
    void setAiTaggingEnabled(bool enabled);
    // Both model files are there and the tagger has not failed to run.
    bool aiTaggingAvailable() const { return m_aiTaggingAvailable; }
    bool aiTaggingBusy() const { return m_aiTaggingBusy; }
    // "Disabled", "Local AI unavailable", "Waiting for thumbnails",
    // "Tagging in background" or "Up to date".
    QString aiTaggingStatus() const { return m_aiTaggingStatus; }
    // Stored with every AI analysis: a change of either file, or of the
    // application's place, makes every stored analysis stale.
    QString aiModelSignature() const;
    QString aiVectorSignature() const;
    QString aiModelPath() const { return m_aiModelPath; }
    QString aiVectorPath() const { return m_aiVectorPath; }
    // Where the AI files lie for an executable in `executableFolder`: a macOS
    // bundle's Resources folder, the parent of a "Binaries" folder, else the
    // folder itself.
    static QString aiResourceFolderFor(const QString &executableFolder);
    // The image the tagger gets for `asset`: its explicit preview, else (a
    // mesh) its generated thumbnail, else its base-colour map; a mesh without
    // them waits for its thumbnail unless that failed. Reads only whether
    // files exist, so any thread may call it.
    static AiResolvedInput resolveAiInput(const AssetSummary &asset,
                                          const QHash<QString, AiPreviewCandidate> &candidates,
                                          const QSet<QString> &failedThumbnailKeys);
    // The request for `asset` from its resolved input: one image, or for a
    // mesh thumbnail rendered without its materials the thumbnail for
    // category and state plus the base-colour map for material and colour.
    // An empty fingerprint (an image gone meanwhile) means: do not request.
    static AiPreviewCandidate buildAiRequest(const AssetSummary &asset,
                                             const AiResolvedInput &resolved);
    AiTaggingService &aiTaggingService() { return m_aiTaggingService; }

    // --- AI backlog and result storage (AppControllerAiBacklog.cpp)
    // AI work runs only while tagging is on, no scan runs and thumbnail work
    // is idle: a worker finds the assets whose stored analysis is not
    // current, at most kMaxAiRequestsInFlight of them are with the tagger at
    // a time, and each answer is stored on a worker, one after the other.
    static constexpr int kMaxAiRequestsInFlight = 8;
    static constexpr int kCacheClearRetryMs = 25;
    // Wakes the AI coordinator on the next turn (tagging on, no scan, not
    // held by a cache clear); every source of AI work calls it when it ends.
    void scheduleAiCoordinator();
    const QHash<QString, AiPreviewCandidate> &aiPreviewCandidates() const { return m_aiPreviewCandidates; }
    const QSet<QString> &aiThumbnailFailedKeys() const { return m_aiThumbnailFailedKeys; }
    const QSet<QString> &aiDirtyKeys() const { return m_aiDirtyKeys; }
    const QSet<QString> &aiAttemptedKeys() const { return m_aiAttemptedKeys; }
    bool aiBacklogComplete() const { return m_aiBacklogComplete; }
    bool aiBacklogBuilding() const { return m_aiBacklogBuilding; }
    bool aiPersisting() const { return m_aiPersisting; }
    int aiProgressCompleted() const { return m_aiProgressCompleted; }
    int aiProgressTotal() const { return m_aiProgressTotal; }
    bool aiCoordinatorTimerActive() const { return m_aiCoordinatorTimer.isActive(); }
    bool aiSearchIndexTimerActive() const { return m_aiSearchIndexTimer.isActive(); }
    const QList<AiPreviewCandidate> &aiBacklog() const { return m_aiBacklog; }
    const QHash<QString, AiPreviewCandidate> &aiInFlight() const { return m_aiInFlight; }
    const QList<AiPendingResult> &aiPendingResults() const { return m_aiPendingResults; }

    // --- Selection (AppControllerSelection.cpp)
    // The inspector's snapshot of one local asset (SelectedAssetDetails);
    // owners of a change to the asset rebuild it by selecting it again.
    qint64 selectedAssetId() const { return m_selectedAssetId; }
    QVariantMap selectedDetails() const { return m_selectedDetails; }
    QVariantList selectedTags() const;
    // Records the asset, rebuilds its details from the library and asks for
    // its thumbnail at priority. An id the grid does not hold changes nothing.
    // Its files are looked at on a worker: their material files' sizes and
    // times come in when that look answers.
    Q_INVOKABLE void selectAsset(qint64 assetId);

    // --- Looking at an asset's files (AppControllerAssetFiles.cpp)
    // The window never looks at a library file itself: on a share that stops
    // answering that would hold it until the share answers. A worker looks
    // at all of an asset's files at once, and the answer is kept per asset
    // with the file list it was taken for; what needs the files as they are
    // now waits for it (or uses the library's rows meanwhile).
    struct AssetFileLook
    {
        QStringList paths; // the asset's files in the library, in file order
        QHash<QString, FileStamp> stamps; // by path
        bool isFile(const QString &path) const { return stamps.value(path).isFile(); }
    };
    // The last answer for the asset when it was taken for exactly `files`;
    // null otherwise.
    const AssetFileLook *assetFileLook(qint64 assetId, const QList<IndexedFile> &files) const;
    // Looks at the asset's files on a worker, unless a look is under way;
    // `then` runs on the GUI thread once an answer for the asset's current
    // files is in. Of several waiting under one `step`, only the newest runs.
    void lookAtAssetFiles(qint64 assetId, const QString &step = QString(),
                          std::function<void()> then = {});
    bool lookingAtAssetFiles(qint64 assetId) const;
    // Replaces how workers look at a path (tests hold it as a share that
    // stops answering would); empty: FileStamp::of.
    void setFileLook(FileLook look);
    // Answers kept at most; the selected asset's always stays.
    static constexpr int kAssetFileLooksKept = 256;

    // --- Favourites, tags and collections (AppControllerCollections.cpp, AppControllerTags.cpp)
    // Opens a local-file URL with the desktop (QDesktopServices::openUrl unless replaced).
    using UrlOpener = std::function<bool(const QUrl &)>;
    QString collectionTechnicalClass() const { return m_collectionTechnicalClass; }
    QString collectionTaxonomyPath() const { return m_collectionTaxonomyPath; }
    Q_INVOKABLE void setAssetFavorite(qint64 assetId, bool favorite);
    Q_INVOKABLE void toggleFavorite(qint64 assetId);
    // Act on the selected asset. addUserTag is false when it refused the
    // tag (too long, the library not writable): the status says why, and
    // the field keeps the text to be mended. removeUserTag takes a tag as
    // the inspector shows it: a stored tag cut for showing (ShownText) is
    // found by that form and removed whole.
    Q_INVOKABLE bool addUserTag(const QString &tag);
    Q_INVOKABLE void removeUserTag(const QString &tag);
    Q_INVOKABLE QStringList autocompleteTags(const QString &text) const;
    Q_INVOKABLE void removeAsset(qint64 assetId);
    Q_INVOKABLE void setCollectionScope(const QString &technicalClass, const QString &taxonomyPath);
    Q_INVOKABLE void setCollectionScope(const QString &technicalClass);
    Q_INVOKABLE QVariantList collectionNodesFor(const QString &technicalClass,
                                                const QString &parentPath) const;
    Q_INVOKABLE QVariantList collectionNodesFor(const QString &technicalClass) const;
    // Opens an existing folder in the desktop's file manager; says so in the
    // status when it cannot. Whether it exists is looked at on a worker: a
    // folder on a share that stops answering opens when the share answers.
    Q_INVOKABLE void openFolder(const QString &path);
    void setUrlOpener(UrlOpener opener);
    static constexpr int kTagSuggestionLimit = 12;

    // --- Sending to Blender (AppControllerBlender.cpp)
    // One map per running instance: "id" and "name".
    QVariantList blenderInstances() const;
    // "blender" or empty; kept in the settings under "ui/selectedDcc".
    QString selectedDcc() const { return m_selectedDcc; }
    void setSelectedDcc(const QString &dcc);
    bool selectedAssetBlenderSupported() const;
    Q_INVOKABLE void sendSelectedToBlender(const QString &instanceId);
    // With no Blender running: what to do to connect one; empty otherwise.
    QString blenderConnectHint() const;
    // The command that installs the Blender add-on when it lies beside the
    // program in `programFolder` (an install's bin, a build folder), as a
    // full path; empty when it is not there.
    static QString blenderAddonInstallCommand(const QString &programFolder);
    // The selected asset's last send status text (in flight or its outcome), in full.
    QString blenderSendOutcome() const;
    // Builds the selected local asset's payload from the library's files,
    // as their last look found them (until a look answers: as the library
    // has them); fills *payload only when the result can be sent.
    bool selectedAssetImportPayload(Integration::AssetImportPayload *payload,
                                    QString *error = nullptr) const;
    Integration::IntegrationManager &integrationManager() { return m_integrationManager; }

    // --- Online workspace (AppControllerOnline.cpp)
    // What the online grid binds to: the online results while a search text
    // or a filter is set, else the Sketchfab rows or the catalog's own list.
    QAbstractItemModel *onlineModel();
    QString onlineSource() const { return m_onlineSource; }
    Q_INVOKABLE void setOnlineSource(const QString &source);
    QVariantMap onlineSelectedDetails() const;
    bool sketchfabConnected() const { return m_sketchfab.isConnected(); }
    QString sketchfabConnectedUser() const { return m_sketchfab.connectedUser(); }
    QString sketchfabStatus() const;
    QVariantList onlineCategories() const { return m_catalog.creators(); }
    QVariantList onlineCreators() const { return m_catalog.creators(); }
    QVariantList onlineTypes() const { return m_catalog.types(); }
    Q_INVOKABLE void requestOnlineThumbnail(const QString &catalogAssetId);
    Q_INVOKABLE void requestSketchfabThumbnail(const QString &assetId);
    Q_INVOKABLE void requestQuickSketchfabThumbnail(const QString &assetId);
    Q_INVOKABLE void requestNextOnlinePage();
    Q_INVOKABLE void connectSketchfab();
    Q_INVOKABLE void disconnectSketchfab();
    Q_INVOKABLE void refreshOnline();
    Q_INVOKABLE void rebuildOnlineCatalog();
    Q_INVOKABLE void activateGlobalOnlineResult(const QString &resultType,
                                                const QString &catalogAssetId,
                                                const QString &providerId,
                                                const QString &providerAssetId);
    Q_INVOKABLE void selectGlobalSketchfabAsset(const QString &assetId);
    Q_INVOKABLE void selectQuickSketchfabAsset(const QString &assetId);
    // The query the workspace Sketchfab provider gets from the online search:
    // empty while a catalog creator or type other than Sketchfab's is chosen.
    QString onlineSketchfabQuery() const;
    // The Sketchfab rows offered to the result models: the first 30 listed
    // models the provider accepts.
    static QList<UnifiedSearchRemoteResult> sketchfabRows(const QList<SketchfabAsset> &assets);
    static constexpr int kMaxSketchfabRows = 30;
    TrovexCatalog &catalog() { return m_catalog; }
    const OnlineServiceBases &onlineBases() const { return m_onlineBases; }
    OnlineNetworkService &onlineNetwork() { return m_network; }
    PolyHavenProvider &polyHaven() { return m_polyHaven; }
    AmbientCgProvider &ambientCg() { return m_ambientCg; }
    SketchfabProvider &sketchfab() { return m_sketchfab; }
    SketchfabProvider &quickSketchfab() { return m_quickSketchfab; }
    DownloadManager &downloads() { return m_downloads; }

    // --- Online selection and downloads (AppControllerOnlineDownloads.cpp)
    // Selects a catalog asset (by its decimal id) or a Sketchfab model (by
    // uid, in the Sketchfab source) and loads its native provider's choices.
    Q_INVOKABLE void selectOnlineAsset(const QString &assetId);
    // "polyhaven", "ambientcg" or empty: who downloads the selected catalog asset.
    QString nativeDownloadProvider() const { return m_nativeDownloadProvider; }
    bool onlineNativeDownloadSupported() const;
    bool onlineNativeDownloadAvailable() const;
    bool onlineDownloadLoading() const;
    QVariantList onlineVariants() const;
    QVariantList onlineDownloadResolutions() const;
    QVariantList onlineDownloadFormats() const;
    QString onlineDownloadResolution() const;
    QString onlineDownloadFormat() const;
    Q_INVOKABLE void setOnlineDownloadResolution(const QString &resolution);
    Q_INVOKABLE void setOnlineDownloadFormat(const QString &format);
    QString onlineDownloadSizeLabel() const;
    QString onlineDownloadState() const;
    double onlineDownloadProgress() const;
    Q_INVOKABLE void downloadOnlineAsset();
    Q_INVOKABLE void cancelOnlineDownload();
    Q_INVOKABLE void openOnlineWebsite();
    Q_INVOKABLE void openOnlineDownloadFolder();
    QString onlineDownloadLocation() const { return m_settings.defaultDownloadLocation; }
    void setOnlineDownloadLocation(const QString &location);
    QString onlinePreferredImageFormat() const { return m_settings.preferredImageFormat; }
    void setOnlinePreferredImageFormat(const QString &format);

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
    void standingNoticeChanged();
    void blenderInstancesChanged();
    void blenderSendOutcomeChanged();
    void searchTextChanged();
    void localSearchOnlyChanged();
    void searchTypeFilterChanged();
    void favoritesOnlyChanged();
    void rescanOnOpenChanged();
    void selectedAssetChanged();
    void selectedThumbnailChanged();
    void selectedTagsChanged();
    void inspectorWidthChanged();
    void sidebarCollapsedChanged();
    void gridCardWidthChanged();
    void hdriPathChanged();
    void hdriErrorChanged();
    void settingsChanged();
    void collectionChanged();
    void aiTaggingChanged();
    void backgroundActivityChanged();
    void currentWorkspaceChanged();
    void onlineSearchTextChanged();
    void onlineModelChanged();
    void onlineSourceChanged();
    void sketchfabAuthChanged();
    void sketchfabStatusChanged();
    void sketchfabQueryChanged();
    void onlineCreatorChanged();
    void onlineSelectedChanged();
    void onlineVariantsChanged();
    void onlineCategoriesChanged();
    void onlineCreatorsChanged();
    void onlineTypesChanged();
    void onlineStatusChanged();
    void onlineCatalogStateChanged();
    void inspectorFooterChanged();
    void selectedDccChanged();
    void quickSearchShortcutChanged();
    void quickSearchShortcutErrorChanged();
    void quickSearchTextChanged();
    void quickSearchLocalOnlyChanged();
    void quickSearchOnlineErrorChanged();
    void quickSearchVisibleChanged();
    void quickSearchShown();
    void quickSearchHidden();
    void libraryStateChanged();
    void libraryLoadedChanged();
    // A look at an asset's files answered: canRegenerateThumbnail may say
    // otherwise now.
    void assetFilesLooked();

private:
    // --- Status and background activity (AppControllerStatus.cpp)
    void wireStatus();
    BackgroundActivity::Sources backgroundActivitySources() const;

    // --- Windows and the Quick Search toggle (AppControllerWindows.cpp)
    void onQuickSearchVisibleChanged();

    // --- Quick Search inputs and results (AppControllerQuickSearch.cpp)
    // Forgets the rows of the previous input and submits the current one.
    void restartQuickSearch();
    void setQuickSearchOnlineError(const QString &error);

    // --- Analysis settings and layout preferences (AppControllerSettings.cpp)
    void readLayoutPreferences();
    // Looks at the HDRI path (through the previews' environment store, on
    // its threads) and keeps why it cannot be used.
    void checkHdriPath();
    void setHdriError(const QString &error);
    // The HDRI path's failure on the status line, once its look has answered.
    void tellHdriError();

    // --- Quick Search shortcut (AppControllerShortcut.cpp)
    // Connects the hotkey service and registers the stored shortcut.
    void wireQuickSearchShortcut();

    // --- Library loading (AppControllerLibrary.cpp)
    struct LibraryLoad
    {
        LibrarySnapshot snapshot; // its assets and classifications move into `grid`
        AssetListModel::PreparedSnapshot grid;
        SearchCoordinator::IndexPointer index;
        QString error;
        quint64 ticket = 0;
        QList<RememberedThumbnail> thumbnails; // the start-up read only
        // Tag edits made after this serial may be missing from the read.
        quint64 tagEditSerial = 0;
    };
    // What the controller shows of the library, shared with a reading worker
    // so that the rows it reads unchanged share their texts with these.
    // While the worker holds them, a grid edit copies the grid's list once.
    // The grid's own entries and the index come along, so that the grid's
    // preparation reuses those of unchanged rows and an unchanged library
    // keeps its index.
    struct HeldRows
    {
        QHash<qint64, QStringList> tags;
        AssetListModel::PreparedSnapshot grid;
        SearchCoordinator::IndexPointer index; // kept when the read equals its sources
    };
    HeldRows heldRows() const;
    // The worker's part of every library read once `load.snapshot` is read:
    // the search index and the grid's snapshot prepared for `gridFilter`,
    // sharing what `held` holds unchanged; `held` is dropped on the worker.
    // Stops early, leaving no index, once `cancelled` says so.
    static void prepareLibraryLoad(LibraryLoad &load, const QList<OnlineCatalogAsset> &catalog,
                                   const AssetListModel::Filter &gridFilter,
                                   const std::function<bool()> &cancelled, HeldRows held = {});
    void applyBootstrap(LibraryLoad load);
    void startRefreshWorker();
    // A refresh asked for while a read or the post-scan ran, started once
    // neither runs.
    void startPendingRefresh();
    bool postScanRunning() const;
    void applyRefresh(LibraryLoad load, bool armCatchUp);
    // Fills the models and installs the index unless a later read was
    // already applied; false when the load was stale and dropped. Either
    // way `load` then holds what is no longer needed: hand it to
    // m_backgroundRelease.
    bool applyLibrarySnapshot(LibraryLoad &load);
    void deselectMissingAsset();
    void startSearchIndexWorker();

    // --- The library file (AppControllerLibraryFile.cpp)
    // Opens the GUI connection, or shows why not (and holds the path so no
    // worker creates a file there meanwhile).
    void openLibrary();
    void wireLibraryFile();
    // `offersCopy` false: a notice about a library that is whole (a new one
    // started in place of an empty file), which offers no restore.
    void setLibraryProblem(const QString &text, bool canStartNew, bool canRetry,
                           bool offersCopy = true);
    // The library is sound but another program holds the write lock its
    // open needs (an older file's upgrade): said with who holds it, never
    // offered for restore, and opened on a worker's wait once it is let go.
    void waitForLibraryHolder();
    // The wait ended: the library is opened, and the start goes on.
    void libraryHolderLetGo();
    // The damage the upkeep found, said over what the grid shows now.
    void showLibraryDamage();
    // After a completed scan, and when a renewal put off comes due: the copy
    // of the library is renewed when it lacks assets the library holds (see
    // LibraryFile::renewCopy).
    void renewLibraryCopy();
    // Reports what an upkeep pass found: damage in the banner, a copy that
    // could not be written in the status.
    void applyLibraryUpkeep(const LibraryFile::Maintenance &result);
    // After a restore or a new start: the library is read again.
    void libraryReplaced(const QString &status, StatusKind kind = StatusKind::Routine);
    // The sentences of a restore's status that say what it carried from
    // which file, and which set-aside files it left as they are.
    static QString carriedSummary(const QList<LibraryFile::CarriedFrom> &carried,
                                  const QString &path, const QString &aside,
                                  const QList<SetAsideRecord::PassedOver> &passedOver);
    // Writes the edits the last run kept for want of the write lock, once
    // the library is open and writable; said when they cannot be read.
    void writeKeptEdits();
    // An edit of this run that could not be written and was kept for the
    // next start, or had to wait and could not be kept.
    void sayKeptEdit(const QJsonObject &record, bool kept, const QString &error);
    static QString quitEditsReport(const LibraryWriteQueue::Quit &quit);
    // Why the edits kept at a quit were not written, for the log; never
    // empty, whether or not any was tried (the library never opened).
    QString keptAtQuitReason(const LibraryWriteQueue::Quit &quit) const;

    // --- Library folders and scans (AppControllerFolders.cpp)
    struct PostScanResult
    {
        LibraryLoad load;
        QStringList messages;
        QString openError;
        qint64 elapsedNs = 0;
        QSet<QString> affectedKeys;
        bool gridShown = false;  // the load went to applyPostScanGrid() before the write
        bool reloadTags = false; // the written derived rows differ from those shown
    };
    void wireFolders();
    void setScanning(bool scanning);
    // Starts a batch over what is queued: empty batch keys and messages.
    void startScanBatch();
    void startNextScan();
    // `keys` are the assets a folder scan wrote, `removedKeys` the ones it
    // dropped; either makes the batch a change that reloads the library.
    // `emptyNewFolder`: the path of a folder just added whose first scan
    // found no asset in it, else empty.
    // A folder's scan found the library held by another program (its write
    // lock, past the scan's wait): it and the folders queued behind it wait
    // for the lock to be let go, said once with who holds it, and then run.
    void scanHeld(qint64 folderId, const QString &newFolder, const QString &holder);
    // On a worker, waits until the write lock can be taken; then the held
    // folders are scanned.
    void waitForScanLock();
    void applyFolderScan(const QStringList &messages, const QStringList &keys,
                         const QStringList &removedKeys, int smallFilesLeftOut,
                         const QString &emptyNewFolder);
    // The status a batch ends with: its messages, else `complete`, and once
    // for the whole batch how many files were left out for their size.
    QString scanEndStatus(const QString &complete) const;
    void startPostScanWork();
    void applyPostScanGrid(LibraryLoad load);
    void applyPostScan(PostScanResult result);
    void processRescanSecondaryWork();
    // Starts a batch for folders queued while post-scan work or a cache
    // clear held the pipeline.
    void startLeftoverScans();
    // The current folder scan's counts handed to the batch's; the poll stops.
    void takeScanProgress();
    // The poll of the running scan: its counts, and a listing that stopped answering.
    void watchScanProgress();

    // --- Full rescan and generated-cache clear (AppControllerRescan.cpp)
    void applyRescanEnumeration(const QList<Database::FolderEntry> &folders, const QString &error,
                                qint64 workerNs);
    void applyCacheClear(bool success, bool thumbnailFolderRemoved, const QString &error);

    // --- Search wiring (AppControllerSearch.cpp)
    void wireSearch();
    void restartMainSearch();
    // Catalog rows for the index (none until the catalog client exists).
    QList<OnlineCatalogAsset> catalogAssetsForIndex() const;
    // Rebuilds the index in use when it was built from another catalog than
    // the one shown now (a library load that read the catalog before it
    // changed); a catalog change must always reach the search.
    void ensureIndexHoldsCatalog();
    void onGlobalFastResults(const QList<UnifiedSearchResultSnapshot> &results);
    void onGlobalResults(const QList<UnifiedSearchResultSnapshot> &results, int totalMatchCount);
    void onOnlineResults(const QList<OnlineCatalogAsset> &results, int totalMatchCount);
    void onQuickSearchFastResults(const QList<UnifiedSearchResultSnapshot> &results);
    void onQuickSearchResults(const QList<UnifiedSearchResultSnapshot> &results, int totalMatchCount);
    void resetOnlineResults();

    // --- Opening with the desktop (AppControllerCollections.cpp)
    // The URL opener, else the desktop's handler; false when nothing opened.
    bool openWithDesktop(const QUrl &url);

    // --- Looking at an asset's files (AppControllerAssetFiles.cpp)
    void applyAssetFileLook(qint64 assetId, const AssetFileLook &look);
    // The asset's files as the last scan recorded them (each a file, with its
    // recorded size and time): what stands until a look answers.
    FileLook libraryAnswer(qint64 assetId, const QList<IndexedFile> &files) const;
    // The selected asset's material files (of `files`, its files on record)
    // as its files' answer has them; true when they changed (nothing is
    // announced here).
    bool applySelectedAssetFileLook(const QList<IndexedFile> &files);

    // --- Sending to Blender (AppControllerBlender.cpp)
    void wireBlender();
    // Whether the asset's file is there as its last look found it; a file
    // not looked at yet counts as the library has it (there).
    Integration::AssetImportPayload::FileCheck lookedFileCheck(qint64 assetId,
                                                              const QList<IndexedFile> &files) const;
    // The status message, also kept as the outcome of the send of `assetId`.
    void setBlenderSendStatus(qint64 assetId, const QString &text,
                              StatusKind kind = StatusKind::Routine);
    void onIntegrationSendFinished(const QString &integrationId, const QString &instanceId,
                                   const Integration::IntegrationResult &result);

    // --- Online workspace (AppControllerOnline.cpp)
    // Hands the settings to the download manager and the providers and
    // connects the online services' signals.
    void wireOnline();
    void applyOnlineSketchfabQuery();
    // Switches to Sketchfab without a new query or search.
    void showSketchfabSource();
    void onWorkspaceSketchfabModelChanged();
    void onQuickSketchfabModelChanged();
    // The rows go to the model when its fast local results are in, else
    // they replace its pending rows.
    static void offerRemoteRows(UnifiedSearchModel &model, bool fastResultsDelivered,
                                QList<UnifiedSearchRemoteResult> &pending,
                                const QList<UnifiedSearchRemoteResult> &rows);

    // --- Online selection and downloads (AppControllerOnlineDownloads.cpp)
    void wireOnlineDownloads();
    // The download the selection stands for: provider, asset id and variant.
    struct OnlineDownloadKey
    {
        QString providerId;
        QString assetId;
        QString variant;
    };
    OnlineDownloadKey onlineDownloadKey() const;
    bool sketchfabSource() const;
    // The first row of the download list standing for the selection, or -1.
    int onlineDownloadRow() const;
    void onCatalogRedirectResolved(qint64 catalogAssetId, const QString &assetType, const QUrl &url);
    void onCatalogRedirectFailed(qint64 catalogAssetId, const OnlineError &error);
    void onDownloadTaskUpdated(const QString &assetId, const QString &identity,
                               const QString &state);
    void onDownloadCompleted(const QString &outputPath);

    // --- Inspector footer (AppControllerFooter.cpp)
    void wireInspectorFooter();
    QVariantMap onlineFooterState(QVariantMap state) const;

    // --- Thumbnail actions (AppControllerThumbnailActions.cpp)
    // The asset's mesh files a thumbnail may come from, in file-name order:
    // qualifying under the settings and of a previewable format.
    QList<IndexedFile> usableMeshFiles(const QList<IndexedFile> &files) const;
    // The cache file a published "image://thumbnails/..." URL names, as a
    // bare file name; empty for any other URL.
    static QString thumbnailFileNameOf(const QUrl &url);
    // requestMeshThumbnail once the asset's files have been looked at.
    void requestLookedMeshThumbnail(qint64 assetId);
    // regenerateThumbnail once a fresh look found a mesh.
    void regenerateLookedThumbnail(qint64 assetId);
    // Stores the newest picture waiting for the asset on a worker.
    void storePreviewThumbnail(qint64 assetId);
    // The looked-at answer as a FileLook for the pure rules; a path it does
    // not hold is missing.
    static FileLook answerOf(const AssetFileLook &look);

    // --- Thumbnails (AppControllerThumbnails.cpp, AppControllerCatchUp.cpp)
    void wireThumbnails(ThumbnailRenderFunction renderFunction);
    void onThumbnailFinished(const QString &path, const QString &thumbnailPath, bool success,
                             const QString &error, bool materialAppearanceResolved);
    // The rest of a finished thumbnail, once a worker has looked at its mesh.
    void completeThumbnail(const QString &key, const QString &thumbnailPath, bool success,
                           bool materialAppearanceResolved, const FileStamp &source);
    void startThumbnailBatch();
    // Ends the batch; when some of its thumbnails failed, says how many.
    void finishThumbnailBatch();
    // Shows a cache file as the asset's thumbnail under a new versioned URL
    // in the grid, the result models and the inspector; returns the URL text.
    QString publishThumbnailUrl(qint64 assetId, const QString &fileName);
    bool thumbnailServiceIdle() const;
    // The batch may end: the finished handler's rule without the in-flight term.
    void endThumbnailBatchWhenDone(bool countInFlight);
    void applyThumbnailCatchUpPreparation(const QList<ThumbnailCandidate> &candidates,
                                          const QString &error);
    // What came of one submission: refused, joined a request in flight, or
    // a new request (counted in the batch total unless `counted` is false).
    // A source that is no file is refused; with `sourceLooked` a worker (or
    // the scan that just wrote it) found it one, and it is not looked at
    // again here, on the window's thread.
    enum class Submission { Refused, Joined, Requested };
    Submission submitCandidate(const ThumbnailCandidate &candidate,
                               PreviewThumbnailService::RequestPriority priority, bool counted,
                               bool sourceLooked = false);
    // Some asset of the candidate is still there, unchanged, without a thumbnail state.
    bool anyConsumerWaiting(const ThumbnailCandidate &candidate) const;
    // The asset's first usable mesh file of `files` (its files on record)
    // with its material files, as the priority path asks for it; nothing
    // when it has none. Sizes and times are `look`'s answers.
    std::optional<ThumbnailCandidate> meshThumbnailCandidate(const AssetSummary &asset,
                                                             const QList<IndexedFile> &files,
                                                             const FileLook &look) const;
    // The follow-up's part of one asset; true when a request went out.
    bool followUpAsset(qint64 assetId);
    // The follow-up of a batch is over: the batch may end, the catch-up runs.
    void finishRescanFollowUp();
    // An asset the follow-up will ask a thumbnail for: a mesh without a
    // preview of its own and without a published or pending thumbnail.
    bool followUpWantsThumbnail(const AssetSummary &asset) const;
    static QList<RememberedThumbnail> rememberedThumbnailsFor(const QList<AssetSummary> &assets,
                                                             const Database &database,
                                                             const Settings &settings);
    // rememberedThumbnailsFor on a thread and connection of its own, over
    // the assets that get a generated thumbnail (only those whose key is in
    // `keys` when given), while `alongside` runs on the calling thread.
    static QList<RememberedThumbnail> rememberedThumbnailsBeside(
        const QList<AssetSummary> &assets, const QSet<QString> *keys, const QString &databasePath,
        const Settings &settings, const std::function<bool()> &cancelled,
        const std::function<void()> &alongside);
    void publishRememberedThumbnails(const QList<RememberedThumbnail> &remembered);
    void kickAiAfterThumbnails();
    void shutDownThumbnails();

    // --- AI tagging configuration and inputs (AppControllerAi.cpp)
    // Constructor steps: the two AI timers, the meta types, then configureAi.
    void wireAi();
    // Finds the model files, reads the switch and hands both to the service.
    void configureAi();
    // Every AI status goes through here; a new text announces aiTaggingChanged.
    void setAiStatus(const QString &text);
    bool aiFilesPresent() const;

    // --- AI backlog and result storage (AppControllerAiBacklog.cpp)
    // The AI coordinator (aiCoordinatorTimer).
    void maybeStartAiBacklog();
    void buildAiBacklog();
    // `inputGeneration` is m_aiInputGeneration when the build started.
    void applyAiBacklog(const QList<AiPreviewCandidate> &candidates, bool waitingForThumbnail,
                        const QString &error, quint64 inputGeneration);
    void pumpAiBacklog();
    void handleAiResult(const QString &assetKey, const QList<AiTagScore> &scores,
                        const QString &error);
    void persistNextAiResult();
    void applyAiDelta(qint64 assetId, const QString &assetKey, const QStringList &tagNames,
                      const QStringList &classificationPaths, bool success, const QString &error);
    // Something an AI input depends on changed: the backlog is built again.
    void invalidateAiBacklog();
    // Drops the queued, unanswered and unstored AI work (a new scan batch, a
    // cache clear); answers still coming are ignored.
    void resetAiQueues();
    // The bookkeeping of one asset after a thumbnail, a regeneration, a
    // rescan of it and its removal.
    void noteAiThumbnail(const AssetSummary &asset, const QString &thumbnailPath,
                         bool materialAppearanceResolved);
    // A thumbnail the memories still hold is the asset's AI image as well;
    // its input did not change, so it is not asked about ahead of others.
    void noteAiRememberedThumbnail(const AssetSummary &asset, const QString &thumbnailPath,
                                   const QString &inputFingerprint,
                                   bool materialAppearanceResolved);
    // "2|" and the thumbnail file's signature; empty when there is no file.
    static QString aiThumbnailFingerprint(const QString &thumbnailPath);
    void noteAiThumbnailFailed(const QString &assetKey);
    void noteAiThumbnailRegenerated(const QString &assetKey);
    void noteAiAssetRescanned(const QString &assetKey);
    void noteAiAssetFollowedUp(const QString &assetKey);
    void forgetAiAsset(const QString &assetKey);

    // --- Favourites, tags and collections (AppControllerCollections.cpp, AppControllerTags.cpp)
    // Brings the grid row, the controller's copies and the search index up to
    // date after one asset's tags changed, without reloading the library.
    using TagWrite = bool (Database::*)(const QString &, const QString &, QString *);
    // False when the edit was refused (said in the status); an empty tag or
    // no selection is ignored, not refused.
    bool editSelectedAssetTag(const QString &tag, TagWrite write);
    // The stored user tag of the asset that `shown` names: itself when one
    // is stored so, else the one whose shown form it is; `shown` when none.
    QString storedUserTag(const QString &assetKey, const QString &shown) const;
    void applyTagEdit(const AssetSummary &asset);
    // The grid, results, selection and index after the asset's removal was saved.
    void applyAssetRemoval(const AssetSummary &asset);
    // The asset's stored tags and memberships into its grid row and the
    // controller's copy.
    void showAssetMetadata(const AssetSummary &asset);
    // Shows again, from the library, the assets whose tags were edited after
    // `serial`: a read that began before an edit would put its old tags back.
    // True when there were any.
    bool reapplyTagEditsSince(quint64 serial);
    // Likewise for favourites and removals saved after `serial`: a read that
    // began before them would put the star back or the asset back. True
    // when an asset was taken out again (the search index then needs it).
    bool reapplyAssetEditsSince(quint64 serial);

    // Owned services and state, in construction order (destroyed in
    // reverse). New members go in at their place in that order.
    bool m_bootstrapStarted = false;
    bool m_keptEditsTaken = false;
    bool m_shutDownStarted = false;
    std::function<void()> m_libraryReleaseHandler;
    QString m_lostEdits;
    bool m_deferredServicesStarted = false;
    bool m_bootstrapApplied = false;
    WorkerGate m_workerGate;
    Database m_database;
    Settings m_settings;
    AssetListModel m_assetsModel;
    LibraryFolderModel m_foldersModel;
    // The user's edits; waits out another connection's write lock.
    LibraryWriteQueue m_libraryWrites{m_database};
    QString m_libraryProblem;
    bool m_libraryCanStartNew = false;
    bool m_libraryCanRetry = false;
    bool m_libraryOffersCopy = true;
    // A completed scan asked for the copy's renewal while an upkeep pass ran.
    bool m_libraryCopyPending = false;
    // Fires when a copy too young to be renewed for the assets it lacks may be.
    QTimer m_libraryCopyTimer;
    // The damage the upkeep reported for the open file; empty when none.
    QString m_libraryDamage;
    // Where the last unopenable file was set aside this run: what a restore
    // can still carry over from.
    QString m_librarySetAside;
    // The copy was not renewed: it is the last record of the library this
    // one replaced.
    bool m_libraryCopyKept = false;
    // Who holds the library while its open waits for the write lock; empty
    // when it does not wait.
    QString m_libraryHeldBy;
    // The first read of the library waits for it to open.
    bool m_bootstrapAwaitsLibrary = false;

    // Library and search state.
    bool m_scanning = false;
    QList<qint64> m_scanQueue;
    // Folders whose scan waits for another program's lock on the library,
    // and who held it when it was last said.
    QList<qint64> m_scanHeldFolders;
    QString m_scanHeldBy;
    // Folders a start scans only to regroup them under this version's rules,
    // and whether the running batch holds nothing else.
    QSet<qint64> m_regroupFolderIds;
    bool m_batchRegroupsOnly = false;
    QSet<QString> m_batchAffectedKeys;
    QSet<QString> m_batchRemovedKeys;
    QStringList m_batchMessages;
    int m_batchSmallFilesLeftOut = 0;
    // Folders added by the user whose first scan has not run yet, by id: a
    // first scan that finds nothing is no "no change".
    QHash<qint64, QString> m_newFolders;
    // Folders of the batch that were new and hold no asset after their scan.
    QStringList m_batchEmptyNewFolders;
    QList<qint64> m_rescanFollowUpQueue;
    QTimer m_rescanFollowUpTimer;
    // Follow-up assets already counted in the thumbnail batch's total.
    QSet<qint64> m_followUpCounted;
    // The running folder scan's counts, and the finished folders' of the batch.
    std::shared_ptr<ScanProgress> m_scanProgress;
    qint64 m_batchFilesWalked = 0;
    qint64 m_batchAssetsFound = -1;
    QTimer m_scanProgressTimer;
    std::chrono::milliseconds m_listingStallNotice = kListingStallNotice;
    // Folders of the running scan already named as not answering.
    QSet<QString> m_stalledListingsTold;
    QString m_standingNotice;
    void setStandingNotice(const QString &text);
    PipelineProbe m_pipelineProbe;
    bool m_aiSuspended = false;
    StatusLine m_statusLine;
    QTimer m_statusHoldTimer;
    std::chrono::milliseconds m_failureHold{0};
    qint64 m_selectedAssetId = 0;
    QVariantMap m_selectedDetails;
    // The last look at each asset's files, and what waits for the next
    // answer, by asset id and step.
    QHash<qint64, AssetFileLook> m_assetFileLooks;
    QHash<qint64, QHash<QString, std::function<void()>>> m_afterAssetFileLook;
    FileLook m_fileLook;
    // Pictures of the 3D preview waiting to be stored, the newest per asset.
    QHash<qint64, QImage> m_previewThumbnailImages;
    QString m_selectedDcc;
    // Each asset's last send status text, by asset id: outcomes arrive for
    // the asset whose request they answer, whatever is selected or sent since.
    QHash<qint64, QString> m_blenderSendOutcomes;
    QString m_collectionTechnicalClass;
    QString m_collectionTaxonomyPath;
    int m_inspectorWidth = 442;
    bool m_sidebarCollapsed = false;
    int m_gridCardWidth = 188;
    // The record and grid width at the start of the settings dialog's session.
    std::optional<Settings> m_settingsBeforeEdit;
    int m_gridCardWidthBeforeEdit = 188;
    // The HDRI path's last look: its error, the look's number (a newer path
    // drops an older answer), whether one is under way, and whether its
    // failure goes to the status line when known (at start and on Save).
    QString m_hdriError;
    quint64 m_hdriChecks = 0;
    bool m_hdriChecking = false;
    bool m_hdriErrorToStatus = false;

    UrlOpener m_urlOpener; // favourites, tags and collections
    Taxonomy m_taxonomy;
    bool m_taxonomyMaintenanceRunning = false;
    // A scan batch held back until the maintenance pass ends: that pass may
    // hold the write lock longer than a scan waits for it.
    bool m_scanAwaitsMaintenance = false;
    // Every user tag edit takes the next serial; by asset id, the last one's.
    quint64 m_tagEditSerial = 0;
    QHash<qint64, quint64> m_tagEditSerials;
    // Favourite and removal edits take the next serial too; by asset id, the
    // last one's (with the favourite it saved).
    QHash<qint64, QPair<quint64, bool>> m_favoriteEditSerials;
    QHash<qint64, quint64> m_removalEditSerials;

    PreviewSceneCache m_sceneCache{kSceneCacheBudgetBytes};
    // Declared after the scene cache it borrows, so it is destroyed first.
    std::unique_ptr<PreviewThumbnailService> m_thumbnailService;
    // The service quitting could not wait for; kept until its jobs end.
    std::unique_ptr<PreviewThumbnailService> m_abandonedThumbnailService;
    QHash<QString, PendingThumbnail> m_pendingThumbnails; // by normalised path
    quint64 m_thumbnailUrlVersion = 0;
    ThumbnailBatch m_thumbnailBatch;
    int m_backgroundThumbnailsInFlight = 0;
    QTimer m_thumbnailCatchUpTimer;
    bool m_thumbnailCatchUpPreparing = false;
    bool m_thumbnailCatchUpPrepared = false;
    bool m_thumbnailCatchUpActive = false;
    QList<ThumbnailCandidate> m_thumbnailCatchUpQueue;
    QSet<QString> m_queuedCatchUpPaths;
    QSet<QString> m_failedCatchUpPaths;

    // AI tagging: the service, its configuration and the coordination state.
    AiTaggingService m_aiTaggingService;
    QString m_aiResourceFolder; // empty: found from the executable's folder
    bool m_aiTaggingEnabled = true;
    bool m_aiTaggingAvailable = true;
    bool m_aiTaggingBusy = false;
    QString m_aiTaggingStatus;
    QString m_aiModelPath;
    QString m_aiVectorPath;
    QHash<QString, AiPreviewCandidate> m_aiPreviewCandidates; // by asset key
    QSet<QString> m_aiThumbnailFailedKeys;
    QSet<QString> m_aiDirtyKeys;
    QSet<QString> m_aiAttemptedKeys;
    QList<AiPreviewCandidate> m_aiBacklog;
    QHash<QString, AiPreviewCandidate> m_aiInFlight; // by asset key
    QList<AiPendingResult> m_aiPendingResults;
    bool m_aiBacklogBuilding = false;
    bool m_aiBacklogComplete = false;
    bool m_aiPersisting = false;
    // A failed store of AI tags was told; cleared by the next one stored.
    bool m_aiStoreFailureShown = false;
    int m_aiProgressCompleted = 0;
    int m_aiProgressTotal = 0;
    QTimer m_aiCoordinatorTimer;
    QTimer m_aiSearchIndexTimer;
    // Rises whenever an AI input may have changed: a backlog built across a
    // change does not count as complete.
    quint64 m_aiInputGeneration = 0;
    // A cache clear waits for the AI result being stored; one retry at a time.
    bool m_cacheClearRetryArmed = false;

    BackgroundActivity m_backgroundActivity;

    // Online services; the network service first, so it goes last.
    OnlineServiceBases m_onlineBases;
    OnlineNetworkService m_network{this};
    OnlineCatalogDatabase m_catalogDatabase{onlineCatalogPath()};
    OnlineProviderRegistry m_providerRegistry;
    TrovexCatalog m_catalog{m_network, m_catalogDatabase, m_providerRegistry, this,
                            m_onlineBases.catalogApi};
    DownloadManager m_downloads{this};
    PolyHavenProvider m_polyHaven{m_network, m_downloads, this};
    AmbientCgProvider m_ambientCg{m_network, m_downloads, this, m_onlineBases.ambientCgApi};
    // The online workspace's and the main search's; Quick Search has its own.
    SketchfabProvider m_sketchfab{m_network, m_downloads, this, m_onlineBases.sketchfabApi,
                                  m_onlineBases.sketchfabSite};
    SketchfabProvider m_quickSketchfab{m_network, m_downloads, this, m_onlineBases.sketchfabApi,
                                       m_onlineBases.sketchfabSite};

    // Frees replaced library data and search indexes off the GUI thread.
    BackgroundRelease m_backgroundRelease;
    SearchCoordinator m_searchCoordinator{this};
    // The grid (m_assetsModel) holds the one list of the library's assets:
    // a second copy would make the grid's first single-asset edit after a
    // load copy the whole list.
    QHash<qint64, QStringList> m_tagsByAssetId;
    // Every library read takes a ticket when it starts; an older read than
    // the one applied last is not applied over it.
    quint64 m_libraryLoadTickets = 0;
    quint64 m_appliedLibraryTicket = 0;
    bool m_refreshPending = false;
    bool m_refreshPendingArmCatchUp = false;
    // Folders whose label check was asked for while their last one ran.
    QSet<qint64> m_imageLabelChecksPending;
    QSet<qint64> m_imageLabelChecksRunning;
    int m_imageLabelChecksStarted = 0;
    bool m_searchIndexPending = false;
    quint64 m_aiSearchIndexGeneration = 0;
    bool m_aiSearchIndexRebuilding = false;
    int m_aiSearchIndexRebuildsStarted = 0;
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
    QString m_quickSearchOnlineError;
    GlobalHotkeyService m_hotkeyService{this};

    QString m_quickSearchShortcutError;

    // Scans for Blender instances from construction on.
    Integration::IntegrationManager m_integrationManager{this};

    QPointer<QWindow> m_mainWindow;
    QPointer<QWindow> m_quickSearchWindow;
    WindowFactory m_quickSearchWindowFactory;
    PreviewThumbnailImageProvider *m_thumbnailImageProvider = nullptr; // not owned
    QString m_onlineStatus;
    QString m_onlineSource = QStringLiteral("catalog");
    QString m_nativeDownloadProvider;
    // Grows with every online selection: a late answer for an earlier one is dropped.
    quint64 m_onlineSelectionSerial = 0;

    // Last, so its tasks are joined before any member above goes.
    WorkerRunner m_workers;
};
