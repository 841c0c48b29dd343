// Looking at an asset's files: a worker stats them all at once and the GUI
// thread keeps the answer per asset, so that neither the selection, the
// inspector nor the context menu waits for a file system (a share that
// stopped answering would hold the window until it answers).
#include "app/AppController.h"

#include "app/SelectedAssetDetails.h"
#include "library/AssetAnalyzer.h"

namespace {

QString lookKind(qint64 assetId)
{
    return QStringLiteral("assetFiles:%1").arg(assetId);
}

QStringList pathsOf(const QList<IndexedFile> &files)
{
    QStringList paths;
    paths.reserve(files.size());
    for (const IndexedFile &file : files)
        paths.append(file.path);
    return paths;
}

} // namespace

void AppController::setFileLook(FileLook look)
{
    m_fileLook = std::move(look);
}

const AppController::AssetFileLook *AppController::assetFileLook(
    qint64 assetId, const QList<IndexedFile> &files) const
{
    const auto found = m_assetFileLooks.constFind(assetId);
    if (found == m_assetFileLooks.cend() || found->paths != pathsOf(files))
        return nullptr;
    return &found.value();
}

bool AppController::lookingAtAssetFiles(qint64 assetId) const
{
    return m_workers.isRunning(lookKind(assetId));
}

void AppController::lookAtAssetFiles(qint64 assetId, const QString &step,
                                     std::function<void()> then)
{
    if (assetId == 0)
        return;
    if (then)
        m_afterAssetFileLook[assetId].insert(step, std::move(then));
    // One look per asset at a time: a look held by a share keeps its thread,
    // and whoever asks meanwhile waits for that one's answer.
    if (lookingAtAssetFiles(assetId))
        return;
    const QStringList paths = pathsOf(m_database.files(assetId));
    const FileLook look = m_fileLook ? m_fileLook : FileLook(&FileStamp::of);
    const bool started = m_workers.start(
        lookKind(assetId), [this, assetId, paths, look](const WorkerRunner::Context &context) {
            AssetFileLook answer;
            answer.paths = paths;
            for (const QString &path : paths) {
                if (context.cancelled())
                    return WorkerRunner::GuiCall();
                if (!answer.stamps.contains(path))
                    answer.stamps.insert(path, look(path));
            }
            return WorkerRunner::GuiCall([this, assetId, answer] {
                applyAssetFileLook(assetId, answer);
            });
        });
    if (!started)
        m_afterAssetFileLook.remove(assetId); // shut down: nothing will answer
}

void AppController::applyAssetFileLook(qint64 assetId, const AssetFileLook &look)
{
    const QList<IndexedFile> files = m_database.files(assetId);
    if (files.isEmpty() || m_assetsModel.assetById(assetId).id == 0) {
        // Gone from the library meanwhile: nobody waits for it any more.
        m_assetFileLooks.remove(assetId);
        m_afterAssetFileLook.remove(assetId);
        return;
    }
    if (pathsOf(files) != look.paths) {
        // A scan changed the asset's files while they were looked at: what
        // waits wants the files it has now.
        m_assetFileLooks.remove(assetId);
        lookAtAssetFiles(assetId);
        return;
    }
    if (m_assetFileLooks.size() >= kAssetFileLooksKept && !m_assetFileLooks.contains(assetId)) {
        const AssetFileLook selected = m_assetFileLooks.value(m_selectedAssetId);
        m_assetFileLooks.clear();
        if (!selected.paths.isEmpty())
            m_assetFileLooks.insert(m_selectedAssetId, selected);
    }
    // What the footer said before, so that only a change is announced.
    const QVariantMap footerBefore = inspectorFooterState();
    const bool blenderBefore = selectedAssetBlenderSupported();
    m_assetFileLooks.insert(assetId, look);

    const QHash<QString, std::function<void()>> waiting = m_afterAssetFileLook.take(assetId);
    if (assetId == m_selectedAssetId) {
        const bool materialsChanged = applySelectedAssetFileLook(files);
        // Both follow the details' signal (the footer through its relay).
        if (materialsChanged || selectedAssetBlenderSupported() != blenderBefore)
            emit selectedAssetChanged();
        else if (inspectorFooterState() != footerBefore)
            emit inspectorFooterChanged();
    }
    for (const std::function<void()> &then : waiting)
        then();
    emit assetFilesLooked();
}

bool AppController::applySelectedAssetFileLook(const QList<IndexedFile> &files)
{
    const AssetSummary asset = m_assetsModel.assetById(m_selectedAssetId);
    const AssetFileLook *look = assetFileLook(asset.id, files);
    if (!look)
        return false;
    // The material files with their sizes and times as they are on disk now.
    QVariantList materials;
    for (const IndexedFile &file :
         materialFilesForAsset(files, asset.key, AssetAnalyzer::settingsSignature(m_settings),
                               answerOf(*look)))
        materials.append(SelectedAssetDetails::materialFileEntry(file));
    const QString key = QStringLiteral("materialFiles");
    if (m_selectedDetails.value(key).toList() == materials)
        return false;
    m_selectedDetails.insert(key, materials);
    return true;
}

FileLook AppController::libraryAnswer(qint64 assetId, const QList<IndexedFile> &files) const
{
    const QHash<QString, qint64> modified = m_database.fileModifiedTimes(assetId);
    QHash<QString, FileStamp> stamps;
    for (const IndexedFile &file : files) {
        FileStamp stamp;
        stamp.kind = FileStamp::File;
        stamp.size = file.size;
        stamp.modified = modified.value(file.path);
        stamps.insert(file.path, stamp);
    }
    return [stamps](const QString &path) { return stamps.value(path); };
}

FileLook AppController::answerOf(const AssetFileLook &look)
{
    return [stamps = look.stamps](const QString &path) { return stamps.value(path); };
}
