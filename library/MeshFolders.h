#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

class FolderFacts;

// The folders whose qualifying meshes make one asset each, with their member
// folders: a mesh folder holds its meshes and its "Textures", "Maps" or
// "Materials" subfolders (and a USD layer folder "0" beside a USD mesh); a
// source layout <asset>/source + <asset>/textures makes <asset> the mesh
// folder. Derived from folder facts alone: a subfolder that holds no indexed
// file is no member (it would bring no file), and a "textures" folder without
// one makes no source layout. The same rules give the layout of the stored
// rows and of the walked files.
class MeshFolders
{
public:
    explicit MeshFolders(const QString &libraryKey);

    void find(const FolderFacts &facts);

    // Whether a folder of this name may belong to the mesh folder above it:
    // "Textures", "Texture", "Maps", "Materials", "Material" (in any letter
    // case; "textures" is a source layout's maps folder too), and "0".
    static bool mayBeMember(QStringView name);

    // Mesh folders by path key, in key order.
    const QMap<QString, QString> &folders() const { return m_meshFolders; }
    // A mesh folder's member folders, itself (or in a source layout its
    // "source" folder) first.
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

private:
    QString m_libraryKey;
    QMap<QString, QString> m_meshFolders;        // key -> mesh folder (fixed order)
    QHash<QString, QString> m_assetFolderOf;     // folder key -> mesh folder
    QHash<QString, QString> m_meshHomeFolder;    // mesh folder key -> home folder
    QHash<QString, QStringList> m_memberFolders; // mesh folder key -> members
};
