// The presentation half of Announcements::Service: the inbox refresh, the
// toast and its rate limit, the read state and opening links.
#include "announcements/Model.h"
#include "announcements/Policy.h"
#include "announcements/Service.h"

#include <QDesktopServices>
#include <QRandomGenerator>

#include <algorithm>

namespace Announcements {

namespace {

// Two and a half to three and a half days between ordinary toasts.
constexpr int kWindowLowestHours = 60;
constexpr int kWindowHighestHours = 84;

bool isCritical(const Item &item)
{
    return item.priority == QLatin1String("critical");
}

} // namespace

QString Service::clipText(const QString &text, int length)
{
    if (text.size() <= length)
        return text;
    // With a length of 280, a text of 300 units keeps 277 and the dots make 280; if the 277th is a
    // high surrogate, 276 stay and the result has 279.
    qsizetype kept = qMax(0, length - 3);
    // Half a surrogate pair would show as a broken glyph.
    if (kept > 0 && text.at(kept - 1).isHighSurrogate())
        --kept;
    return text.left(kept) + QStringLiteral("...");
}

// Keeps ids unique but does not cap the list; callers run boundedIds() after adding a batch.
void Service::appendSurfaced(const QString &id)
{
    if (!m_surfacedIds.contains(id))
        m_surfacedIds.append(id);
}

// Rebuilds the inbox from the cached feed at the current time. It can also write the settings and
// close a critical toast, so it is more than a view update.
void Service::refreshModel()
{
    const QString platformName = platform();
    const QString installed = installedVersion();
    const QDateTime current = now();
    QList<Item> items = Policy::activeItems(m_cachedFeed, platformName, current);

    // An offer needs a build for this platform: the feed has one for
    // "macos" and one for "windows", and none for any other system.
    Item offer;
    // The feed's generatedAt serves as the offer's publication time.
    if (platformName == QLatin1String("macos"))
        offer = Policy::updateItem(m_cachedFeed.latestMacos, platformName, installed, m_cachedFeed.generatedAt);
    else if (platformName == QLatin1String("windows"))
        offer = Policy::updateItem(m_cachedFeed.latestWindows, platformName, installed, m_cachedFeed.generatedAt);

    if (!offer.id.isEmpty()) {
        // The offer supersedes every newer release, which is never raised
        // on its own.
        bool added = false;
        for (const Item &item : std::as_const(items)) {
            // Critical releases are passed over and can still be raised. Testing for known ids
            // keeps a refresh with nothing new from writing the settings.
            if (item.type == QLatin1String("release") && !isCritical(item)
                && Policy::isNewerVersion(item.version, installed) && !m_surfacedIds.contains(item.id)) {
                m_surfacedIds.append(item.id);
                added = true;
            }
        }
        if (added) {
            m_surfacedIds = Policy::boundedIds(m_surfacedIds);
            persistState();
        }
        // Appended after the loop, so the offer cannot be marked as presented before it was shown.
        items.append(offer);
    }

    m_model->setItems(items, m_readIds);

    if (m_toastVisible && m_toastCritical) {
        // A critical toast has no dismiss timer; it closes here as soon as one of its items has
        // left the inbox, by expiry for instance. The model must already hold the new items.
        const bool itemLeft = std::any_of(m_toastIds.cbegin(), m_toastIds.cend(),
                                          [this](const QString &id) { return m_model->indexOfId(id) < 0; });
        if (itemLeft)
            dismissToast();
    }
    emit changed();
}

void Service::showPending(bool firstFeed)
{
    // Nothing is marked as presented on this path, so the items wait for a later call.
    if (m_toastVisible || !m_presentationAllowed)
        return;

    // Reads the model, so refreshModel() has to run before this.
    QList<Item> digest = Policy::digestItems(m_model->items(), m_surfacedIds, platform(), installedVersion());
    if (firstFeed) {
        digest.removeIf([](const Item &item) { return !isCritical(item) && !item.updateAvailable; });
    }
    if (digest.isEmpty())
        return;

    const QDateTime current = now();
    const bool critical = std::any_of(digest.cbegin(), digest.cend(), isCritical);
    // Critical items ignore the window and push the others out of this toast; those stay unmarked
    // and come up later. A first feed skips the window too, because applyFeed() may just have
    // scheduled one and the update offer would wait at least 60 hours.
    if (critical) {
        digest.removeIf([](const Item &item) { return !isCritical(item); });
    } else if (!firstFeed && m_nextEligibleToastAt.isValid() && current < m_nextEligibleToastAt) {
        return;
    }

    m_toastIds.clear();
    QStringList titles;
    // Being in the toast counts as presented, even for items covered only by the "more" line.
    for (const Item &item : std::as_const(digest)) {
        m_toastIds.append(item.id);
        titles.append(item.title);
        appendSurfaced(item.id);
    }
    m_surfacedIds = Policy::boundedIds(m_surfacedIds);
    m_toastCritical = critical;

    const qsizetype count = digest.size();
    if (count == 1) {
        m_toastTitle = digest.constFirst().title;
        m_toastBody = clipText(digest.constFirst().body, ToastBodyLength);
    } else {
        m_toastTitle = critical ? QStringLiteral("Important notices")
                                : QStringLiteral("%1 new things in Zarnith").arg(count);
        // At least two items are left here, so both indexes exist. Five items give two titles and
        // "and 3 more"; the titles take at most 100 + 3 + 100 = 203 of the 280 units.
        QStringList lines{clipText(titles.at(0), DigestTitleLength), clipText(titles.at(1), DigestTitleLength)};
        if (count > 2)
            lines.append(QStringLiteral("and %1 more").arg(count - 2));
        m_toastBody = clipText(lines.join(QStringLiteral(" \u00B7 ")), ToastBodyLength);
    }

    m_toastVisible = true;
    m_lastToastShownAt = current;
    // Every toast, critical or not, opens a new normal window.
    scheduleNextNormalWindow(m_lastToastShownAt);
    persistState();
    // A critical toast stays until it is dismissed or refreshModel() closes it.
    if (!critical)
        m_dismissTimer.start(ToastDismissMs);
    emit changed();
}

void Service::scheduleNextNormalWindow(const QDateTime &from)
{
    // bounded(25) yields 0 to 24, so 84 can be reached.
    int hours = m_dependencies.randomInt
                    ? m_dependencies.randomInt(kWindowLowestHours, kWindowHighestHours)
                    : kWindowLowestHours
                          + int(QRandomGenerator::global()->bounded(kWindowHighestHours - kWindowLowestHours + 1));
    // Holds an injected generator to the range as well: 10 becomes 60.
    hours = std::clamp(hours, kWindowLowestHours, kWindowHighestHours);
    m_nextEligibleToastAt = from.addSecs(qint64(hours) * 3600);
}

void Service::dismissToast()
{
    if (!m_toastVisible)
        return;
    // A timer left running could close a later critical toast, which does not restart it.
    m_dismissTimer.stop();
    m_toastVisible = false;
    m_toastTitle.clear();
    m_toastBody.clear();
    m_toastCritical = false;
    m_toastIds.clear();
    emit changed();
}

void Service::setPresentationAllowed(bool allowed)
{
    m_presentationAllowed = allowed;
    // During a fetch finishFetch() does this work and finds the flag already set. Passing false
    // only blocks new toasts; a visible one stays.
    if (allowed && m_started && !m_fetchInFlight) {
        refreshModel();
        showPending(false);
    }
}

void Service::markRead(const QString &id)
{
    // Unknown and already read ids end here, which keeps the list free of repeats and saves a
    // write.
    if (m_model->indexOfId(id) < 0 || m_readIds.contains(id))
        return;
    m_readIds.append(id);
    m_readIds = Policy::boundedIds(m_readIds);
    m_model->setReadIds(m_readIds);
    persistState();
    emit changed();
}

void Service::markAllRead()
{
    for (const Item &item : m_model->items()) {
        if (!m_readIds.contains(item.id))
            m_readIds.append(item.id);
    }
    m_readIds = Policy::boundedIds(m_readIds);
    m_model->setReadIds(m_readIds);
    persistState();
    emit changed();
}

void Service::openAction(const QString &id)
{
    const int row = m_model->indexOfId(id);
    if (row < 0)
        return;
    const Item &item = m_model->items().at(row);
    const QUrl link = item.actionUrl.isEmpty() ? item.detailsUrl : item.actionUrl;
    // An item with neither link gives an empty URL, which fails here too, so it stays unread.
    if (!Policy::isSafeHttpsUrl(link))
        return;
    const bool opened = m_dependencies.openUrl ? m_dependencies.openUrl(link) : QDesktopServices::openUrl(link);
    if (opened)
        markRead(id);
}

} // namespace Announcements
