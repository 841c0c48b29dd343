#include "library/AssetGrouping.h"

#include "library/FolderWidening.h"

AssetGrouping::AssetGrouping(const QString &libraryFolder, const Settings &settings,
                             const QList<IndexedFile> &walkedFiles,
                             const QList<IndexedFile> &storedFiles,
                             const QMap<QString, QString> &changedFolders)
    : m_libraryKey(PathKeys::key(libraryFolder))
    , m_settings(settings)
    , m_index(walkedFiles, storedFiles)
    , m_changed(changedFolders)
    , m_meshFolders(m_libraryKey, m_settings, m_index)
    , m_hdriGroups(m_libraryKey)
    , m_assembly(m_settings, m_index, m_meshFolders, m_hdriGroups, m_changed)
{
}

AssetGrouping::AssetGrouping(const QString &libraryFolder, const Settings &settings,
                             const QList<IndexedFile> &walkedFiles,
                             const QList<IndexedFile> &storedFiles,
                             const QMap<QString, QString> &changedFolders, WalkedKeys walkedKeys)
    : m_libraryKey(PathKeys::key(libraryFolder))
    , m_settings(settings)
    , m_index(walkedFiles, storedFiles, std::move(walkedKeys))
    , m_changed(changedFolders)
    , m_meshFolders(m_libraryKey, m_settings, m_index)
    , m_hdriGroups(m_libraryKey)
    , m_assembly(m_settings, m_index, m_meshFolders, m_hdriGroups, m_changed)
{
}

void AssetGrouping::markMeshFolderAffected(const QString &meshFolder)
{
    m_affectedMeshFolders.insert(PathKeys::key(meshFolder));
}

bool AssetGrouping::needsWidening() const
{
    return !m_changed.isEmpty() || !m_affectedMeshFolders.isEmpty();
}

void AssetGrouping::widen(const QList<QStringList> &storedAssetFolders)
{
    if (!needsWidening())
        return;
    FolderWidening(m_index, m_meshFolders, m_hdriGroups, m_changed, m_affectedMeshFolders,
                   m_affectedHdriGroups)
        .widen(storedAssetFolders);
}

void AssetGrouping::assemble(const QSet<QString> &excludedKeys)
{
    m_assembly.assemble(m_affectedMeshFolders, m_affectedHdriGroups, excludedKeys);
}
