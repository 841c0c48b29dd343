// Taxonomy maintenance: derived tags and classifications kept in step with
// the asset files and the loaded taxonomy.
#include "app/AppController.h"

#include "app/TaxonomySynchronization.h"

namespace {

const QString MaintenanceKind = QStringLiteral("taxonomyMaintenance");

} // namespace

void AppController::startTaxonomyMaintenance(const QSet<QString> &keys)
{
    if (keys.isEmpty() || m_taxonomyMaintenanceRunning)
        return;
    const QString path = databasePath();
    const Taxonomy taxonomy = m_taxonomy;
    m_taxonomyMaintenanceRunning = m_workers.start(
        MaintenanceKind, [this, path, taxonomy, keys](const WorkerRunner::Context &) -> WorkerRunner::GuiCall {
            QString openError;
            QStringList messages;
            LibrarySnapshot snapshot;
            bool success = false;
            {
                Database database(path);
                success = database.open(&openError);
                if (success) {
                    success = synchronizeTaxonomyForKeys(database, taxonomy, keys, &messages);
                    if (success)
                        snapshot = loadLibrarySnapshot(database);
                } else if (openError.isEmpty()) {
                    openError = QStringLiteral("Unable to open the library database.");
                }
            }
            return [this, snapshot = std::move(snapshot), openError, messages, success]() mutable {
                m_taxonomyMaintenanceRunning = false;
                if (!success) {
                    // The stamps of the unfinished assets stay old, so the
                    // next start picks them up again.
                    setStatus(!openError.isEmpty() ? openError : messages.join(QLatin1Char('\n')));
                    return;
                }
                // A running scan batch reloads the library itself when it ends.
                if (m_scanning)
                    return;
                m_assetsModel.setAssetTags(snapshot.tagsByAssetId);
                m_assetsModel.setTaxonomyMemberships(snapshot.classificationsByAssetId);
                m_tagsByAssetId = std::move(snapshot.tagsByAssetId);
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
        setStatus(error);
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
                setStatus(error);
                continue;
            }
        }
        reclassifyAsset(asset, rewriteDerivedTags);
    }
}
