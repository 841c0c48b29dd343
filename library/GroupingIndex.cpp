#include "library/GroupingIndex.h"

#include "library/ParallelRanges.h"
#include "library/PathKeys.h"

#include <algorithm>
#include <system_error>

GroupingIndex::GroupingIndex(const QList<IndexedFile> &walkedFiles,
                             const QList<IndexedFile> &storedFiles)
    : m_walked(walkedFiles)
    , m_stored(storedFiles)
{
    // The two sides share nothing: the stored one is indexed beside, on a
    // share of the list of its own (the thread may start late, when the
    // caller's list is gone: its records stay until the thread is done).
    try {
        m_storedIndexer = std::thread([this, stored = m_stored] { indexStored(stored); });
    } catch (const std::system_error &) {
        indexStored(m_stored);
    }
    indexWalked();
}

GroupingIndex::~GroupingIndex()
{
    if (m_storedIndexer.joinable())
        m_storedIndexer.join();
}

void GroupingIndex::indexWalked()
{
    // Each path's key stands alone (a scan over the text): a few threads
    // compute them, each into its own slots.
    m_walkedPathKeys.resize(m_walked.size());
    {
        QString *const keys = m_walkedPathKeys.data();
        parallelRanges(size_t(m_walked.size()), [this, keys](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                keys[i] = PathKeys::key(m_walked.at(qsizetype(i)).path);
        });
    }
    // Files of one folder mostly come together: its key and its list are
    // looked up once per run of them, not once per file. The runs bound the
    // number of folders: the table is sized once, not grown step by step.
    qsizetype runs = 0;
    for (qsizetype i = 0; i < m_walked.size(); ++i) {
        if (i == 0 || !m_walked.at(i).folder.isSharedWith(m_walked.at(i - 1).folder))
            ++runs;
    }
    m_walkedByFolder.reserve(runs);
    m_walkedFolderKeys.reserve(m_walked.size());
    QString runFolder;
    QString runKey;
    QList<int> *run = nullptr;
    for (int i = 0; i < m_walked.size(); ++i) {
        const IndexedFile &file = m_walked.at(i);
        if (!run || !(file.folder.isSharedWith(runFolder) || file.folder == runFolder)) {
            runFolder = file.folder;
            runKey = PathKeys::key(file.folder);
            run = &m_walkedByFolder[runKey];
        }
        m_walkedFolderKeys.append(runKey);
        run->append(i);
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
        indices.append(m_walkedByFolder.value(key));
    }
    std::sort(indices.begin(), indices.end());
    return indices;
}
