#pragma once

#include "library/IndexedFile.h"
#include "library/Settings.h"

#include <QHash>
#include <QList>
#include <QString>

// What the mesh layouts read of the folders of one side of a scan (the rows
// stored by the last scan, or the files walked now): the folders that hold a
// qualifying mesh (and whether a USD one), and the folders named as a member
// folder may be (see MeshFolders::mayBeMember) that hold an indexed file. A
// folder without an indexed file has no entry: it changes no asset, however
// it is named; nor has any other folder, which no layout reads. Built from
// records alone, so the stored layout and the walked one are derived by the
// same rules.
class FolderFacts
{
public:
    struct Folder
    {
        // The folder's path as the records give it.
        QString path;
        bool meshes = false;
        bool usdMeshes = false;
    };

    // The facts of `records`, by path key of their folders.
    static FolderFacts of(const QList<IndexedFile> &records, const Settings &settings);

    const QHash<QString, Folder> &folders() const { return m_folders; }
    const Folder *find(const QString &folderKey) const
    {
        const auto it = m_folders.constFind(folderKey);
        return it == m_folders.constEnd() ? nullptr : &*it;
    }
    bool isEmpty() const { return m_folders.isEmpty(); }

private:
    // The entry of a folder, made when there is none. Valid until the next
    // entry is made.
    Folder &entry(const QString &folderKey, const QString &folder);

    QHash<QString, Folder> m_folders;
};
