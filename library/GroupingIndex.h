#pragma once

#include "library/IndexedFile.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <thread>

// The walked and stored records of a scan as the grouping looks them up: the
// path keys of each walked record's file and folder, the records of each
// folder key, and the folder keys of the stored rows. Refers to both lists,
// which must outlive it unchanged.
class GroupingIndex
{
public:
    GroupingIndex(const QList<IndexedFile> &walkedFiles, const QList<IndexedFile> &storedFiles);
    ~GroupingIndex();
    GroupingIndex(const GroupingIndex &) = delete;
    GroupingIndex &operator=(const GroupingIndex &) = delete;

    const QList<IndexedFile> &walked() const { return m_walked; }
    const QList<IndexedFile> &stored() const { return m_stored; }
    const QString &walkedFolderKey(qsizetype i) const { return m_walkedFolderKeys.at(i); }
    const QString &walkedPathKey(qsizetype i) const { return m_walkedPathKeys.at(i); }
    // Walk order indices of the walked records by folder key.
    const QHash<QString, QList<int>> &walkedByFolder() const { return m_walkedByFolder; }
    QList<int> walkedIn(const QString &folderKey) const { return m_walkedByFolder.value(folderKey); }
    // The walked records of several folders (each counted once), in walk order.
    QList<int> walkedIndicesIn(const QStringList &folderKeys) const;
    // The folder keys of the stored rows.
    const QSet<QString> &storedFolderKeys() const;

private:
    void indexWalked();
    void indexStored(const QList<IndexedFile> &stored);

    const QList<IndexedFile> &m_walked;
    const QList<IndexedFile> &m_stored;
    QStringList m_walkedFolderKeys;
    QStringList m_walkedPathKeys;
    QHash<QString, QList<int>> m_walkedByFolder;
    // Filled on a thread of its own beside the walked side's indexing.
    QSet<QString> m_storedFolderKeys;
    mutable std::thread m_storedIndexer;
};
