#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>

// The folder listings a scan has under way, each with the time it began, so
// that one that stops answering (a share gone quiet, an unplugged network
// drive) can be named while the scan waits for it. Listing threads note
// their listings; another thread asks for the one waited on longest.
// Thread-safe.
class ListingWatch
{
public:
    struct Waiting
    {
        QString folder;
        qint64 elapsedMs = 0;
    };

    // Notes a listing of `folder` for as long as it lives; a null watch
    // notes nothing.
    class Scope
    {
    public:
        Scope(ListingWatch *watch, const QString &folder);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        ListingWatch *m_watch;
        quint64 m_ticket = 0;
    };

    ListingWatch() { m_clock.start(); }

    // The listing under way the longest, with how long it has been waited on.
    std::optional<Waiting> longestWaiting() const;

private:
    struct Listing
    {
        QString folder;
        qint64 startedMs = 0;
    };

    quint64 begin(const QString &folder);
    void end(quint64 ticket);

    mutable QMutex m_mutex;
    QElapsedTimer m_clock;
    quint64 m_nextTicket = 1;
    QHash<quint64, Listing> m_listings;
};
