#pragma once

#include "library/AssetAssembly.h"
#include "library/ChangedFolders.h"
#include "library/FolderFacts.h"
#include "library/GroupingIndex.h"
#include "library/HdriGroups.h"
#include "library/IndexedFile.h"
#include "library/MeshFolders.h"
#include "library/PathKeys.h"
#include "library/RegroupScope.h"
#include "library/Settings.h"
#include "library/WalkedKeys.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

// The middle of a folder scan: lays out the stored rows and the walked files
// (mesh folders, source layouts, HDRI families), decides which folders the
// scan regroups (see RegroupScope), and assembles the assets of those folders
// with their preview choice. Each of those is a class of its own; this one
// holds what they share and runs them in order.
//
// Paths are compared through path keys (see PathKeys). Asset keys and HDRI
// group keys stay lower-cased, as the analysis makes them.
class AssetGrouping
{
public:
    using Asset = AssetAssembly::Asset;

    // `changedFolders` maps path keys to folder paths, as the walk marked them.
    AssetGrouping(const QString &libraryFolder, const Settings &settings,
                  const QList<IndexedFile> &walkedFiles, const QList<IndexedFile> &storedFiles,
                  const QMap<QString, QString> &changedFolders);
    // With the walked records' keys made already (see WalkedKeys).
    AssetGrouping(const QString &libraryFolder, const Settings &settings,
                  const QList<IndexedFile> &walkedFiles, const QList<IndexedFile> &storedFiles,
                  const QMap<QString, QString> &changedFolders, WalkedKeys walkedKeys);
    // Its parts refer to each other: it stays where it was made.
    AssetGrouping(const AssetGrouping &) = delete;
    AssetGrouping &operator=(const AssetGrouping &) = delete;

    static QString pathKey(const QString &path) { return PathKeys::key(path); }
    // The preview alias a JPEG gets as an HDRI group's thumbnail.
    static QString hdriThumbnailAlias() { return HdriGroups::thumbnailAlias(); }

    // Lays out the walked files, and the stored rows from their facts (see
    // FolderFacts; made before the walk's records took over theirs).
    void findLayouts(const FolderFacts &storedFacts);
    // Widens the changed folders to every folder the scan regroups (see
    // RegroupScope); `storedAssetFolders`: one list per stored asset row,
    // its own folder and the folders of its files.
    void regroup(const QList<QStringList> &storedAssetFolders = {});
    // A walked record analysed afresh after the layouts were found: an HDRI
    // group's thumbnail copy of it is taken again.
    void retake(const IndexedFile &file) { m_hdriGroups.retakeThumbnail(file); }
    // Builds the assets and loose files of the changed folders.
    void assemble(const QSet<QString> &excludedKeys);

    const QMap<QString, QString> &changedFolders() const { return m_changed.folders(); }
    // Whether the walked record of that index lies in a folder the scan rewrites.
    bool rewrites(qsizetype walked) const
    {
        return m_changed.containsKey(m_index.walkedFolderKey(walked));
    }
    const QMap<QString, Asset> &assets() const { return m_assembly.assets(); }
    const QList<const IndexedFile *> &looseFiles() const { return m_assembly.looseFiles(); }
    int smallFilesLeftOut() const { return m_assembly.smallFilesLeftOut(); }
    const QMap<QString, QList<const IndexedFile *>> &heldBackFiles() const
    {
        return m_assembly.heldBackFiles();
    }

private:
    QString m_libraryKey;
    Settings m_settings;
    GroupingIndex m_index;
    ChangedFolders m_changed;
    MeshFolders m_meshFolders;
    MeshFolders m_storedMeshFolders;
    HdriGroups m_hdriGroups;
    RegroupScope::Rebuilt m_rebuilt;
    AssetAssembly m_assembly;
};
