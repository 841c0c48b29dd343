#pragma once

#include "library/AssetAssembly.h"
#include "library/ChangedFolders.h"
#include "library/GroupingIndex.h"
#include "library/HdriGroups.h"
#include "library/IndexedFile.h"
#include "library/MeshFolders.h"
#include "library/PathKeys.h"
#include "library/Settings.h"
#include "library/WalkedKeys.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

// The middle of a folder scan: decides which folders make one asset folder
// (mesh folders, source layouts, HDRI families), widens the set of changed
// folders so that every affected asset is rebuilt whole, and assembles the
// assets of the changed folders with their preview choice. Each of those is
// a class of its own; this one holds what they share and runs them in order.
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

    // Mesh folders and their member folders (source layouts, folded
    // subfolders).
    void findMeshFolders() { m_meshFolders.find(); }
    // Subfolder listings read ahead (see SubfolderListings); call before
    // findMeshFolders().
    void useSubfolderListings(QHash<QString, QStringList> listings)
    {
        m_meshFolders.useSubfolderListings(std::move(listings));
    }
    QList<QPair<QString, QStringList>> meshFolderMembers() const { return m_meshFolders.members(); }
    // A mesh folder whose stored textures belong to an asset without a mesh.
    void markMeshFolderAffected(const QString &meshFolder);
    // Every walked "source" folder of qualifying meshes (below the library
    // folder's own level) with the asset folder its meshes now get: its
    // parent in a source layout, else itself. Whether the layout holds hangs
    // on a "textures" folder that may hold no indexed file, so the stored
    // assets are checked against this.
    QList<QPair<QString, QString>> sourceFolderAssetFolders() const
    {
        return m_meshFolders.sourceFolderAssetFolders();
    }
    void markFolderChanged(const QString &folder) { m_changed.mark(folder); }
    // Whether widening has anything to start from: a folder marked changed or
    // a mesh folder marked affected. When not, nothing is rewritten.
    bool needsWidening() const;
    // Marks changed every folder of each asset a change touches, until no
    // folder is newly marked (see FolderWidening); `storedAssetFolders`: one
    // list per stored asset row, its own folder and the folders of its files.
    void widen(const QList<QStringList> &storedAssetFolders = {});
    // Builds the assets and loose files of the changed folders.
    void assemble(const QSet<QString> &excludedKeys);

    const QMap<QString, QString> &changedFolders() const { return m_changed.folders(); }
    const QMap<QString, Asset> &assets() const { return m_assembly.assets(); }
    const QList<const IndexedFile *> &looseFiles() const { return m_assembly.looseFiles(); }
    int smallFilesLeftOut() const { return m_assembly.smallFilesLeftOut(); }

private:
    QString m_libraryKey;
    Settings m_settings;
    GroupingIndex m_index;
    ChangedFolders m_changed;
    MeshFolders m_meshFolders;
    HdriGroups m_hdriGroups;
    QSet<QString> m_affectedMeshFolders;
    QSet<QString> m_affectedHdriGroups;
    AssetAssembly m_assembly;
};
