#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class ChangedFolders;
class GroupingIndex;
class HdriGroups;
class MeshFolders;

// Widens a scan's changed folders until every asset a change touches is
// rebuilt whole: mesh folders with their members, HDRI groups with their
// family, image and thumbnail folders, and the folders of each stored asset.
// A rewrite then never keeps half an asset, and its result equals a scan of
// every folder.
class FolderWidening
{
public:
    FolderWidening(const GroupingIndex &index, const MeshFolders &meshFolders, HdriGroups &hdriGroups,
                   ChangedFolders &changed, QSet<QString> &affectedMeshFolders,
                   QSet<QString> &affectedHdriGroups);

    // Marks folders changed until no folder is newly marked, and the mesh
    // folders and HDRI groups to rebuild as affected. `storedAssetFolders`:
    // one list per stored asset row, its own folder and its files' folders.
    void widen(const QList<QStringList> &storedAssetFolders);

private:
    const GroupingIndex &m_index;
    const MeshFolders &m_meshFolders;
    HdriGroups &m_hdriGroups;
    ChangedFolders &m_changed;
    QSet<QString> &m_affectedMeshFolders;
    QSet<QString> &m_affectedHdriGroups;
};
