/*
 * Keeps the map and its hash of keys in step, so both hold the same keys.
 */
#include "library/ChangedFolders.h"

#include "library/PathKeys.h"

#include <QFileInfo>

ChangedFolders::ChangedFolders(const QMap<QString, QString> &folders)
    : m_folders(folders)
{
    for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it)
        m_keys.insert(it.key());
}

bool ChangedFolders::mark(const QString &folder)
{
    const QString path = folder.startsWith(QLatin1Char('/'))
        ? folder
        : QFileInfo(folder).absoluteFilePath();
    const QString key = PathKeys::key(folder);
    // Runs for a known key too: its path is replaced, though the result is false.
    m_folders.insert(key, path);
    if (m_keys.contains(key))
        return false;
    m_keys.insert(key);
    return true;
}
