#pragma once

#include "library/IndexedFile.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The walked and stored records of a scan as the grouping looks them up: the
// path keys of each walked record's file and folder, and the records of each
// folder key. Refers to both lists, which must outlive it unchanged.
class GroupingIndex
{
public:
    GroupingIndex(const QList<IndexedFile> &walkedFiles, const QList<IndexedFile> &storedFiles);

    const QList<IndexedFile> &walked() const { return m_walked; }
    const QList<IndexedFile> &stored() const { return m_stored; }
    const QString &walkedFolderKey(qsizetype i) const { return m_walkedFolderKeys.at(i); }
    const QString &walkedPathKey(qsizetype i) const { return m_walkedPathKeys.at(i); }
    // Walk order indices of the walked records by folder key.
    const QHash<QString, QList<int>> &walkedByFolder() const { return m_walkedByFolder; }
    QList<int> walkedIn(const QString &folderKey) const { return m_walkedByFolder.value(folderKey); }
    // The walked records of several folders (each counted once), in walk order.
    QList<int> walkedIndicesIn(const QStringList &folderKeys) const;
    // Indices of the stored rows by folder key.
    const QHash<QString, QList<int>> &storedByFolder() const { return m_storedByFolder; }

private:
    const QList<IndexedFile> &m_walked;
    const QList<IndexedFile> &m_stored;
    QStringList m_walkedFolderKeys;
    QStringList m_walkedPathKeys;
    QHash<QString, QList<int>> m_walkedByFolder;
    QHash<QString, QList<int>> m_storedByFolder;
};
