#include "app/AppController.h"

#include "app/KeptEdits.h"
#include "app/StartupTrace.h"
#include "library/AppSettings.h"
#include "library/LibraryFile.h"

#include <QDir>
#include <QStandardPaths>

namespace {

QString appDataFile(const QString &name)
{
    // Joined only: the database creates its folder when it opens.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(name);
}

} // namespace

AppController::AppController(QObject *parent, ThumbnailRenderFunction renderFunction,
                             const OnlineServiceBases &onlineBases,
                             const QString &aiResourceFolder)
    : QObject(parent)
    , m_database(databasePath())
    , m_settings(AppSettings::load())
    , m_aiResourceFolder(aiResourceFolder)
    , m_onlineBases(onlineBases)
{
    // Every selection change is also a thumbnail change for the inspector.
    connect(this, &AppController::selectedAssetChanged, this,
            &AppController::selectedThumbnailChanged);

    wireStatus();
    // Edits that have to wait are kept there until they are written.
    m_libraryWrites.setKeptEditsPath(KeptEdits::pathFor(databasePath()));
    m_libraryWrites.setKeptHandler([this](const QJsonObject &record, bool kept,
                                          const QString &error) { sayKeptEdit(record, kept, error); });
    // Never replaced or hidden when it cannot be opened: the window shows why.
    openLibrary();
    wireLibraryFile();

    QString error;
    m_taxonomy = Taxonomy::load(QStringLiteral(":/config/taxonomy.json"), &error);
    if (!m_taxonomy.loaded)
        setStatus(error, StatusKind::Failure);

    // The thumbnail service (its pools start here) and the catch-up timer.
    wireThumbnails(std::move(renderFunction));
    // The AI timers, then the AI configuration (the service is told its files).
    wireAi();

    readLayoutPreferences();
    // A path stored by an older version as typed ("~/...") or as a file URL
    // is held as the path it names; it is looked at once the window is up.
    m_settings.hdriPath = hdriPathFromText(m_settings.hdriPath);

    wireFolders();
    wireSearch();
    wireOnline();
    wireOnlineDownloads();

    wireQuickSearchShortcut();

    wireBlender();
    wireInspectorFooter();

    updateBackgroundActivity();
}

AppController::~AppController()
{
    m_workers.shutdown();
    // Only this controller showed the path as unavailable.
    if (!m_libraryProblem.isEmpty() && !m_database.isOpen())
        LibraryFile::release(databasePath());
    // Members go before the QObject base cuts the connections: a service
    // that reports from its destructor must not reach members already gone.
    disconnect(&m_hotkeyService, nullptr, this, nullptr);
}

QString AppController::databasePath()
{
    return appDataFile(QStringLiteral("kolvex.sqlite3"));
}

QString AppController::onlineCatalogPath()
{
    return appDataFile(QStringLiteral("online-catalog.sqlite3"));
}

QString AppController::defaultDownloadRoot()
{
    return appDataFile(QStringLiteral("OnlineAssets"));
}

void AppController::traceStartup(const QString &marker)
{
    StartupTrace::log(marker);
}
