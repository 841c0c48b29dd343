// Favourites, asset removal, the collection scope of the grid and opening a
// folder. Every library write goes through the GUI connection in one
// statement or transaction; a failed write leaves what is shown alone.
#include "app/AppController.h"

#include "app/LibraryEdits.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

#include <memory>

namespace {

AssetTechnicalClass technicalClassFor(const QString &text)
{
    const QString folded = text.toCaseFolded();
    if (folded == QLatin1String("mesh"))
        return AssetTechnicalClass::Mesh;
    if (folded == QLatin1String("material"))
        return AssetTechnicalClass::Material;
    if (folded == QLatin1String("hdri"))
        return AssetTechnicalClass::Hdri;
    return AssetTechnicalClass::Any;
}

QString storedClassText(AssetTechnicalClass technicalClass)
{
    switch (technicalClass) {
    case AssetTechnicalClass::Mesh:
        return QStringLiteral("mesh");
    case AssetTechnicalClass::Material:
        return QStringLiteral("material");
    case AssetTechnicalClass::Hdri:
        return QStringLiteral("hdri");
    case AssetTechnicalClass::Any:
        break;
    }
    return {};
}

} // namespace

// ---------------------------------------------------------------------------
// Favourites

void AppController::setAssetFavorite(qint64 assetId, bool favorite)
{
    const AssetSummary asset = m_assetsModel.assetById(assetId);
    if (asset.id == 0)
        return;
    if (refuseLibraryEdit())
        return;
    // The search index does not read the flag; the grid holds the only list.
    const auto show = [this, assetId](bool value) {
        m_assetsModel.setFavorite(assetId, value);
        if (assetId == m_selectedAssetId && !m_selectedDetails.isEmpty()
            && m_selectedDetails.value(QStringLiteral("favorite")).toBool() != value) {
            m_selectedDetails.insert(QStringLiteral("favorite"), value);
            emit selectedAssetChanged();
        }
    };
    // A write that waits for another connection's lock (a scan writing) is
    // shown at once and saved when the lock frees; one that fails puts the
    // star back.
    auto waiting = std::make_shared<bool>(false);
    LibraryEdits::Edit edit = LibraryEdits::favourite(asset.key, favorite);
    *waiting = !m_libraryWrites.submit(
        std::move(edit.write),
        [this, show, assetId, favorite, waiting](bool saved, const QString &error) {
            if (saved) {
                // A library read running now may have read the flag before
                // it was saved: it is set again when that read lands.
                m_favoriteEditSerials.insert(assetId, {++m_tagEditSerial, favorite});
                show(favorite);
                return;
            }
            if (*waiting)
                show(!favorite);
            setStatus(writeFailure(QStringLiteral("The favourite could not be saved"), error),
                      StatusKind::Failure);
        },
        std::move(edit.record));
    if (*waiting)
        show(favorite);
}

void AppController::toggleFavorite(qint64 assetId)
{
    const AssetSummary asset = m_assetsModel.assetById(assetId);
    if (asset.id == 0)
        return;
    setAssetFavorite(assetId, !asset.favorite);
}

// ---------------------------------------------------------------------------
// Removal

void AppController::removeAsset(qint64 assetId)
{
    const AssetSummary asset = m_assetsModel.assetById(assetId);
    if (asset.id == 0)
        return;
    if (refuseLibraryEdit())
        return;
    // Leaves the grid once written: at once, or when a scan's write lock frees.
    LibraryEdits::Edit edit = LibraryEdits::assetRemoval(asset.key);
    m_libraryWrites.submit(
        std::move(edit.write),
        [this, asset](bool saved, const QString &error) {
            if (!saved) {
                setStatus(writeFailure(QStringLiteral("The removal of %1 could not be saved")
                                           .arg(asset.name),
                                       error),
                          StatusKind::Failure);
                return;
            }
            // A library read running now may have read the asset before it
            // was removed: it is taken out again when that read lands.
            m_removalEditSerials.insert(asset.id, ++m_tagEditSerial);
            applyAssetRemoval(asset);
        },
        std::move(edit.record));
}

bool AppController::reapplyAssetEditsSince(quint64 serial)
{
    // Edits a read saw already are shown by every later read too.
    const auto seen = [serial](quint64 edit) { return edit <= serial; };
    m_favoriteEditSerials.removeIf([&](const auto &edit) { return seen(edit.value().first); });
    m_removalEditSerials.removeIf([&](const auto &edit) { return seen(edit.value()); });
    for (auto edit = m_favoriteEditSerials.cbegin(); edit != m_favoriteEditSerials.cend(); ++edit) {
        const AssetSummary asset = m_assetsModel.assetById(edit.key());
        if (asset.id != 0 && asset.favorite != edit.value().second)
            m_assetsModel.setFavorite(asset.id, edit.value().second);
    }
    bool removed = false;
    for (auto edit = m_removalEditSerials.cbegin(); edit != m_removalEditSerials.cend(); ++edit) {
        const qint64 assetId = edit.key();
        if (m_assetsModel.assetById(assetId).id == 0)
            continue;
        m_assetsModel.removeAsset(assetId);
        m_unifiedSearchModel.removeLocalAsset(assetId);
        m_quickSearchModel.removeLocalAsset(assetId);
        m_tagsByAssetId.remove(assetId);
        removed = true;
    }
    return removed;
}

