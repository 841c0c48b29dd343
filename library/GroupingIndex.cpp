#include "library/GroupingIndex.h"

#include "library/ParallelRanges.h"
#include "library/PathKeys.h"

#include <QSet>

#include <algorithm>

GroupingIndex::GroupingIndex(const QList<IndexedFile> &walkedFiles,
                             const QList<IndexedFile> &storedFiles)
    : m_walked(walkedFiles)
    , m_stored(storedFiles)
{
    m_walkedFolderKeys.reserve(m_walked.size());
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
    // looked up once per run of them, not once per file.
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
    // Stored rows come in path order, so mostly a folder's rows together.
    runFolder = QString();
    run = nullptr;
    for (int i = 0; i < m_stored.size(); ++i) {
        const QString &folder = m_stored.at(i).folder;
        if (!run || !(folder.isSharedWith(runFolder) || folder == runFolder)) {
            runFolder = folder;
            run = &m_storedByFolder[PathKeys::key(folder)];
        }
        run->append(i);
    }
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
