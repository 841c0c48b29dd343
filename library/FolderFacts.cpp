#include "library/FolderFacts.h"

#include "library/AssetAnalyzer.h"
#include "library/PathKeys.h"

FolderFacts FolderFacts::of(const QList<IndexedFile> &records, const Settings &settings)
{
    FolderFacts facts;
    // A folder's records mostly come together: its key and its entry are
    // looked up once per run of them.
    QString runFolder;
    Folder *entry = nullptr;
    for (const IndexedFile &record : records) {
        if (!entry || !(record.folder.isSharedWith(runFolder) || record.folder == runFolder)) {
            runFolder = record.folder;
            const QString key = PathKeys::key(record.folder);
            auto it = facts.m_folders.find(key);
            if (it == facts.m_folders.end())
                it = facts.m_folders.insert(key, Folder{record.folder});
            entry = &*it;
        }
        note(*entry, record, settings);
    }
    return facts;
}

void FolderFacts::add(const QString &folderKey, const IndexedFile &record, const Settings &settings)
{
    auto it = m_folders.find(folderKey);
    if (it == m_folders.end())
        it = m_folders.insert(folderKey, Folder{record.folder});
    note(*it, record, settings);
}

void FolderFacts::note(Folder &folder, const IndexedFile &record, const Settings &settings)
{
    if (!AssetAnalyzer::isQualifyingMesh(record, settings))
        return;
    folder.meshes = true;
    if (PathKeys::nameIsAnyOf(record.extension, {"usd", "usda", "usdc", "usdz"}))
        folder.usdMeshes = true;
}
