// The download manager's persistent side: the download index and the
// manifests, and the question whether a variant is downloaded.
#include "online/DownloadManager.h"

void DownloadManager::loadState()
{
}

void DownloadManager::saveState() const
{
}

bool DownloadManager::isDownloaded(const QString &, const QString &, const QString &) const
{
    return false;
}

QString DownloadManager::downloadedPath(const QString &, const QString &, const QString &) const
{
    return {};
}
