// Taxonomy maintenance: derived tags and classifications kept in step with
// the asset files and the loaded taxonomy.
#include "app/AppController.h"

#include "app/TaxonomySynchronization.h"

#include <QScopeGuard>

#include <utility>

namespace {

const QString MaintenanceKind = QStringLiteral("taxonomyMaintenance");

} // namespace

void AppController::startTaxonomyMaintenance(const QSet<QString> &keys)
{
    // A library that cannot be written keeps its derived rows as they are.
    if (keys.isEmpty() || m_taxonomyMaintenanceRunning || m_database.isReadOnly())
        return;
    const QString path = databasePath();
    const Taxonomy taxonomy = m_taxonomy;
    // The grid keeps its assets and takes the new tags and memberships; both
    // are prepared on the worker for the grid as it is now.
    const QList<AssetSummary> gridAssets = m_assetsModel.assets();
    const AssetListModel::Filter gridFilter = m_assetsModel.filter();
    const quint64 tagEditSerial = m_tagEditSerial;
    const PipelineProbe probe = m_pipelineProbe;
    m_taxonomyMaintenanceRunning = m_workers.start(
        MaintenanceKind, [this, path, taxonomy, keys, gridAssets, gridFilter, tagEditSerial,
                          probe](const WorkerRunner::Context &context) -> WorkerRunner::GuiCall {
            QString openError;
            QStringList messages;
            LibrarySnapshot snapshot;
            AssetListModel::PreparedSnapshot grid;
            bool success = false;
            {
                Database database(path);
                success = database.open(&openError);
                if (success) {
                    success = synchronizeTaxonomyForKeys(
                        database, taxonomy, keys, &messages,
                        [&context] { return context.cancelled(); },
                        [&probe](const char *step) {
                            if (probe)
                                probe(QString::fromLatin1(step));
                        });
                    if (success) {
                        snapshot = loadLibrarySnapshot(database);
                        grid = AssetListModel::prepareSnapshot(gridAssets, snapshot.tagsByAssetId,
                                                               snapshot.classificationsByAssetId,
                                                               gridFilter);
                        if (probe)
                            probe(QStringLiteral("maintenance-loaded"));
                    }
                } else if (openError.isEmpty()) {
                    openError = QStringLiteral("Unable to open the library database.");
                }
            }
            return [this, snapshot = std::move(snapshot), grid = std::move(grid), openError, messages,
                    success, tagEditSerial]() mutable {
                m_taxonomyMaintenanceRunning = false;
                // A batch held back for this pass starts once it is applied.
                const bool scanWaited = std::exchange(m_scanAwaitsMaintenance, false);
                auto startWaitingScan = qScopeGuard([this, scanWaited] {
                    if (scanWaited)
                        startNextScan();
                });
                if (!success) {
                    // The stamps of the unfinished assets stay old, so the
                    // next start picks them up again.
                    setStatus(!openError.isEmpty()
                                  ? openError
                                  : writeFailure(QStringLiteral("The assets' tags could not be "
                                                                "brought up to date"),
                                                 messages.join(QLatin1Char('\n'))),
                              StatusKind::Failure);
                    return;
                }
                // A running scan batch reloads the library itself when it ends.
                if (m_scanning && !scanWaited) {
                    m_backgroundRelease.release(std::make_pair(std::move(snapshot), std::move(grid)));
                    return;
                }
                if (grid.assets.isSharedWith(m_assetsModel.assets())) {
                    // The grid's list is untouched since the start: the
                    // prepared data is what the two calls below would build.
                    m_assetsModel.applyPreparedSnapshot(grid);
                } else {
                    m_assetsModel.setAssetTags(snapshot.tagsByAssetId);
                    m_assetsModel.setTaxonomyMemberships(snapshot.classificationsByAssetId);
                }
                std::swap(m_tagsByAssetId, snapshot.tagsByAssetId);
                m_backgroundRelease.release(std::make_pair(std::move(snapshot), std::move(grid)));
                // A user's tag edit since the worker read the library would
                // be undone in the grid and the copies: shown again as stored.
                reapplyTagEditsSince(tagEditSerial);
                rebuildAiSearchIndex();
                if (!m_collectionTechnicalClass.isEmpty())
                    emit collectionChanged();
            };
        });
}

void AppController::reclassifyAsset(const AssetSummary &asset, bool force)
{
    if (!m_taxonomy.loaded || asset.id == 0)
        return;
    if (!force) {
        const QList<AssetClassification> stored = m_database.classificationsForAsset(asset.key);
        if (!stored.isEmpty() && stored.first().taxonomySignature == m_taxonomy.signature)
            return;
    }
    QString error;
    if (!TaxonomySynchronization::writeClassifications(m_database, asset, m_taxonomy, &error))
        setStatus(error, StatusKind::Failure);
}

void AppController::synchronizeTaxonomyMetadata(bool rewriteDerivedTags, const QSet<QString> &keys)
{
    if (!m_taxonomy.loaded)
        return;
    const QList<AssetSummary> assets = m_database.assets();
    for (const AssetSummary &asset : assets) {
        if (!keys.isEmpty() && !keys.contains(asset.key))
            continue;
        if (rewriteDerivedTags) {
            QString error;
            if (!TaxonomySynchronization::writeDerivedTags(m_database, asset, m_taxonomy, &error)) {
                setStatus(error, StatusKind::Failure);
                continue;
            }
        }
        reclassifyAsset(asset, rewriteDerivedTags);
    }
}
