/*
 * Remembers which pictures could not be shown, and why, and decides when each is worth asking for
 * again. A picture waits on a mount that fails, is lost until a new mount covers the place it was
 * missing from, or is broken after repeated failures of its own. Releasing a picture gives it a
 * new round number; where the bounded sets have forgotten names, one counter for all failed
 * pictures is raised instead. A mount that answered with an error is probed at growing intervals,
 * nextProbe and probeEnded taking turns, until answered() releases what waited on it.
 */
#include "app/LibraryPictureFailures.h"

#include "library/MountTable.h"
#include "library/PathKeys.h"

#include <algorithm>

// Two containers are kept in step: the entries by path, and the paths by a rising stamp, so the
// smallest stamp is the oldest. A known path is renewed and forgets nothing. With a bound of 2,
// inserting A and B, then A again, then C forgets B. The two forgotten outputs are written only
// when this returns true.
bool LibraryPictureFailures::Remembered::insert(const QString &path, const QString &about, int bound,
                                                QString *forgotten, QString *forgottenAbout)
{
    const auto known = m_entries.find(path);
    if (known != m_entries.end()) {
        // The old stamp has to go first, or the path would stand in the order twice.
        m_order.erase(known->stamp);
        known->about = about;
        known->stamp = ++m_next;
        m_order.emplace(known->stamp, path);
        return false;
    }
    bool forgot = false;
    if (m_entries.size() >= std::max(1, bound)) {
        const auto oldest = m_order.begin();
        *forgotten = oldest->second;
        *forgottenAbout = m_entries.value(oldest->second).about;
        m_entries.remove(oldest->second);
        m_order.erase(oldest);
        forgot = true;
    }
    m_entries.insert(path, Entry{about, ++m_next});
    m_order.emplace(m_next, path);
    return forgot;
}

bool LibraryPictureFailures::Remembered::remove(const QString &path, QString *about)
{
    const auto known = m_entries.find(path);
    if (known == m_entries.end())
        return false;
    // Copied out before the entry is erased, as the iterator is not valid afterwards.
    if (about)
        *about = known->about;
    m_order.erase(known->stamp);
    m_entries.erase(known);
    return true;
}

void LibraryPictureFailures::Remembered::clear()
{
    m_entries.clear();
    m_order.clear();
}

// Visits from oldest to newest and drops the entries for which visit returns true. The visitor
// must not change this same set, since the loop holds iterators into both containers.
void LibraryPictureFailures::Remembered::removeIf(
    const std::function<bool(const QString &, const QString &)> &visit)
{
    for (auto entry = m_order.begin(); entry != m_order.end();) {
        const auto found = m_entries.find(entry->second);
        if (visit(entry->second, found->about)) {
            m_entries.erase(found);
            entry = m_order.erase(entry);
        } else {
            ++entry;
        }
    }
}

// A walk through the order, so the match returned is the one inserted or renewed longest ago.
QString LibraryPictureFailures::Remembered::firstAbout(const QString &about) const
{
    for (const auto &[stamp, path] : m_order) {
        if (m_entries.value(path).about == about)
            return path;
    }
    return {};
}

LibraryPictureFailures::LibraryPictureFailures(int remembered) : m_remembered(std::max(1, remembered)) {}

void LibraryPictureFailures::waitFor(const QString &path, const QString &mount)
{
    // Renewed when known: the picture is newly asked for by a view.
    stopWaiting(path);
    QString forgotten;
    QString forgottenOn;
    // The forgotten picture leaves its mount's count, but the latest one forgotten for each mount
    // is kept by name, so that nextProbe still has something to try.
    if (m_waiting.insert(path, mount, m_remembered, &forgotten, &forgottenOn)) {
        --m_waitingOn[forgottenOn];
        m_forgottenOn.insert(forgottenOn, forgotten);
    }
    ++m_waitingOn[mount];
}

void LibraryPictureFailures::stopWaiting(const QString &path)
{
    QString on;
    if (m_waiting.remove(path, &on))
        --m_waitingOn[on];
}

void LibraryPictureFailures::lose(const QString &path, const QString &missing)
{
    m_unshowable.remove(path);
    // The mount table is taken only when nothing is lost yet. Later losses keep that table, so a
    // mount that has appeared since the first loss still counts as new in lookForNewMounts.
    if (m_lost.isEmpty() && !m_lostForgotten)
        m_lostTable = MountTable::mountPoints();
    QString forgotten;
    QString forgottenWhere;
    if (m_lost.insert(path, missing, m_remembered, &forgotten, &forgottenWhere))
        m_lostForgotten = true;
}

