// Online asset selection and downloads: which provider downloads the selected
// online asset, its choices, the state of its download in the download list,
// the two download settings, and every finished download handed to the
// library as a managed folder that is then scanned.
#include "app/AppController.h"

#include "app/LibraryEdits.h"
#include "app/OutsideText.h"
#include "app/SafeWebLink.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <memory>

namespace {

// Turns the selected online asset into a provider's package, follows that package through the
// download list and hands the finished folder to the library for scanning. selectOnlineAsset
// settles m_nativeDownloadProvider, at once or after a link redirect, and the getters, setters and
// download calls branch on it, most of them after testing for the Sketchfab source.
// onlineDownloadKey joins provider, asset and variant from the current choice, and the row, state,
// progress and folder lookups go through it. Task changes and completions arrive only through the
// connections of wireOnlineDownloads, so it has to run before the first download.
const QString Sketchfab = QStringLiteral("sketchfab");
const QString PolyHaven = QStringLiteral("polyhaven");
const QString AmbientCg = QStringLiteral("ambientcg");
const QString Gltf = QStringLiteral("gltf");
const QString CompletedState = QStringLiteral("completed");

// Gives both sides of a comparison one spelling: "/data/x/../lib/" and "/data/lib" both become
// "/data/lib". This works on the text of the path, so the folder need not exist and symbolic links
// are not followed.
QString comparableFolder(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Exact comparison: Linux keeps folders that differ only in letter case
// apart, so a library folder named like the download in other case is
// another folder, and scanning it would miss the downloaded files.
qint64 folderIdFor(const QList<Database::FolderEntry> &folders, const QString &path)
{
    const QString wanted = comparableFolder(path);
    for (const Database::FolderEntry &folder : folders) {
        if (comparableFolder(folder.second) == wanted)
            return folder.first;
    }
    // Zero stands for "not in the library"; onDownloadCompleted takes it as the sign that the
    // folder still has to be added.
    return 0;
}

// The library takes paths that differ only in letter case for one folder,
// so it cannot hold the download's folder beside such a one.
QString folderInOtherCase(const QList<Database::FolderEntry> &folders, const QString &path)
{
    const QString wanted = comparableFolder(path);
    for (const Database::FolderEntry &folder : folders) {
        const QString candidate = comparableFolder(folder.second);
        // The exact match is left out first, so only a real difference in case counts, in any part
        // of the path: "/data/Assets/wood" is found for "/data/assets/wood". The stored spelling
        // is returned, not the cleaned one, because it goes into the message to the user.
        if (candidate != wanted && candidate.compare(wanted, Qt::CaseInsensitive) == 0)
            return folder.second;
    }
    return QString();
}

} // namespace

// To be called once: a second call would connect the lambdas again, and each finished download
// would be handed to the library twice.
void AppController::wireOnlineDownloads()
{
    // Every change of the list re-reads the download properties and the footer.
    connect(&m_downloads, &DownloadManager::stateChanged, this,
            &AppController::onlineVariantsChanged);
    connect(&m_downloads, &DownloadManager::taskCompleted, this,
            [this](int, const QString &, const QString &outputPath) {
                onDownloadCompleted(outputPath);
            });
    // The list announces its own changes only when a task is added or ends;
    // a task starting or making progress comes as taskUpdated, which the
    // footer's "Downloading" percentage has to follow as well.
    connect(&m_downloads, &DownloadManager::taskUpdated, this,
            [this](const QString &assetId, const QString &identity, const QString &state, double) {
                onDownloadTaskUpdated(assetId, identity, state);
                emit onlineVariantsChanged();
            });
}

bool AppController::sketchfabSource() const
{
    return m_onlineSource == Sketchfab;
}

// ---------------------------------------------------------------------------
// Selection

void AppController::selectOnlineAsset(const QString &assetId)
{
    // Counted up before anything else, so the answer to an earlier redirect request no longer
    // matches. If a request was sent at serial 5 and the user then picks another asset, the serial
    // is 6 and the late answer is dropped.
    ++m_onlineSelectionSerial;
    // The getters below fall through to m_polyHaven when no native provider is set, so a selection
    // left there would show up under an asset it does not belong to.
    m_polyHaven.clearSelection();
    m_ambientCg.clearSelection();
    m_nativeDownloadProvider.clear();

    // Sketchfab ids are text uids, so they must not reach the number parsing below.
    // onlineSelectedChanged is not emitted here because wireOnline already forwards the provider's
    // own selectionChanged to it.
    if (sketchfabSource()) {
        m_sketchfab.selectAsset(assetId);
        emit onlineVariantsChanged();
        return;
    }

    bool ok = false;
    // The whole text must be a decimal number: "42" gives 42, while "4x" gives 0. The selection
    // goes on with 0 instead of stopping, so the signals at the end are still sent.
    qint64 id = assetId.toLongLong(&ok, 10);
    if (!ok)
        id = 0;
    m_catalog.selectAsset(id);
    const QVariantMap details = m_catalog.selectedDetails();
    // Trimmed and case-folded to fit the lower-case constants: " PolyHaven " compares equal to
    // "polyhaven".
    const QString nativeDownload =
        details.value(QStringLiteral("nativeDownload")).toString().trimmed().toCaseFolded();
    const QString urlText = details.value(QStringLiteral("originalUrl")).toString();
    const QUrl url(urlText, QUrl::TolerantMode);
    const QString type = details.value(QStringLiteral("assetTypeSlug")).toString();

    if (nativeDownload == PolyHaven) {
        // The asset id is read straight from the link where possible. Otherwise a redirect link of
        // the catalog's own site is resolved over the network, and until the answer comes
        // m_nativeDownloadProvider stays empty, so onlineNativeDownloadSupported returns false.
        const QString providerAssetId =
            PolyHavenProvider::assetIdFromCatalogUrl(url, m_onlineBases.polyHavenSite);
        if (!providerAssetId.isEmpty()) {
            // Set before the load, so that a getter run by a signal from the load already asks the
            // right provider.
            m_nativeDownloadProvider = PolyHaven;
            m_polyHaven.loadCatalogAsset(providerAssetId, type);
        } else if (PolyHavenProvider::isCatalogRedirectUrl(url, m_onlineBases.catalogSiteHost)
                   && SafeWebLink::isOpenable(url)) {
            const qint64 catalogId = details.value(QStringLiteral("catalogAssetId")).toLongLong();
            const quint64 serial = m_onlineSelectionSerial;
            // The answer may come after the controller is gone. QPointer turns null then, which is
            // why the callbacks test self before they read the serial through it.
            const QPointer<AppController> self(this);
            m_network.resolveUrl(
                url,
                [self, catalogId, type, serial](const QUrl &finalUrl) {
                    if (self && serial == self->m_onlineSelectionSerial)
                        self->onCatalogRedirectResolved(catalogId, type, finalUrl);
                },
                [self, catalogId, serial](const OnlineError &error) {
                    if (self && serial == self->m_onlineSelectionSerial)
                        self->onCatalogRedirectFailed(catalogId, error);
                });
        }
    } else if (nativeDownload == AmbientCg) {
        // There is no redirect route here: a link that yields no id leaves the provider empty, and
        // the asset counts as having no native download.
        const QString providerAssetId =
            AmbientCgProvider::assetIdFromCatalogUrl(url.toString(), m_onlineBases.ambientCgSiteHost);
        if (!providerAssetId.isEmpty()) {
            m_nativeDownloadProvider = AmbientCg;
            m_ambientCg.loadCatalogAsset(providerAssetId, type, url.toString());
        }
    }
    // The catalog announced its selection before the native provider was
    // known; `onlineNativeDownloadSupported` follows only now.
    emit onlineSelectedChanged();
    emit onlineVariantsChanged();
}

void AppController::onCatalogRedirectResolved(qint64 catalogAssetId, const QString &assetType,
                                              const QUrl &url)
{
    // The serial only counts calls of selectOnlineAsset; this test asks the catalog what it holds
    // as selected now, so the answer is used only if both agree.
    if (m_catalog.selectedDetails().value(QStringLiteral("catalogAssetId")).toLongLong()
        != catalogAssetId)
        return;
    // The redirect may have led anywhere, so the final address is tested again although the first
    // one passed. An address that fails gives an empty id and ends in the message below.
    const QString providerAssetId = SafeWebLink::isOpenable(url)
        ? PolyHavenProvider::assetIdFromCatalogUrl(url, m_onlineBases.polyHavenSite)
        : QString();
    if (providerAssetId.isEmpty()) {
        reportOnlineStatus(QStringLiteral("Poly Haven source link did not resolve to a supported asset."));
        return;
    }
    m_nativeDownloadProvider = PolyHaven;
    m_polyHaven.loadCatalogAsset(providerAssetId, assetType);
    // Emitted a second time for this selection: selectOnlineAsset sent both signals while the
    // provider was still unknown.
    emit onlineSelectedChanged();
    emit onlineVariantsChanged();
}

void AppController::onCatalogRedirectFailed(qint64 catalogAssetId, const OnlineError &error)
{
    if (m_catalog.selectedDetails().value(QStringLiteral("catalogAssetId")).toLongLong()
        != catalogAssetId)
        return;
    // m_nativeDownloadProvider is left empty, so the asset stays selected without a native
    // download.
    reportOnlineStatus(QStringLiteral("Could not resolve the Poly Haven source link: %1")
                        .arg(OutsideText::sanitized(error.userMessage())));
}

// ---------------------------------------------------------------------------
// What the inspector reads about the selection

bool AppController::onlineNativeDownloadSupported() const
{
    // Says only that a provider is in charge, not that there is something to download: with the
    // Sketchfab source it is true even when no model is selected. onlineNativeDownloadAvailable
    // makes the stricter test.
    return sketchfabSource() || m_nativeDownloadProvider == AmbientCg
           || m_nativeDownloadProvider == PolyHaven;
}

bool AppController::onlineNativeDownloadAvailable() const
{
    if (sketchfabSource()) {
        const QString uid = m_sketchfab.selectedUid();
        return !uid.isEmpty() && m_sketchfab.searchModel()->asset(uid).downloadable;
    }
    if (m_nativeDownloadProvider == AmbientCg)
        return !m_ambientCg.selectedAssetId().isEmpty() && m_ambientCg.variantCount() > 0;
    // Also reached when no native provider is set; the result is then false as long as m_polyHaven
    // holds no asset, which is why selectOnlineAsset clears it.
    return !m_polyHaven.currentAssetId().isEmpty() && m_polyHaven.variantCount() > 0;
}

bool AppController::onlineDownloadLoading() const
{
    return !sketchfabSource() && m_nativeDownloadProvider == AmbientCg && m_ambientCg.isLoading();
}

QVariantList AppController::onlineVariants() const
{
    // Sketchfab models come as a single glTF archive with nothing to choose, so this getter and
    // the four after it return empty values for that source.
    if (sketchfabSource())
        return {};
    if (m_nativeDownloadProvider == AmbientCg)
        return m_ambientCg.selectedVariants();
    return m_polyHaven.selectedVariants();
}

QVariantList AppController::onlineDownloadResolutions() const
{
    if (sketchfabSource())
        return {};
    if (m_nativeDownloadProvider == AmbientCg)
        return m_ambientCg.selectedResolutions();
    return m_polyHaven.selectedResolutions();
}

QVariantList AppController::onlineDownloadFormats() const
{
    if (sketchfabSource())
        return {};
    if (m_nativeDownloadProvider == AmbientCg)
        return m_ambientCg.selectedFormats();
    return m_polyHaven.selectedFormats();
}

QString AppController::onlineDownloadResolution() const
{
    if (sketchfabSource())
        return {};
    if (m_nativeDownloadProvider == AmbientCg)
        return m_ambientCg.selectedResolution();
    return m_polyHaven.currentResolution();
}

QString AppController::onlineDownloadFormat() const
{
    if (sketchfabSource())
        return {};
    if (m_nativeDownloadProvider == AmbientCg)
        return m_ambientCg.selectedFormat();
    return m_polyHaven.currentFormat();
}

void AppController::setOnlineDownloadResolution(const QString &resolution)
{
    // The provider announces a change through its variantsChanged.
    if (m_nativeDownloadProvider == AmbientCg)
        m_ambientCg.setSelectedResolution(resolution);
    else
        m_polyHaven.setSelectedResolution(resolution);
}

void AppController::setOnlineDownloadFormat(const QString &format)
{
    // onlineDownloadKey asks the provider for its selected package on each call, so the row, state
    // and progress follow a new choice without being reset here.
    if (m_nativeDownloadProvider == AmbientCg)
        m_ambientCg.setSelectedFormat(format);
    else
        m_polyHaven.setSelectedFormat(format);
}

QString AppController::onlineDownloadSizeLabel() const
{
    if (sketchfabSource())
        return QStringLiteral("glTF archive");
    if (m_nativeDownloadProvider == AmbientCg)
        return m_ambientCg.selectedPackageSizeLabel();
    return m_polyHaven.selectedPackageSizeLabel();
}

// ---------------------------------------------------------------------------
// The selection's download in the download list

AppController::OnlineDownloadKey AppController::onlineDownloadKey() const
{
    if (sketchfabSource()) {
        const QString uid = m_sketchfab.selectedUid();
        // Without a selected model the variant is left empty too, so the key does not name a glTF
        // package of no asset.
        return {Sketchfab, uid, uid.isEmpty() ? QString() : Gltf};
    }
    if (m_nativeDownloadProvider == AmbientCg)
        return {AmbientCg, m_ambientCg.selectedAssetId(), m_ambientCg.selectedPackageIdentity()};
    return {m_nativeDownloadProvider, m_polyHaven.currentAssetId(),
            m_polyHaven.selectedPackageIdentity()};
}

int AppController::onlineDownloadRow() const
{
    const OnlineDownloadKey key = onlineDownloadKey();
    const bool sketchfab = sketchfabSource();
    const int rows = m_downloads.rowCount();
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = m_downloads.index(row);
        if (index.data(DownloadManager::AssetIdRole).toString() != key.assetId
            || index.data(DownloadManager::ProviderIdRole).toString() != key.providerId)
            continue;
        // For Sketchfab the asset and provider ids settle the match, while the other providers can
        // have several variants of one asset in the list, each with its own row.
        if (sketchfab || index.data(DownloadManager::IdentityRole).toString() == key.variant)
            return row;
    }
    return -1;
}

