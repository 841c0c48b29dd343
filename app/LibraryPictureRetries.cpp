/*
 * Carries retry notices from the picture reads' threads over to the thread this object lives in,
 * where they become changes of `revision` and `everyFailed`. The listener holds only a small
 * mutex-guarded link to the object, so a late notice finds either a live target or null. The query
 * methods pass through to the reads and give fixed answers when there are none.
 */
#include "app/LibraryPictureRetries.h"

#include "app/LibraryPictureProvider.h"
#include "app/LibraryPictureReads.h"

#include <QQmlEngine>

#include <mutex>

// The reads call from their threads; the object may be gone by then.
struct LibraryPictureRetries::Link
{
    std::mutex mutex;
    LibraryPictureRetries *target = nullptr;
    bool posted = false; // one rise answers any number of releases before it
};

LibraryPictureRetries::LibraryPictureRetries(std::shared_ptr<LibraryPictureReads> reads,
                                             QObject *parent)
    : QObject(parent), m_reads(std::move(reads)), m_link(std::make_shared<Link>())
{
    m_link->target = this;
    if (!m_reads)
        return;
    m_listener = m_reads->addRetryListener([link = m_link] {
        const std::lock_guard lock(link->mutex);
        if (!link->target || link->posted)
            return;
        link->posted = true;
        LibraryPictureRetries *target = link->target;
        // Posted while the mutex is held, so the destructor cannot finish in between; Qt drops the
        // queued call if the object dies before it runs.
        QMetaObject::invokeMethod(
            target,
            [target, link] {
                {
                    const std::lock_guard lock(link->mutex);
                    // Cleared before the count rises, and the mutex is released before the
                    // signals: a release arriving during them posts another rise instead of being
                    // swallowed.
                    link->posted = false;
                }
                ++target->m_revision;
                emit target->revisionChanged();
                const int everyFailed = int(target->m_reads->everyFailedRound());
                if (everyFailed != target->m_everyFailed) {
                    target->m_everyFailed = everyFailed;
                    emit target->everyFailedChanged();
                }
            },
            Qt::QueuedConnection);
    });
}

LibraryPictureRetries::~LibraryPictureRetries()
{
    if (m_reads)
        m_reads->removeRetryListener(m_listener);
    const std::lock_guard lock(m_link->mutex);
    m_link->target = nullptr;
}

LibraryPictureRetries *LibraryPictureRetries::create(QQmlEngine *engine, QJSEngine *)
{
    auto *provider = dynamic_cast<LibraryPictureProvider *>(
        engine->imageProvider(QStringLiteral("librarypictures")));
    return new LibraryPictureRetries(provider ? provider->reads() : nullptr);
}

QString LibraryPictureRetries::retryQuery(const QString &id) const
{
    if (!m_reads)
        return {};
    const quint64 retry = m_reads->retryOf(LibraryPictureProvider::pathForId(id));
    if (retry == 0)
        return {};
    // An id that already has a query gets `&`: for retry 3, `a.png` yields `?retry=3` and
    // `a.png?s=1` yields `&retry=3`.
    return (id.contains(QLatin1Char('?')) ? QStringLiteral("&retry=") : QStringLiteral("?retry="))
           + QString::number(retry);
}

void LibraryPictureRetries::askAgain()
{
    if (m_reads)
        m_reads->askAgain();
}

bool LibraryPictureRetries::undecodable(const QString &id) const
{
    // Without reads, each failure counts as the picture's own.
    return !m_reads || m_reads->undecodable(LibraryPictureProvider::pathForId(id));
}

bool LibraryPictureRetries::unreadable(const QString &id) const
{
    return m_reads && m_reads->unreadable(LibraryPictureProvider::pathForId(id));
}