void LibraryPictureFailures::readWell(const QString &path, const QString &mount, bool showable)
{
    m_lost.remove(path);
    m_tries.remove(path);
    m_broken.remove(path);
    Health &health = m_health[mount];
    ++health.good;
    health.lastGood = path;
    // At the bound this set stops taking new paths instead of forgetting old ones.
    if (showable)
        m_unshowable.remove(path);
    else if (m_unshowable.size() < m_remembered)
        m_unshowable.insert(path);
}

// Returns true once the failures are put down to the picture itself, which moves it from the tries
// to the broken ones. Until then it returns false and only the tallies change.
bool LibraryPictureFailures::failedOnDisk(const QString &path, const QString &mount,
                                          const QString &version)
{
    Health &health = m_health[mount];
    auto tries = m_tries.find(path);
    if (tries == m_tries.end()) {
        if (m_tries.size() >= m_remembered)
            m_tries.clear();
        tries = m_tries.insert(path, Tries{1, 0, 0});
    } else {
        // Only a failure after other files of the mount read well, many more
        // of them than failed, is the picture's own: a share failing most of
        // its calls fails each picture alike.
        const quint64 goodSince = health.good - tries->good;
        // Both tallies run from this picture's last failure, which is itself left out. With 2
        // other failures since, 5 good reads add to the count and 4 do not.
        const quint64 failedSince = health.failed - tries->failed;
        if (goodSince > 2 * failedSince)
            ++tries->count;
    }
    ++health.failed;
    // Stored after the failure is added, so the next comparison starts just behind it.
    tries->good = health.good;
    tries->failed = health.failed;
    if (tries->count < kOwnTries)
        return false;
    m_tries.erase(tries);
    stopWaiting(path);
    // Makes room by dropping the first entry in the container's own order, whatever its age.
    if (m_broken.size() >= m_remembered)
        m_broken.erase(m_broken.begin());
    m_broken.insert(path, version);
    return true;
}

bool LibraryPictureFailures::broken(const QString &path, const QString &version)
{
    const auto known = m_broken.find(path);
    if (known == m_broken.end())
        return false;
    if (known.value() == version)
        return true;
    // The file has another version than the one that failed, so the old verdict no longer holds
    // and it may be read again.
    m_broken.erase(known);
    return false;
}

void LibraryPictureFailures::release(const QString &path)
{
    if (m_retries.size() >= m_remembered)
        m_retries.clear(); // every address so reset changes, so its view asks again
    // The round goes on rising even when the retries are cleared, so a path released again gets a
    // number it has not had before.
    m_retries.insert(path, ++m_round);
}

// Pictures recorded with an empty mount name are released along with those of whichever mount
// answers. Returns true when some view has reason to ask again.
bool LibraryPictureFailures::answered(const QString &mount)
{
    m_ailing.remove(mount);
    // Pictures forgotten while they waited cannot be released by name: every
    // view showing a failed picture asks again.
    const bool forgotOwn = m_forgottenOn.remove(mount);
    const bool forgotAny = m_forgottenOn.remove(QString());
    const bool released = forgotOwn || forgotAny;
    if (released)
        ++m_everyFailedRound;
    // The counts save a walk through all waiting pictures when none is concerned.
    if (m_waitingOn.value(mount) <= 0 && m_waitingOn.value(QString()) <= 0)
        return released;
    m_waiting.removeIf([this, &mount](const QString &path, const QString &on) {
        if (on != mount && !on.isEmpty())
            return false;
        release(path);
        return true;
    });
    // removeIf does not touch the counts, so they are dropped here, now that their pictures are
    // released.
    m_waitingOn.remove(mount);
    m_waitingOn.remove(QString());
    return true;
}

void LibraryPictureFailures::answeredWithError(const QString &mount)
{
    // A mount already listed keeps its interval; otherwise each further error would bring the next
    // probe forward again.
    if (!m_ailing.contains(mount))
        m_ailing.insert(mount, Ailing{Clock::now() + kFirstProbe});
}