QString AppController::onlineDownloadState() const
{
    // A package already on disk is looked for before the list, so one that no longer has a row
    // there still reads as "completed". Without such a package the state of its row is returned,
    // or an empty string when there is no row.
    const OnlineDownloadKey key = onlineDownloadKey();
    if (sketchfabSource()) {
        if (key.assetId.isEmpty())
            return {};
        if (m_sketchfab.searchModel()->asset(key.assetId).downloadable
            && m_downloads.isDownloaded(key.assetId, Gltf, Sketchfab))
            return CompletedState;
    } else {
        if (key.assetId.isEmpty() || key.variant.isEmpty())
            return {};
        if (onlineNativeDownloadAvailable()
            && m_downloads.isDownloaded(key.assetId, key.variant, m_nativeDownloadProvider))
            return CompletedState;
    }
    const int row = onlineDownloadRow();
    return row < 0 ? QString()
                   : m_downloads.index(row).data(DownloadManager::StateRole).toString();
}

double AppController::onlineDownloadProgress() const
{
    const int row = onlineDownloadRow();
    // The row comes first here, the reverse of onlineDownloadState, so a listed task shows its own
    // progress. Without a row the answer is all or nothing: 1.0 for a package already downloaded,
    // otherwise 0.0.
    if (row >= 0)
        return m_downloads.index(row).data(DownloadManager::ProgressRole).toDouble();
    const OnlineDownloadKey key = onlineDownloadKey();
    return m_downloads.isDownloaded(key.assetId, key.variant, key.providerId) ? 1.0 : 0.0;
}

