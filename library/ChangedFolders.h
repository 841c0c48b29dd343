#pragma once

#include <QMap>
#include <QSet>
#include <QString>

// The folders a scan rewrites: path keys to folder paths, in key order, with
// a hash of the keys for the many lookups made per file.
class ChangedFolders
{
public:
    explicit ChangedFolders(const QMap<QString, QString> &folders);

    // Marks a folder changed; returns whether it was newly marked.
    bool mark(const QString &folder);
    bool containsKey(const QString &key) const { return m_keys.contains(key); }
    bool isEmpty() const { return m_folders.isEmpty(); }
    const QMap<QString, QString> &folders() const { return m_folders; }
    const QSet<QString> &keys() const { return m_keys; }

private:
    QMap<QString, QString> m_folders;
    QSet<QString> m_keys;
};
