#pragma once

#include "library/Settings.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

class GroupingIndex;

// The folders whose qualifying meshes make one asset each, with their member
// folders: a mesh folder holds its meshes and its "Textures", "Maps" or
// "Materials" subfolders (and a USD layer folder "0"); a source layout
// <asset>/source + <asset>/textures makes <asset> the mesh folder.
class MeshFolders
{
public:
    MeshFolders(const QString &libraryKey, const Settings &settings, const GroupingIndex &index);

    // Subfolder listings read ahead (see SubfolderListings); call before find().
    void useSubfolderListings(QHash<QString, QStringList> listings)
    {
        m_subfolderCache = std::move(listings);
    }
    void find();

    // Mesh folders by path key, in key order.
    const QMap<QString, QString> &folders() const { return m_meshFolders; }
    // A mesh folder's member folders (source layouts: "source" and "textures").
    QStringList membersOf(const QString &meshFolderKey) const
    {
        return m_memberFolders.value(meshFolderKey);
    }
    // Where a mesh folder's meshes lie: "source" in a source layout, else itself.
    QString homeFolderOf(const QString &meshFolderKey, const QString &meshFolder) const
    {
        return m_meshHomeFolder.value(meshFolderKey, meshFolder);
    }
    // The mesh folder a folder (by key) belongs to: itself or one it is a member of.
    const QHash<QString, QString> &assetFolderOf() const { return m_assetFolderOf; }
    QList<QPair<QString, QStringList>> members() const;
    // Every walked "source" folder of qualifying meshes (below the library
    // folder's own level) with the asset folder its meshes now get: its
    // parent in a source layout, else itself.
    QList<QPair<QString, QString>> sourceFolderAssetFolders() const;

private:
    // A folder's subfolder names: read ahead by find(), else listed now
    // (without filling the cache, so safe beside other readers).
    QStringList listedSubfolders(const QString &folder) const;

    QString m_libraryKey;
    const Settings &m_settings;
    const GroupingIndex &m_index;

    QHash<QString, QString> m_sourceMeshFolders;    // parent key -> "source" folder
    QHash<QString, QString> m_sourceTextureFolders; // parent key -> "textures" folder
    QHash<QString, QString> m_foldedSourceFolders;  // "source" key -> parent
    QMap<QString, QString> m_meshFolders;           // key -> mesh folder (fixed order)
    QHash<QString, QString> m_assetFolderOf;        // folder key -> mesh folder
    QHash<QString, QString> m_meshHomeFolder;       // mesh folder key -> home folder
    QHash<QString, QStringList> m_memberFolders;    // mesh folder key -> members

    QHash<QString, QStringList> m_subfolderCache;
};