void AppController::downloadOnlineAsset()
{
    if (sketchfabSource())
        m_sketchfab.downloadSelected();
    else if (m_nativeDownloadProvider == AmbientCg)
        m_ambientCg.downloadSelected();
    else
        m_polyHaven.downloadSelected();
}

void AppController::cancelOnlineDownload()
{
    const int row = onlineDownloadRow();
    // The manager cancels by task id, not by row number, so the id is read from the row found.
    // Without a row the call does nothing.
    if (row >= 0)
        m_downloads.cancel(m_downloads.index(row).data(DownloadManager::TaskIdRole).toInt());
}

void AppController::openOnlineWebsite()
{
    // A page link that is not plain HTTPS counts as none (the footer agrees).
    const QString text = onlineSelectedDetails().value(QStringLiteral("originalUrl")).toString();
    if (text.isEmpty() || !SafeWebLink::isOpenable(text))
        return;
    // StrictMode makes a malformed address invalid instead of repairing it into a different one.
    if (!openWithDesktop(QUrl(text, QUrl::StrictMode)))
        setStatus(QStringLiteral("Could not open the web page (no web browser is set up): %1").arg(text));
}

void AppController::openOnlineDownloadFolder()
{
    const OnlineDownloadKey key = onlineDownloadKey();
    const QString folder = m_downloads.downloadedPath(key.assetId, key.variant, key.providerId);
    // Looked at on a worker, as every Open Folder is.
    openFolder(folder);
}

