#include "app/AppController.h"

#include "library/ShownText.h"

#include <algorithm>

void AppController::wireStatus()
{
    m_statusHoldTimer.setSingleShot(true);
    connect(&m_statusHoldTimer, &QTimer::timeout, this, [this] {
        if (m_statusLine.release())
            emit statusMessageChanged();
    });
}

QString AppController::inUsersWords(const QString &text) const
{
    if (!Database::isDiskFull(text))
        return text;
    // Where a step did not say it in its own words: SQLite's "database or
    // disk is full ..." becomes what failed, on which disk, and what was
    // kept (the library's writers change all they write or nothing).
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (!Database::isDiskFull(line))
            continue;
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        const QString failed = colon > 0 && !Database::isDiskFull(line.left(colon))
                                   ? line.left(colon)
                                   : QStringLiteral("A change to the library could not be saved");
        line = Database::fullDiskFailure(failed, databasePath());
    }
    return lines.join(QLatin1Char('\n'));
}

QString AppController::lastScanFailure() const
{
    if (!lastScanFailed())
        return {};
    return inUsersWords(m_batchMessages.join(QLatin1Char('\n')));
}

QString AppController::writeFailure(const QString &failed, const QString &error) const
{
    return Database::describeFailure(failed, databasePath(), error);
}

void AppController::setStatus(const QString &given, StatusKind kind)
{
    // A status may name an asset, a folder or a tag of the library: the
    // header lays it out, so it is bounded as the views' texts are.
    const QString text = ShownText::bounded(inUsersWords(given));
    const StatusLine::Outcome outcome = m_statusLine.offer(text, kind);
    if (outcome.holdStarted)
        m_statusHoldTimer.start(m_failureHold.count() > 0 ? m_failureHold
                                                           : StatusLine::holdTime(m_statusLine.text()));
    // Announced also when the text is the same as before: the window shows
    // it again (it blanked the last one when its time was over).
    if (outcome.announce)
        emit statusMessageChanged();
}

void AppController::setOnlineStatus(const QString &text)
{
    if (text == m_onlineStatus)
        return;
    m_onlineStatus = text;
    emit onlineStatusChanged();
}

void AppController::reportOnlineStatus(const QString &text)
{
    m_onlineStatus = text;
    emit onlineStatusChanged();
}

int AppController::onlineSyncImported() const
{
    return m_catalog.importedCount();
}

BackgroundActivity::Sources AppController::backgroundActivitySources() const
{
    BackgroundActivity::Sources sources;
    sources.scanning = m_scanning;
    sources.regrouping = m_scanning && m_batchRegroupsOnly;
    sources.scanFilesWalked = m_batchFilesWalked;
    sources.scanAssetsFound = m_batchAssetsFound;
    if (m_scanProgress) {
        sources.scanFilesWalked += m_scanProgress->filesWalked.load(std::memory_order_relaxed);
        const qint64 found = m_scanProgress->assetsFound.load(std::memory_order_relaxed);
        if (found >= 0)
            sources.scanAssetsFound = std::max<qint64>(sources.scanAssetsFound, 0) + found;
    }
    if (m_thumbnailService) {
        const PreviewThumbnailService::Stats stats = m_thumbnailService->stats();
        sources.thumbnailsBusy =
            stats.pending > 0 || stats.activeImports > 0 || stats.renderQueue > 0;
    }
    sources.thumbnailsBusy = sources.thumbnailsBusy || m_thumbnailBatch.active
                             || !m_rescanFollowUpQueue.isEmpty();
    sources.thumbnailsCompleted = m_thumbnailBatch.completed;
    sources.thumbnailsTotal = m_thumbnailBatch.total;
    // An armed coordinator is AI work only where tagging can run: without the
    // model files it would show "AI tagging" after every scan for nothing.
    sources.aiBusy = (m_aiCoordinatorTimer.isActive() && m_aiTaggingAvailable)
                     || m_aiBacklogBuilding || m_aiTaggingBusy
                     || !m_aiBacklog.isEmpty() || !m_aiInFlight.isEmpty()
                     || !m_aiPendingResults.isEmpty() || m_aiPersisting;
    sources.aiCompleted = m_aiProgressCompleted;
    sources.aiTotal = m_aiProgressTotal;
    sources.catalogBusy = m_catalog.isUpdating();
    sources.catalogImported = m_catalog.importedCount();
    sources.catalogContacting = sources.catalogBusy && !m_catalog.isSyncRunning();
    return sources;
}

void AppController::updateBackgroundActivity()
{
    const BackgroundActivity activity = BackgroundActivity::choose(backgroundActivitySources());
    if (activity == m_backgroundActivity)
        return;
    m_backgroundActivity = activity;
    emit backgroundActivityChanged();
}
