#pragma once

#include "library/IndexedFile.h"
#include "library/WalkedKeys.h"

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
    // With the walked files' keys made already, one per walked record.
    GroupingIndex(const QList<IndexedFile> &walkedFiles, const QList<IndexedFile> &storedFiles,
                  WalkedKeys walkedKeys);
    ~GroupingIndex();
    GroupingIndex(const GroupingIndex &) = delete;
    GroupingIndex &operator=(const GroupingIndex &) = delete;

    const QList<IndexedFile> &walked() const { return m_walked; }
    const QList<IndexedFile> &stored() const { return m_stored; }
    const QString &walkedFolderKey(qsizetype i) const { return m_walkedKeys.folderKeys.at(i); }
    const QString &walkedPathKey(qsizetype i) const { return m_walkedKeys.pathKeys.at(i); }
    // Walk order indices of the walked records by folder key.
    const QHash<QString, QList<int>> &walkedByFolder() const { return m_walkedKeys.byFolder; }
    QList<int> walkedIn(const QString &folderKey) const
    {
        return m_walkedKeys.byFolder.value(folderKey);
    }
    // The walked records of several folders (each counted once), in walk order.
    QList<int> walkedIndicesIn(const QStringList &folderKeys) const;
    // The folder keys of the stored rows.
    const QSet<QString> &storedFolderKeys() const;

private:
    static WalkedKeys keysOf(const QList<IndexedFile> &walked);
    void startIndexingStored();
    void indexStored(const QList<IndexedFile> &stored);

    const QList<IndexedFile> &m_walked;
    const QList<IndexedFile> &m_stored;
    WalkedKeys m_walkedKeys;
    // Filled on a thread of its own beside the walked side's indexing.
    QSet<QString> m_storedFolderKeys;
    mutable std::thread m_storedIndexer;
};