// ---------------------------------------------------------------------------
// Download settings (kept in memory until the settings are saved)

void AppController::setOnlineDownloadLocation(const QString &location)
{
    // Cleaned before the comparison, so choosing "/data/dl/" while "/data/dl" is set changes
    // nothing and emits no signal.
    const QString folder = location.trimmed().isEmpty()
        ? defaultDownloadRoot()
        : QDir::cleanPath(QFileInfo(location).absoluteFilePath());
    if (folder == m_settings.defaultDownloadLocation)
        return;
    m_settings.defaultDownloadLocation = folder;
    m_downloads.setDownloadRoot(folder);
    emit settingsChanged();
}

void AppController::setOnlinePreferredImageFormat(const QString &format)
{
    // Only two values can come out: " PNG " becomes "png", and anything else, an empty text
    // included, becomes "jpg".
    const QString chosen = format.trimmed().toLower() == QLatin1String("png")
        ? QStringLiteral("png")
        : QStringLiteral("jpg");
    if (chosen == m_settings.preferredImageFormat)
        return;
    m_settings.preferredImageFormat = chosen;
    // Each provider is told separately, as wireOnline does at start; changing m_settings alone
    // would not reach them.
    m_polyHaven.setPreferredImageFormat(chosen);
    m_ambientCg.setPreferredImageFormat(chosen);
    emit settingsChanged();
}

