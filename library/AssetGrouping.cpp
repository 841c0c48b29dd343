/*
 * Runs the grouping part of a scan in three steps over one GroupingIndex. findLayouts() must come
 * first, because regroup() widens the changed folders by the layouts found there, and assemble()
 * builds from the mesh folders and HDRI groups that regroup() leaves in m_rebuilt. m_changed is
 * shared: regroup() may add folders to it, and the assembly reads the same object.
 */
#include "library/AssetGrouping.h"

AssetGrouping::AssetGrouping(const QString &libraryFolder, const Settings &settings,
                             const QList<IndexedFile> &walkedFiles,
                             const QList<IndexedFile> &storedFiles,
                             const QMap<QString, QString> &changedFolders)
    : m_libraryKey(PathKeys::key(libraryFolder))
    , m_settings(settings)
    , m_index(walkedFiles, storedFiles)
    , m_changed(changedFolders)
    , m_meshFolders(m_libraryKey)
    , m_storedMeshFolders(m_libraryKey)
    , m_hdriGroups(m_libraryKey)
    , m_assembly(m_settings, m_index, m_meshFolders, m_hdriGroups, m_changed)
{
}

// Differs from the constructor above in handing walkedKeys on to the index, which takes them over
// by move.
AssetGrouping::AssetGrouping(const QString &libraryFolder, const Settings &settings,
                             const QList<IndexedFile> &walkedFiles,
                             const QList<IndexedFile> &storedFiles,
                             const QMap<QString, QString> &changedFolders, WalkedKeys walkedKeys)
    : m_libraryKey(PathKeys::key(libraryFolder))
    , m_settings(settings)
    , m_index(walkedFiles, storedFiles, std::move(walkedKeys))
    , m_changed(changedFolders)
    , m_meshFolders(m_libraryKey)
    , m_storedMeshFolders(m_libraryKey)
    , m_hdriGroups(m_libraryKey)
    , m_assembly(m_settings, m_index, m_meshFolders, m_hdriGroups, m_changed)
{
}

void AssetGrouping::findLayouts(const FolderFacts &storedFacts)
{
    // Walked and stored mesh folders stay apart, so regroup() can weigh the old layout against the
    // new.
    m_meshFolders.find(FolderFacts::of(m_index.walked(), m_settings));
    m_storedMeshFolders.find(storedFacts);
    m_hdriGroups.find(m_index.walked());
}

void AssetGrouping::regroup(const QList<QStringList> &storedAssetFolders)
{
    const RegroupScope::Layouts layouts{m_storedMeshFolders, m_meshFolders, m_hdriGroups,
                                        storedAssetFolders};
    m_rebuilt = RegroupScope(m_index, layouts).widen(m_changed);
}

void AssetGrouping::assemble(const QSet<QString> &excludedKeys)
{
    m_assembly.assemble(m_rebuilt.meshFolders, m_rebuilt.hdriGroups, excludedKeys);
}
