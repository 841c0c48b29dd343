#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>

// The pictures LibraryPictureReads could not read, by why, and when each
// gets another try: one not read for its share's sake (the share did not
// answer, or failed the call itself) once that share answers a call again;
// one whose way ended at a missing name once a mount appears over that name;
// any of these at askAgain-time (releaseAll). Released pictures get a new
// retry number, which only rises. Pictures whose content cannot be shown are
// kept apart: they are not read again in vain.
//
// Each kind remembers at most `remembered` pictures, the oldest failure
// forgotten first: the newest are the ones views show now. Where pictures
// were forgotten, the release that would have been theirs raises
// everyFailedRound() instead, and every view showing a failed picture asks
// for it again; so what views show is asked again however many failed.
//
// A picture whose own reads keep failing while other files of its mount
// read well (a bad sector) is broken: after kOwnTries such failures it is
// answered without a read, and not asked again when its share answers,
// until releaseAll (then one more such failure leaves it broken again) or
// until it is asked for under another version (its file changed).
//
// Also which shares answered with errors, so that they are asked again
// (probed) every so often, through a file of theirs that read well, until
// they answer well.
//
// Not thread-safe: LibraryPictureReads uses it under its lock. It reads the
// mount table (/proc), never a library path.
class LibraryPictureFailures
{
public:
    using Clock = std::chrono::steady_clock;

    // Pictures remembered in each kind, at most.
    static constexpr int kMaxRemembered = 8192;
    // Failures of a picture's own after which it is left broken.
    static constexpr int kOwnTries = 3;
    // A share that answered with errors is asked again after this, then
    // after twice as long each time, up to kLastProbe.
    static constexpr std::chrono::milliseconds kFirstProbe{1000};
    static constexpr std::chrono::milliseconds kLastProbe{5000};

    explicit LibraryPictureFailures(int remembered = kMaxRemembered);

    // `path` was not read for `mount`'s sake (empty: every reader was held,
    // so any share answering releases it).
    void waitFor(const QString &path, const QString &mount);
    // `path` failed otherwise; `missing` is the name its way ended at (empty:
    // it was there, and only releaseAll gives it another try).
    void lose(const QString &path, const QString &missing);
    // `path` was read on `mount`, or found undecodable (`showable` false).
    void readWell(const QString &path, const QString &mount, bool showable);
    // A call of `mount` failed the read of `path`, asked for under `version`.
    // True when that makes it broken: its own reads failed kOwnTries times,
    // each time after other files of the mount read well (more than twice
    // as many read well as failed); it is then not waiting for its share.
    bool failedOnDisk(const QString &path, const QString &mount, const QString &version);
    // Whether `path` is broken as asked for under `version`; asked under
    // another, it is forgotten as broken (its file changed).
    bool broken(const QString &path, const QString &version);
    bool isBroken(const QString &path) const { return m_broken.contains(path); }

    // `mount` answered a call well. True when pictures were released.
    bool answered(const QString &mount);
    // `mount` answered a call with an error of its own: it is to be asked
    // again.
    void answeredWithError(const QString &mount);
    // Every picture failed for another reason than its content, broken ones
    // included, gets another try. True when there was any.
    bool releaseAll();
    // Compares the mount table with the one seen last: pictures missing
    // below a new mount point get another try. True when there was any.
    bool lookForNewMounts();
    bool hasMissing() const { return !m_lost.isEmpty() || m_lostForgotten; }

    // The next share to ask again whose time has come, not `skip`ped, and
    // its probe: the file of it that last read well, else one of the
    // pictures it failed; false when none is due. Shares with no picture
    // waiting for them, remembered or forgotten, are no longer asked.
    bool nextProbe(Clock::time_point now, const std::function<bool(const QString &)> &skip,
                   QString *mount, QString *picture);
    // The probe of `mount` has ended (asked, or dropped unasked).
    void probeEnded(const QString &mount);
    // When the next probe is due (max(): none), shares `skip`ped aside.
    Clock::time_point nextProbeDue(const std::function<bool(const QString &)> &skip) const;

    quint64 retryOf(const QString &path) const { return m_retries.value(path); }
    bool undecodable(const QString &path) const { return m_unshowable.contains(path); }
    // Rises whenever pictures that were forgotten may read now.
    quint64 everyFailedRound() const { return m_everyFailedRound; }

private:
    // Failures by picture, with what each was about, the oldest forgotten
    // first past the bound.
    class Remembered
    {
    public:
        // Inserts or renews `path`; the one forgotten to make room, if any.
        bool insert(const QString &path, const QString &about, int bound, QString *forgotten,
                    QString *forgottenAbout);
        // Whether `path` was there; what it was about in `about`.
        bool remove(const QString &path, QString *about = nullptr);
        bool contains(const QString &path) const { return m_entries.contains(path); }
        bool isEmpty() const { return m_entries.isEmpty(); }
        void clear();
        // Calls `visit` with each path and what it was about, oldest first;
        // those it returns true for are removed.
        void removeIf(const std::function<bool(const QString &, const QString &)> &visit);
        // The first path, oldest first, whose about is `about`; empty if none.
        QString firstAbout(const QString &about) const;

    private:
        struct Entry
        {
            QString about;
            quint64 stamp = 0;
        };
        QHash<QString, Entry> m_entries;
        std::map<quint64, QString> m_order;
        quint64 m_next = 0;
    };
    struct Ailing
    {
        Clock::time_point next;
        std::chrono::milliseconds interval{kFirstProbe};
        bool probing = false;
    };
    // Reads of one mount that ended well or with an error of the mount's,
    // counted since the start, and the file last read well.
    struct Health
    {
        quint64 good = 0;
        quint64 failed = 0;
        QString lastGood;
    };
    // A picture's failures of its own so far, and its mount's counts after
    // the last one.
    struct Tries
    {
        int count = 0;
        quint64 good = 0;
        quint64 failed = 0;
    };
    void release(const QString &path);
    void stopWaiting(const QString &path);
    void forgetSome(const QString &mount);

    const int m_remembered;
    // Not read for a mount's sake, with that mount, and how many wait on
    // each; the mounts some of whose pictures were forgotten, with the last
    // one forgotten (to ask the mount again through, if nothing else is).
    Remembered m_waiting;
    QHash<QString, int> m_waitingOn;
    QHash<QString, QString> m_forgottenOn;
    // Failed otherwise, with the missing name their way ended at, and the
    // mount table when it was last compared; whether some were forgotten.
    Remembered m_lost;
    QStringList m_lostTable;
    bool m_lostForgotten = false;
    QHash<QString, Ailing> m_ailing;
    QHash<QString, quint64> m_retries; // picture → the round it was released in
    quint64 m_round = 0;
    quint64 m_everyFailedRound = 0;
    QSet<QString> m_unshowable;
    QHash<QString, Health> m_health;
    QHash<QString, Tries> m_tries;
    QHash<QString, QString> m_broken; // picture → the version it broke under
};