// ---------------------------------------------------------------------------
// Finished and failed downloads

void AppController::onDownloadTaskUpdated(const QString &assetId, const QString &identity,
                                          const QString &state)
{
    if (state != QLatin1String("failed"))
        return;
    // The newest row of that variant is the one that just failed.
    for (int row = m_downloads.rowCount() - 1; row >= 0; --row) {
        const QModelIndex index = m_downloads.index(row);
        if (index.data(DownloadManager::AssetIdRole).toString() == assetId
            && index.data(DownloadManager::IdentityRole).toString() == identity) {
            // The signal carries no error text, so it is read from the row.
            reportOnlineStatus(OutsideText::sanitized(index.data(DownloadManager::ErrorRole).toString()));
            // Stops at the first hit, so older failures of the same variant are not reported
            // again.
            return;
        }
    }
}

void AppController::onDownloadCompleted(const QString &outputPath)
{
    // The folder comes from the download manager, which made it from a
    // provider's ids: only an existing absolute folder goes to the library.
    const QFileInfo info(outputPath);
    // A relative path would be resolved against the working directory, and isDir is false both for
    // a missing path and for a plain file.
    if (outputPath.isEmpty() || !info.isAbsolute() || !info.isDir()) {
        setStatus(QStringLiteral("Downloaded, but analyzer handoff failed: %1")
                      .arg(QStringLiteral("the download folder is missing.")),
                  StatusKind::Failure);
        return;
    }
    const QList<Database::FolderEntry> folders = m_database.folders();
    // A folder the library already holds, as when an asset is downloaded again to the same place,
    // skips the adding and goes straight to the scan at the end.
    qint64 folderId = folderIdFor(folders, outputPath);
    if (folderId == 0) {
        // Scanning the folder of other case would miss the downloaded files.
        const QString otherCase = folderInOtherCase(folders, outputPath);
        if (!otherCase.isEmpty()) {
            setStatus(QStringLiteral("Downloaded, but analyzer handoff failed: %1")
                          .arg(QStringLiteral("the library holds %1, which differs only in letter case.")
                                   .arg(otherCase)),
                      StatusKind::Failure);
            return;
        }
        // Added at once, or once a scan's write lock frees. A download
        // folder inside a library folder (the download folder chosen inside
        // the user's library) is that folder's to scan: a folder of its own
        // would show its files twice.
        auto addedId = std::make_shared<qint64>(0);
        // The id is known only once the write has run, after this method may have returned. The
        // shared pointer keeps its place alive for both the write and the callback that reads it.
        LibraryEdits::Edit edit = LibraryEdits::downloadFolder(outputPath, addedId);
        m_libraryWrites.submit(
            std::move(edit.write),
            [this, addedId](bool saved, QString error) {
                if (!saved) {
                    // A failed write may come without a reason, and the message would then end in
                    // nothing after its colon.
                    if (error.isEmpty())
                        error = QStringLiteral(
                            "the download folder could not be added to the library.");
                    setStatus(QStringLiteral("Downloaded, but analyzer handoff failed: %1")
                                  .arg(error),
                              StatusKind::Failure);
                    return;
                }
                // Scanned only after a successful save, since addedId starts at 0 and names no
                // folder before that.
                enqueueScan(*addedId);
            },
            std::move(edit.record));
        // folderId is still 0 here, so falling through would queue a scan for a folder that does
        // not exist.
        return;
    }
    enqueueScan(folderId);
}
