#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// The pictures LibraryPictureReads could not read, by why, and when each
// gets another try: one not read for its share's sake (the share did not
// answer, or failed the call itself) once that share answers a call again;
// one whose way ended at a missing name once a mount appears over that name;
// any of these at askAgain-time (releaseAll). Released pictures get a new
// retry number, which only rises. Pictures whose content cannot be shown are
// kept apart: they are not read again in vain.
//
// Also which shares answered with errors, so that they are asked again
// (probed) every so often until they answer well.
//
// Not thread-safe: LibraryPictureReads uses it under its lock. It reads the
// mount table (/proc), never a library path.
class LibraryPictureFailures
{
public:
    using Clock = std::chrono::steady_clock;

    // Pictures remembered in each kind, at most.
    static constexpr int kMaxRemembered = 8192;
    // A share that answered with errors is asked again after this, then
    // after twice as long each time, up to kLastProbe.
    static constexpr std::chrono::milliseconds kFirstProbe{1000};
    static constexpr std::chrono::milliseconds kLastProbe{5000};

    // `path` was not read for `mount`'s sake (empty: every reader was held,
    // so any share answering releases it).
    void waitFor(const QString &path, const QString &mount);
    // `path` failed otherwise; `missing` is the name its way ended at (empty:
    // it was there, and only releaseAll gives it another try).
    void lose(const QString &path, const QString &missing);
    // `path` was read, or found undecodable (`showable` false).
    void readWell(const QString &path, bool showable);

    // `mount` answered a call well. True when pictures were released.
    bool answered(const QString &mount);
    // `mount` answered a call with an error of its own: it is to be asked
    // again.
    void answeredWithError(const QString &mount);
    // Every picture failed for another reason than its content gets another
    // try. True when there was any.
    bool releaseAll();
    // Compares the mount table with the one seen last: pictures missing
    // below a new mount point get another try. True when there was any.
    bool lookForNewMounts();
    bool hasMissing() const { return !m_lost.isEmpty(); }

    // The next share to ask again (its probe: one of the pictures it failed)
    // whose time has come, not `skip`ped; false when none is due. Shares
    // with nothing left to ask with are forgotten.
    bool nextProbe(Clock::time_point now, const std::function<bool(const QString &)> &skip,
                   QString *mount, QString *picture);
    // The probe of `mount` has ended (asked, or dropped unasked).
    void probeEnded(const QString &mount);
    // When the next probe is due (max(): none), shares `skip`ped aside.
    Clock::time_point nextProbeDue(const std::function<bool(const QString &)> &skip) const;

    quint64 retryOf(const QString &path) const { return m_retries.value(path); }
    bool undecodable(const QString &path) const { return m_unshowable.contains(path); }

private:
    struct Ailing
    {
        Clock::time_point next;
        std::chrono::milliseconds interval{kFirstProbe};
        bool probing = false;
    };
    void release(const QString &path);

    // Not read for a mount's sake, with that mount, and how many wait on
    // each.
    QHash<QString, QString> m_waiting;
    QHash<QString, int> m_waitingOn;
    // Failed otherwise, with the missing name their way ended at, and the
    // mount table when it was last compared.
    QHash<QString, QString> m_lost;
    QStringList m_lostTable;
    QHash<QString, Ailing> m_ailing;
    QHash<QString, quint64> m_retries; // picture → the round it was released in
    quint64 m_round = 0;
    QSet<QString> m_unshowable;
};
