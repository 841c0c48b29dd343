#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class ChangedFolders;
class GroupingIndex;
class HdriGroups;
class MeshFolders;

// Which folders a rescan regroups, and which mesh folders and HDRI groups it
// rebuilds. It starts from the folders whose files changed (added, removed,
// altered, analysed anew) and takes in, until nothing new joins, every
// folder that shares a unit with a regrouped one. The units:
// - each mesh folder with its members, as the stored rows laid them out and
//   as the walked files lay them out now;
// - each HDRI group with its family folder and the folders of its images and
//   of the JPEGs that match it;
// - each stored asset with all the folders its files lie in;
// - the folders whose paths differ only in case (they share asset keys);
// - the family folder of a folder in or below an HDRI folder.
// A folder whose role changed (it joined or left a mesh folder, a source
// layout, a layer folder) shares a unit with a folder whose files changed in
// one of the two layouts, since the layouts are derived from the files alone:
// it is regrouped, loose files and all. No asset is rebuilt in part. The rows
// then equal a scan of the whole tree afresh.
class RegroupScope
{
public:
    struct Layouts
    {
        const MeshFolders &storedMeshes;
        const MeshFolders &walkedMeshes;
        // Found on the walked files.
        const HdriGroups &hdriGroups;
        // One list per stored asset: its own folder and its files' folders.
        const QList<QStringList> &storedAssetFolders;
    };

    // What a rescan rebuilds besides the files of the regrouped folders.
    struct Rebuilt
    {
        // Walked mesh folders by path key.
        QSet<QString> meshFolders;
        // HDRI group keys.
        QSet<QString> hdriGroups;
    };

    RegroupScope(const GroupingIndex &index, const Layouts &layouts);

    // Widens `changed` (the folders whose files changed) to every folder the
    // rescan regroups.
    Rebuilt widen(ChangedFolders &changed) const;

private:
    const GroupingIndex &m_index;
    Layouts m_layouts;
};
