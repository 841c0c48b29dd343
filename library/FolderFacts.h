#pragma once

#include "library/IndexedFile.h"
#include "library/Settings.h"

#include <QHash>
#include <QList>
#include <QString>

// What the mesh layouts read of the folders of one side of a scan (the rows
// stored by the last scan, or the files walked now): which folders hold an
// indexed file, and which of those hold a qualifying mesh or a qualifying
// USD mesh. A folder without an indexed file has no entry: it changes no
// asset, however it is named. Built from records alone, so the stored
// layout and the walked one are derived by the same rules.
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

    // Adds one record's facts (what of() does for each).
    void add(const QString &folderKey, const IndexedFile &record, const Settings &settings);

private:
    static void note(Folder &folder, const IndexedFile &record, const Settings &settings);

    QHash<QString, Folder> m_folders;
};