bool LibraryPictureFailures::releaseAll()
{
    const bool forgotten = !m_forgottenOn.isEmpty() || m_lostForgotten;
    if (m_waiting.isEmpty() && m_lost.isEmpty() && m_broken.isEmpty() && !forgotten)
        return false;
    const auto releaseEach = [this](const QString &path, const QString &) {
        release(path);
        return true;
    };
    m_waiting.removeIf(releaseEach);
    m_lost.removeIf(releaseEach);
    for (auto broken = m_broken.cbegin(); broken != m_broken.cend(); ++broken)
        release(broken.key());
    m_waitingOn.clear();
    m_forgottenOn.clear();
    m_lostForgotten = false;
    m_ailing.clear();
    // Has to come before the loop that fills the tries anew. The zero tallies set there make the
    // next failure compare the mount's whole record, good reads against failures.
    m_tries.clear();
    // A broken one is tried again, and one more failure of its own, its
    // mount reading well on the whole, leaves it broken again: a scan after
    // every change in a folder would otherwise read it a few times each.
    for (auto broken = m_broken.cbegin(); broken != m_broken.cend(); ++broken)
        m_tries.insert(broken.key(), Tries{kOwnTries - 1, 0, 0});
    // Cleared last, because both loops above read it.
    m_broken.clear();
    if (forgotten)
        ++m_everyFailedRound;
    return true;
}

bool LibraryPictureFailures::lookForNewMounts()
{
    const QStringList table = MountTable::mountPoints();
    QStringList added;
    for (const QString &point : table) {
        if (!m_lostTable.contains(point))
            added << point;
    }
    // Renewed even when nothing was added, so a mount that goes away and later comes back is seen
    // as new.
    m_lostTable = table;
    if (added.isEmpty())
        return false;
    bool released = false;
    if (m_lostForgotten) {
        // Which of the forgotten ones the new mount covers is not known.
        m_lostForgotten = false;
        ++m_everyFailedRound;
        released = true;
    }
    m_lost.removeIf([this, &added, &released](const QString &path, const QString &where) {
        // A picture with no known place is not covered by any mount and stays lost. One missing at
        // /mnt/share/x is released when /mnt/share appears.
        const bool covered = !where.isEmpty()
                             && std::any_of(added.cbegin(), added.cend(), [&where](const QString &point) {
                                    return where == point || PathKeys::isBelow(where, point);
                                });
        if (covered) {
            release(path);
            released = true;
        }
        return covered;
    });
    return released;
}

bool LibraryPictureFailures::nextProbe(Clock::time_point now,
                                       const std::function<bool(const QString &)> &skip,
                                       QString *mount, QString *picture)
{
    for (auto ailing = m_ailing.begin(); ailing != m_ailing.end();) {
        if (ailing->probing || ailing->next > now || skip(ailing.key())) {
            ++ailing;
            continue;
        }
        const QString &name = ailing.key();
        // Nothing waits on this mount any more, so probing it would help no picture.
        if (m_waitingOn.value(name) <= 0 && !m_forgottenOn.contains(name)) {
            ailing = m_ailing.erase(ailing);
            continue;
        }
        // A file known to read well says how the share is; one of the
        // failed pictures may be failing by itself.
        const QString good = m_health.value(name).lastGood;
        *picture = good.isEmpty() || m_broken.contains(good) ? m_waiting.firstAbout(name) : good;
        // The last choice, after the last good file and the longest waiting picture: one forgotten
        // while it waited. With none of the three, the mount is dropped.
        if (picture->isEmpty())
            *picture = m_forgottenOn.value(name);
        if (picture->isEmpty()) {
            ailing = m_ailing.erase(ailing);
            continue;
        }
        // Holds off a second probe of this mount until probeEnded is called, which the caller must
        // do for a mount that still does not answer.
        ailing->probing = true;
        *mount = name;
        return true;
    }
    return false;
}

void LibraryPictureFailures::probeEnded(const QString &mount)
{
    const auto ailing = m_ailing.find(mount);
    // The mount may have answered in the meantime, which took it off the list.
    if (ailing == m_ailing.end())
        return;
    ailing->probing = false;
    // Doubled before it is used, so the wait grows after each probe until it reaches kLastProbe.
    ailing->interval = std::min(ailing->interval * 2, kLastProbe);
    ailing->next = Clock::now() + ailing->interval;
}

LibraryPictureFailures::Clock::time_point
LibraryPictureFailures::nextProbeDue(const std::function<bool(const QString &)> &skip) const
{
    // Stays at the maximum when no probe is to come. Mounts being probed are left out, since their
    // next time is set only when the probe ends.
    Clock::time_point due = Clock::time_point::max();
    for (auto ailing = m_ailing.cbegin(); ailing != m_ailing.cend(); ++ailing) {
        if (!ailing->probing && !skip(ailing.key()))
            due = std::min(due, ailing->next);
    }
    return due;
}
