/*
 * A scope files its listing under a ticket when built and removes it when destroyed, while
 * longestWaiting() scans what is filed; one mutex guards both.
 */
#include "library/ListingWatch.h"

#include <QMutexLocker>

ListingWatch::Scope::Scope(ListingWatch *watch, const QString &folder)
    : m_watch(watch)
{
    if (m_watch)
        m_ticket = m_watch->begin(folder);
}

ListingWatch::Scope::~Scope()
{
    if (m_watch)
        m_watch->end(m_ticket);
}

quint64 ListingWatch::begin(const QString &folder)
{
    const QMutexLocker lock(&m_mutex);
    // The ticket is the key, not the folder, so two listings of one folder at once stay separate
    // entries.
    const quint64 ticket = m_nextTicket++;
    m_listings.insert(ticket, Listing{folder, m_clock.elapsed()});
    return ticket;
}

void ListingWatch::end(quint64 ticket)
{
    const QMutexLocker lock(&m_mutex);
    m_listings.remove(ticket);
}

std::optional<ListingWatch::Waiting> ListingWatch::longestWaiting() const
{
    const QMutexLocker lock(&m_mutex);
    std::optional<Waiting> longest;
    // Read once under the lock, so all waits are measured to one moment: begun at 200, asked at
    // 950, waited 750.
    const qint64 now = m_clock.elapsed();
    for (const Listing &listing : m_listings) {
        const qint64 waited = now - listing.startedMs;
        // Equal waits are told apart by the folder, so the answer does not
        // follow the hash's order.
        if (!longest || waited > longest->elapsedMs
            || (waited == longest->elapsedMs && listing.folder < longest->folder))
            longest = Waiting{listing.folder, waited};
    }
    return longest;
}
