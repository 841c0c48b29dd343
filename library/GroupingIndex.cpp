#include "library/GroupingIndex.h"

#include "library/PathKeys.h"

#include <algorithm>
#include <system_error>

GroupingIndex::GroupingIndex(const QList<IndexedFile> &walkedFiles,
                             const QList<IndexedFile> &storedFiles)
    : m_walked(walkedFiles)
    , m_stored(storedFiles)
{
    startIndexingStored();
    m_walkedKeys = keysOf(m_walked);
}

GroupingIndex::GroupingIndex(const QList<IndexedFile> &walkedFiles,
                             const QList<IndexedFile> &storedFiles, WalkedKeys walkedKeys)
    : m_walked(walkedFiles)
    , m_stored(storedFiles)
    , m_walkedKeys(std::move(walkedKeys))
{
    startIndexingStored();
    // Keys that do not match the records one for one are not used.
    if (m_walkedKeys.pathKeys.size() != m_walked.size())
        m_walkedKeys = keysOf(m_walked);
}

WalkedKeys GroupingIndex::keysOf(const QList<IndexedFile> &walked)
{
    return WalkedKeys::of(
        walked.constData(), walked.size(),
        [](const IndexedFile &file) -> const QString & { return file.path; },
        [](const IndexedFile &file) -> const QString & { return file.folder; });
}

GroupingIndex::~GroupingIndex()
{
    if (m_storedIndexer.joinable())
        m_storedIndexer.join();
}

void GroupingIndex::startIndexingStored()
{
    // The two sides share nothing: the stored one is indexed beside, on a
    // share of the list of its own (the thread may start late, when the
    // caller's list is gone: its records stay until the thread is done).
    try {
        m_storedIndexer = std::thread([this, stored = m_stored] { indexStored(stored); });
    } catch (const std::system_error &) {
        indexStored(m_stored);
    }
}

void GroupingIndex::indexStored(const QList<IndexedFile> &stored)
{
    // Stored rows come in path order, so mostly a folder's rows together.
    QString runFolder;
    bool first = true;
    for (const IndexedFile &file : stored) {
        if (first || !(file.folder.isSharedWith(runFolder) || file.folder == runFolder)) {
            first = false;
            runFolder = file.folder;
            m_storedFolderKeys.insert(PathKeys::key(runFolder));
        }
    }
}

const QSet<QString> &GroupingIndex::storedFolderKeys() const
{
    if (m_storedIndexer.joinable())
        m_storedIndexer.join();
    return m_storedFolderKeys;
}

QList<int> GroupingIndex::walkedIndicesIn(const QStringList &folderKeys) const
{
    QList<int> indices;
    QSet<QString> seen;
    for (const QString &key : folderKeys) {
        if (seen.contains(key))
            continue;
        seen.insert(key);
        indices.append(m_walkedKeys.byFolder.value(key));
    }
    std::sort(indices.begin(), indices.end());
    return indices;
}