void AppController::applyAssetRemoval(const AssetSummary &asset)
{
    const qint64 assetId = asset.id;
    m_assetsModel.removeAsset(assetId);
    m_unifiedSearchModel.removeLocalAsset(assetId);
    m_quickSearchModel.removeLocalAsset(assetId);
    m_tagsByAssetId.remove(assetId);
    forgetAiAsset(asset.key);

    if (assetId == m_selectedAssetId) {
        m_selectedAssetId = 0;
        m_selectedDetails.clear();
        emit selectedAssetChanged();
        emit selectedTagsChanged();
    }

    // The searches run again once the index without the asset is installed
    // (the index worker re-submits them); run now against the old index,
    // they would bring the removed row back into the results.
    updateSearchIndex();
    if (!m_collectionTechnicalClass.isEmpty())
        emit collectionChanged();
    setStatus(QStringLiteral("Removed %1 from Zarnith.").arg(asset.name));
}

// ---------------------------------------------------------------------------
// Collections

void AppController::setCollectionScope(const QString &technicalClass, const QString &taxonomyPath)
{
    const AssetTechnicalClass mapped = technicalClassFor(technicalClass);
    // The grid normalises the path itself.
    m_assetsModel.setBrowseScope(mapped, taxonomyPath);

    const QString storedClass = storedClassText(mapped);
    const QString storedPath =
        taxonomyPath.trimmed().replace(QLatin1Char('\\'), QLatin1Char('/')).toCaseFolded();
    if (storedClass == m_collectionTechnicalClass && storedPath == m_collectionTaxonomyPath)
        return;
    m_collectionTechnicalClass = storedClass;
    m_collectionTaxonomyPath = storedPath;
    emit collectionChanged();
}

void AppController::setCollectionScope(const QString &technicalClass)
{
    setCollectionScope(technicalClass, QString());
}

QVariantList AppController::collectionNodesFor(const QString &technicalClass,
                                               const QString &parentPath) const
{
    QVariantList nodes;
    const QList<CollectionNode> children =
        m_assetsModel.collectionNodes(technicalClassFor(technicalClass), parentPath);
    nodes.reserve(children.size());
    for (const CollectionNode &node : children) {
        nodes.append(QVariantMap{
            {QStringLiteral("path"), node.path},
            {QStringLiteral("label"), node.label},
            {QStringLiteral("assetCount"), node.assetCount},
            {QStringLiteral("hasChildren"), node.hasChildren},
        });
    }
    return nodes;
}

QVariantList AppController::collectionNodesFor(const QString &technicalClass) const
{
    return collectionNodesFor(technicalClass, QString());
}

// ---------------------------------------------------------------------------
// Opening a folder

void AppController::setUrlOpener(UrlOpener opener)
{
    m_urlOpener = std::move(opener);
}

bool AppController::openWithDesktop(const QUrl &url)
{
    return m_urlOpener ? m_urlOpener(url) : QDesktopServices::openUrl(url);
}

void AppController::openFolder(const QString &path)
{
    if (path.isEmpty())
        return;
    const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const FileLook look = m_fileLook ? m_fileLook : FileLook(&FileStamp::of);
    // Whether it is there is looked at on a worker: a folder on a share that
    // stopped answering opens once the share answers, and the window goes on
    // meanwhile. Asked again while that look runs, it is not asked twice.
    m_workers.start(QStringLiteral("openFolder:%1").arg(folder),
                    [this, path, folder, look](const WorkerRunner::Context &) {
                        const bool there = look(path).isFolder();
                        return WorkerRunner::GuiCall([this, path, folder, there] {
                            // Nothing opens: the window says so, with the folder,
                            // instead of staying silent (a desktop without a file
                            // manager only writes to the log).
                            if (!there) {
                                setStatus(QStringLiteral("Folder not found: %1").arg(path));
                                return;
                            }
                            if (!openWithDesktop(QUrl::fromLocalFile(folder)))
                                setStatus(QStringLiteral("Could not open the folder (no file "
                                                         "manager is set up): %1")
                                              .arg(folder));
                        });
                    });
}
