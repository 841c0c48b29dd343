#include "library/FolderFacts.h"

#include "library/AssetAnalyzer.h"
#include "library/MeshFolders.h"
#include "library/PathKeys.h"

FolderFacts FolderFacts::of(const QList<IndexedFile> &records, const Settings &settings)
{
    FolderFacts facts;
    // A folder's records mostly come together: it is looked at once per run
    // of them. A folder no layout reads by its name gets an entry only once
    // a qualifying mesh is found in it.
    QString runFolder;
    QString runKey;
    bool byName = false;
    Folder *entry = nullptr;
    for (const IndexedFile &record : records) {
        if (runKey.isNull() || !(record.folder.isSharedWith(runFolder) || record.folder == runFolder)) {
            runFolder = record.folder;
            runKey = PathKeys::key(record.folder);
            byName = MeshFolders::mayBeMember(PathKeys::lastComponent(runKey));
            entry = byName ? &facts.entry(runKey, record.folder) : nullptr;
        }
        if (!AssetAnalyzer::isQualifyingMesh(record, settings))
            continue;
        if (!entry)
            entry = &facts.entry(runKey, record.folder);
        entry->meshes = true;
        if (PathKeys::nameIsAnyOf(record.extension, {"usd", "usda", "usdc", "usdz"}))
            entry->usdMeshes = true;
    }
    return facts;
}

FolderFacts::Folder &FolderFacts::entry(const QString &folderKey, const QString &folder)
{
    auto it = m_folders.find(folderKey);
    if (it == m_folders.end())
        it = m_folders.insert(folderKey, Folder{folder});
    return *it;
}
