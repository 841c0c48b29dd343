#include "app/LibraryPictureReads.h"

#include "app/LibraryPictureFailures.h"
#include "app/LibraryPictureFile.h"
#include "library/MountTable.h"
#include "library/PathKeys.h"
#include "preview/PreviewImageDecoder.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = LibraryPictureFile::Outcome;

// The mount table is read again at most this often: mounts come and go
// rarely, and a read of /proc costs more than the look-up it serves.
constexpr std::chrono::seconds kMountTableAge{2};
// Folders learnt to lie on another mount than their path's text says, at
// most.
constexpr int kMaxLearnt = 1024;

const QString kAllHeld = QStringLiteral("No picture is read now: every reader waits on a folder that "
                                        "is not answering.");

QString notAnswering(const QString &mount)
{
    return QStringLiteral("%1 is not answering; the picture is not read.").arg(mount);
}

QString leftBroken(const QString &path)
{
    return QStringLiteral("The picture \"%1\" cannot be read; it is read again at the next Rescan "
                          "or once it changes.")
        .arg(path);
}

bool isAtOrBelow(const QString &path, const QString &folder)
{
    return path == folder || PathKeys::isBelow(path, folder);
}

} // namespace

struct LibraryPictureReads::State
{
    struct Job
    {
        quint64 id = 0;
        QString path;
        int maxSide = 0;
        QString probeOf; // the ailing share it asks again; nobody waits for it
        QString version; // what the address said of the file's look
    };
    // How a mount's calls came back lately.
    enum class Pace { Unknown, Fast, Slow };
    // The reads waiting under one mount, and how many of its reads run.
    struct Queue
    {
        std::deque<Job> jobs;
        int reading = 0;
    };
    struct Running
    {
        QString path;
        QString lookingAt;            // the name the read's current call is about
        QString counted;              // the mount whose reader it is; "" while held or decoding
        QString mount;                // where it was held
        QString callMount;            // where the current call goes
        Clock::time_point progressed; // the current call's start
        bool decoding = false;        // all read: only the processor works now
        bool held = false;
        bool slowSeen = false; // a call of it took kSlowCall or more
    };
    using Pending = std::vector<std::pair<Delivery, Answer>>;
    using Listeners = std::vector<std::function<void()>>;

    State(std::chrono::milliseconds after, int remembered) : heldAfter(after), failures(remembered) {}

    // Takes the delivery of `id` (under the lock) for an answer given
    // outside it.
    void answerLater(quint64 id, const Answer &answer, Pending *pending)
    {
        const auto found = deliveries.find(id);
        if (found == deliveries.end())
            return;
        pending->emplace_back(std::move(found.value()), answer);
        deliveries.erase(found);
    }

    void failLater(quint64 id, const QString &error, Pending *pending)
    {
        answerLater(id, Answer{QImage(), error}, pending);
    }

    // Answers `id` as not answering and remembers its picture until `mount`
    // (empty: any share) answers again.
    void refuseLater(quint64 id, const QString &path, const QString &mount, Pending *pending)
    {
        failLater(id, mount.isEmpty() ? kAllHeld : notAnswering(mount), pending);
        failures.waitFor(path, mount);
    }

    // `mount` has answered a call: it is silent no more, and the pictures
    // not read for its sake get another try.
    void answered(const QString &mount, Listeners *notify)
    {
        silentMounts.remove(mount);
        if (failures.answered(mount))
            tell(notify);
    }

    // `mount` has answered a call with an error of its own.
    void answeredWithError(const QString &mount)
    {
        silentMounts.remove(mount);
        failures.answeredWithError(mount);
    }

    void tell(Listeners *notify) const
    {
        for (const auto &[id, listener] : listeners)
            notify->push_back(listener);
    }

    // A probe has ended, or will not run: its share is asked again later,
    // unless it answers well meanwhile.
    void dropProbe(const Job &job)
    {
        if (!job.probeOf.isEmpty())
            failures.probeEnded(job.probeOf);
    }

    // No thread may be started and every one there is held: nothing queued
    // would ever run.
    bool allHeld() const { return alive >= kThreads + kMaxHeld && alive == held; }

    Pace paceOf(const QString &mount) const { return paces.value(mount, Pace::Unknown); }

    // The call `running` has under way ends (or has lasted until) `now`:
    // one that took kSlowCall or more shows its mount slow. Which mount,
    // from the mounts as they are now: a table read before a share was
    // mounted would blame the disk it was mounted on, and queue the share's
    // reads with that disk's.
    void paceCall(Running &running, Clock::time_point now)
    {
        if (running.callMount.isEmpty() || now - running.progressed < kSlowCall)
            return;
        running.slowSeen = true;
        const QString where = mountOf(running.lookingAt, now - mountTableRead > kSlowCall);
        if (where != running.callMount) {
            running.callMount = where;
            if (!running.counted.isEmpty() && !isAtOrBelow(running.counted, where)) {
                leave(running.counted);
                running.counted = where;
                ++queues[where].reading;
            }
            placeQueuedAgain();
        }
        if (paces.size() >= kMaxLearnt)
            paces.clear();
        paces.insert(where, Pace::Slow);
    }

    // A read there ended, every call of it fast: the mount is fast.
    void paceRead(const Running &running, const QString &mount)
    {
        if (running.slowSeen || mount.isEmpty())
            return;
        if (paces.size() >= kMaxLearnt)
            paces.clear();
        paces.insert(mount, Pace::Fast);
    }

    // Reads under way (holding a mount's reader), all of them and those of
    // mounts known to be fast.
    struct Reading
    {
        int all = 0;
        int fast = 0;
    };
    Reading reading() const
    {
        Reading count;
        for (const auto &[mount, queue] : queues) {
            count.all += queue.reading;
            if (paceOf(mount) == Pace::Fast)
                count.fast += queue.reading;
        }
        return count;
    }

    // How many of `queue`'s reads may start beside `now`. A mount known to
    // be fast may start one while fewer than kThreads run, or while fewer
    // than kFastReserve of fast mounts run (the others' reads hold the
    // rest, perhaps found slow only once under way); a slow one only while
    // the others leave the reserve free; one whose pace is not known yet
    // one read, to learn it.
    int startable(const QString &mount, const Queue &queue, const Reading &now) const
    {
        const int room = std::min(int(queue.jobs.size()), std::max(0, kReadersPerMount - queue.reading));
        switch (paceOf(mount)) {
        case Pace::Fast:
            return std::min(room, std::max(kThreads - now.all, kFastReserve - now.fast));
        case Pace::Slow:
            return std::min(room, std::max(0, kThreads - kFastReserve - (now.all - now.fast)));
        case Pace::Unknown:
            break;
        }
        return queue.reading == 0 && now.all < kThreads ? std::min(room, 1) : 0;
    }

    // Queued reads that readers may take now.
    int runnable() const
    {
        Reading now = reading();
        int count = 0;
        for (const auto &[mount, queue] : queues) {
            const int start = std::max(0, startable(mount, queue, now));
            count += start;
            now.all += start;
            if (paceOf(mount) == Pace::Fast)
                now.fast += start;
        }
        return count;
    }

    // Whether a thread should start: more could run than the free threads
    // take. Held threads aside, kThreads work, and the reserve's beside them
    // while slow reads hold those.
    bool wantsThread() const
    {
        // Every held read is a running one: the free threads are the alive
        // ones that run nothing.
        const int free = alive - int(running.size());
        return runnable() > free && alive - held < kThreads + kFastReserve
               && alive < kThreads + kMaxHeld;
    }

    // How many threads to start now, counted as alive already.
    int threadsWanted()
    {
        int count = 0;
        while (wantsThread()) {
            ++alive;
            ++count;
        }
        return count;
    }

    // The next read a reader may run, each mount served in turn.
    bool take(Job *job, QString *mount)
    {
        if (queues.empty())
            return false;
        const Reading now = reading();
        auto from = queues.upper_bound(lastServed);
        for (size_t looked = 0; looked < queues.size(); ++looked, ++from) {
            if (from == queues.end())
                from = queues.begin();
            Queue &queue = from->second;
            if (startable(from->first, queue, now) <= 0)
                continue;
            *job = std::move(queue.jobs.front());
            queue.jobs.pop_front();
            queuedOn.remove(job->id);
            ++queue.reading;
            *mount = from->first;
            lastServed = from->first;
            return true;
        }
        return false;
    }

    // A reader of `mount` is free again.
    void leave(const QString &mount)
    {
        const auto queue = queues.find(mount);
        if (queue == queues.end())
            return;
        if (--queue->second.reading <= 0 && queue->second.jobs.empty())
            queues.erase(queue);
    }

    void enqueue(Job job)
    {
        const QString place = placeOf(QDir::cleanPath(job.path));
        queuedOn.insert(job.id, place);
        queues[place].jobs.push_back(std::move(job));
    }

    // Places every queued read anew, in the order they came.
    void placeQueuedAgain()
    {
        std::vector<Job> jobs;
        for (auto queue = queues.begin(); queue != queues.end();) {
            std::move(queue->second.jobs.begin(), queue->second.jobs.end(), std::back_inserter(jobs));
            queue->second.jobs.clear();
            if (queue->second.reading <= 0)
                queue = queues.erase(queue);
            else
                ++queue;
        }
        queuedOn.clear();
        std::sort(jobs.begin(), jobs.end(), [](const Job &a, const Job &b) { return a.id < b.id; });
        for (Job &job : jobs)
            enqueue(std::move(job));
    }

    // Answers every queued read that cannot run now: its mount is silent, or
    // every thread is held.
    void failStuckQueue(Pending *pending)
    {
        for (auto queue = queues.begin(); queue != queues.end();) {
            const bool silent = silentMounts.contains(queue->first);
            if (!silent && !allHeld()) {
                ++queue;
                continue;
            }
            for (const Job &job : queue->second.jobs) {
                queuedOn.remove(job.id);
                dropProbe(job);
                refuseLater(job.id, job.path, silent ? queue->first : QString(), pending);
            }
            queue->second.jobs.clear();
            if (queue->second.reading <= 0)
                queue = queues.erase(queue);
            else
                ++queue;
        }
    }

    QString mountOf(const QString &path, bool fresh = false)
    {
        const Clock::time_point now = Clock::now();
        if (fresh || mountPoints.isEmpty() || now - mountTableRead > kMountTableAge) {
            mountPoints = MountTable::mountPoints();
            mountTableRead = now;
        }
        return MountTable::mountPointOf(QDir::cleanPath(path), mountPoints);
    }

    // The mount a clean path lies on as far as is known: by its text, or by
    // what a read learnt of a folder of it that lies elsewhere.
    QString placeOf(const QString &path)
    {
        const QString mount = mountOf(path);
        if (learnt.isEmpty())
            return mount;
        for (QString folder = path; folder.size() > mount.size();
             folder = folder.left(std::max<qsizetype>(1, folder.lastIndexOf(QLatin1Char('/'))))) {
            const auto found = learnt.constFind(folder);
            if (found != learnt.constEnd())
                return found.value();
        }
        return mount;
    }

    // A read's call about a name on `mount` stands for the part `consumed`
    // of its path: where that part is placed elsewhere, it lies on `mount`.
    // A mount above the place (the walk of a link's target from "/") says
    // nothing of where that part lies.
    void learn(const QString &consumed, const QString &mount)
    {
        if (isAtOrBelow(placeOf(consumed), mount))
            return;
        if (learnt.size() >= kMaxLearnt)
            learnt.clear();
        learnt.insert(consumed, mount);
        placeQueuedAgain();
    }

    std::mutex mutex;
    std::condition_variable wake;
    const std::chrono::milliseconds heldAfter;
    bool stopping = false;
    quint64 nextId = 1;
    std::map<QString, Queue> queues; // by mount point
    QHash<quint64, QString> queuedOn; // queued read → its mount
    QString lastServed;
    std::map<quint64, Running> running;
    QHash<quint64, Delivery> deliveries;
    QHash<QString, int> silentMounts; // mount → reads held there
    QHash<QString, Pace> paces;       // mount → how its calls came back lately
    int alive = 0;
    int held = 0;
    QStringList mountPoints;
    Clock::time_point mountTableRead;
    QHash<QString, QString> learnt; // folder → the mount it lies on
    LibraryPictureFailures failures;
    std::map<quint64, std::function<void()>> listeners;
    quint64 nextListener = 1;
};

LibraryPictureReads::LibraryPictureReads(std::chrono::milliseconds heldAfter, int remembered)
    : m_state(std::make_shared<State>(heldAfter, remembered))
{
    m_watch = std::thread([state = m_state] { watchLoop(state); });
}

LibraryPictureReads::~LibraryPictureReads()
{
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        // Nobody is left to answer: queued reads are dropped, and the reader
        // threads end when their current read does.
        m_state->queues.clear();
        m_state->queuedOn.clear();
        m_state->deliveries.clear();
        m_state->listeners.clear();
    }
    m_state->wake.notify_all();
    m_watch.join();
}

quint64 LibraryPictureReads::read(const QString &path, int maxSide, Delivery deliver,
                                  const QString &version)
{
    State &state = *m_state;
    State::Pending pending;
    int spawn = 0;
    quint64 id = 0;
    {
        const std::lock_guard lock(state.mutex);
        id = state.nextId++;
        state.deliveries.insert(id, std::move(deliver));
        if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
            state.failLater(id, QStringLiteral("Not a library file: \"%1\".").arg(path), &pending);
        } else {
            // A path known to lie on a silent mount, by its text or by what
            // an earlier read learnt of its folders, is answered at once;
            // others are known as such only on their way, on a reader.
            const QString place = state.placeOf(QDir::cleanPath(path));
            if (state.failures.broken(path, version)) {
                state.failLater(id, leftBroken(path), &pending);
            } else if (state.allHeld()) {
                state.refuseLater(id, path, QString(), &pending);
            } else if (state.silentMounts.contains(place)) {
                state.refuseLater(id, path, place, &pending);
            } else {
                state.enqueue(State::Job{id, path, maxSide, QString(), version});
                spawn = state.threadsWanted();
            }
        }
    }
    startReaders(m_state, spawn);
    for (auto &[delivery, answer] : pending)
        delivery(answer);
    return id;
}

bool LibraryPictureReads::cancel(quint64 id)
{
    const std::lock_guard lock(m_state->mutex);
    const auto queued = m_state->queuedOn.constFind(id);
    if (queued != m_state->queuedOn.constEnd()) {
        const auto queue = m_state->queues.find(queued.value());
        if (queue != m_state->queues.end()) {
            auto &jobs = queue->second.jobs;
            const auto job = std::find_if(jobs.begin(), jobs.end(), [id](const State::Job &queued) {
                return queued.id == id;
            });
            if (job != jobs.end())
                jobs.erase(job);
        }
        m_state->queuedOn.erase(queued);
    }
    return m_state->deliveries.remove(id) > 0;
}

int LibraryPictureReads::threadsAlive() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->alive;
}

int LibraryPictureReads::heldReads() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->held;
}

quint64 LibraryPictureReads::retryOf(const QString &path) const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->failures.retryOf(path);
}

bool LibraryPictureReads::undecodable(const QString &path) const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->failures.undecodable(path);
}

bool LibraryPictureReads::unreadable(const QString &path) const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->failures.isBroken(path);
}

quint64 LibraryPictureReads::everyFailedRound() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->failures.everyFailedRound();
}

void LibraryPictureReads::askAgain()
{
    State::Listeners notify;
    {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->failures.releaseAll())
            m_state->tell(&notify);
    }
    for (const auto &listener : notify)
        listener();
}

quint64 LibraryPictureReads::addRetryListener(std::function<void()> released)
{
    const std::lock_guard lock(m_state->mutex);
    const quint64 id = m_state->nextListener++;
    m_state->listeners.emplace(id, std::move(released));
    return id;
}

void LibraryPictureReads::removeRetryListener(quint64 id)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->listeners.erase(id);
}

void LibraryPictureReads::startReaders(const std::shared_ptr<State> &state, int count)
{
    for (int started = 0; started < count; ++started) {
        try {
            std::thread([state] { readerLoop(state); }).detach();
        } catch (const std::system_error &) {
            State::Pending pending;
            {
                const std::lock_guard lock(state->mutex);
                state->alive -= count - started;
                if (state->alive == 0) {
                    for (auto &[mount, queue] : state->queues) {
                        for (const State::Job &job : queue.jobs) {
                            state->dropProbe(job);
                            state->failLater(job.id, QStringLiteral("No thread to read the picture."), &pending);
                        }
                    }
                    state->queues.clear();
                    state->queuedOn.clear();
                }
            }
            for (auto &[delivery, answer] : pending)
                delivery(answer);
            return;
        }
    }
}

void LibraryPictureReads::readerLoop(const std::shared_ptr<State> &state)
{
    for (;;) {
        State::Job job;
        {
            const std::lock_guard lock(state->mutex);
            QString mount;
            if (!state->take(&job, &mount)) {
                --state->alive;
                return;
            }
            State::Running &running = state->running[job.id];
            running.path = job.path;
            running.lookingAt = QStringLiteral("/");
            running.counted = mount;
            running.progressed = Clock::now();
        }
        state->wake.notify_all();

        // Before every call: the read is alive, and names what the call is
        // about. A call that would go to a mount known as silent is not made.
        // A read held in its last call has had that call answered: its share
        // answers again. A read whose way leads to another mount than the one
        // it counts for becomes that mount's reader, so that the mount it
        // left goes on; and what it learns places later reads.
        QString mount;
        const auto call = [&state, &job, &mount](const QByteArray &about, const QByteArray &consumed) {
            State::Listeners notify;
            bool allowed = true;
            int spawn = 0;
            {
                const std::lock_guard lock(state->mutex);
                const QString name = QFile::decodeName(about);
                const auto found = state->running.find(job.id);
                if (found != state->running.end()) {
                    State::Running &running = found->second;
                    if (running.held) {
                        running.held = false;
                        --state->held;
                        state->answered(running.mount, &notify);
                    }
                    const Clock::time_point now = Clock::now();
                    if (!running.decoding)
                        state->paceCall(running, now);
                }
                // After the last call's pace: that may have read the mounts anew.
                mount = state->mountOf(name);
                if (found != state->running.end()) {
                    State::Running &running = found->second;
                    running.progressed = Clock::now();
                    running.callMount = mount;
                    running.lookingAt = name;
                    running.decoding = false;
                    state->learn(QFile::decodeName(consumed), mount);
                    if (running.counted.isEmpty()) {
                        running.counted = mount;
                        ++state->queues[mount].reading;
                    } else if (!isAtOrBelow(running.counted, mount)) {
                        state->leave(running.counted);
                        running.counted = mount;
                        ++state->queues[mount].reading;
                    }
                }
                allowed = !state->silentMounts.contains(mount);
                spawn = state->threadsWanted();
            }
            startReaders(state, spawn);
            for (const auto &listener : notify)
                listener();
            return allowed;
        };
        LibraryPictureFile::Result read = LibraryPictureFile::read(job.path, call);

        Answer answer;
        answer.error = read.error;
        if (read.outcome == Outcome::Read && job.probeOf.isEmpty()) {
            int spawn = 0;
            {
                // Only the processor works from here: the mount's reader is
                // free for another read there.
                const std::lock_guard lock(state->mutex);
                const auto found = state->running.find(job.id);
                if (found != state->running.end()) {
                    state->paceCall(found->second, Clock::now());
                    found->second.decoding = true;
                    if (!found->second.counted.isEmpty()) {
                        state->leave(found->second.counted);
                        found->second.counted.clear();
                    }
                }
                spawn = state->threadsWanted();
            }
            startReaders(state, spawn);
            PreviewImageDecoder::Limits limits;
            if (job.maxSide > 0)
                limits.maxSide = job.maxSide;
            answer.image = PreviewImageDecoder::decodeBytes(read.bytes, limits).image;
            if (answer.image.isNull()) {
                read.outcome = Outcome::Unshowable;
                answer.error = QStringLiteral("The picture \"%1\" could not be decoded.").arg(job.path);
            }
        }

        State::Pending pending;
        State::Listeners notify;
        int spawn = 0;
        {
            const std::lock_guard lock(state->mutex);
            const auto found = state->running.find(job.id);
            if (found != state->running.end()) {
                State::Running &running = found->second;
                if (!running.decoding && !running.held)
                    state->paceCall(running, Clock::now());
                if (read.outcome != Outcome::Refused)
                    state->paceRead(running, mount);
                if (running.held) {
                    // Its last call came back: that share answers again,
                    // perhaps with an error of its own.
                    --state->held;
                    if (read.outcome == Outcome::DiskFailed)
                        state->answeredWithError(running.mount);
                    else
                        state->answered(running.mount, &notify);
                } else if (!running.counted.isEmpty()) {
                    state->leave(running.counted);
                }
                state->running.erase(found);
            }
            // A probe that its share did not fail (read, or its way now ends
            // elsewhere: the share was unmounted) lets that share's pictures
            // be asked again.
            if (!job.probeOf.isEmpty() && read.outcome != Outcome::DiskFailed
                && read.outcome != Outcome::Refused)
                state->answered(job.probeOf, &notify);
            state->dropProbe(job);
            switch (read.outcome) {
            case Outcome::Refused:
                state->refuseLater(job.id, job.path, mount, &pending);
                break;
            case Outcome::DiskFailed:
                // Left broken, it says nothing of its mount.
                if (state->failures.failedOnDisk(job.path, mount, job.version)) {
                    state->failLater(job.id, leftBroken(job.path), &pending);
                    break;
                }
                state->answeredWithError(mount);
                // A probe's picture waits already, or is no view's.
                if (job.probeOf.isEmpty())
                    state->failures.waitFor(job.path, mount);
                state->failLater(job.id, answer.error, &pending);
                break;
            case Outcome::Missing:
            case Outcome::Failed:
                state->answered(mount, &notify);
                state->failures.lose(job.path, read.outcome == Outcome::Missing ? read.where : QString());
                state->failLater(job.id, answer.error, &pending);
                break;
            case Outcome::Unshowable:
                state->answered(mount, &notify);
                state->failures.readWell(job.path, mount, false);
                state->failLater(job.id, answer.error, &pending);
                break;
            case Outcome::Read:
                state->answered(mount, &notify);
                state->failures.readWell(job.path, mount, true);
                state->answerLater(job.id, answer, &pending);
                break;
            }
            // A mount found fast may take the reserve.
            spawn = state->threadsWanted();
        }
        state->wake.notify_all();
        startReaders(state, spawn);
        for (auto &[delivery, given] : pending)
            delivery(given);
        for (const auto &listener : notify)
            listener();
    }
}

void LibraryPictureReads::watchLoop(const std::shared_ptr<State> &state)
{
    std::unique_lock lock(state->mutex);
    Clock::time_point mountsLooked = Clock::now();
    while (!state->stopping) {
        // Idle, it sleeps until a read starts; while reads run it looks often
        // enough that a held one is answered soon after heldAfter; an ailing
        // share is asked again when its time comes; while pictures are
        // missing, the mounts are looked at every so often.
        Clock::time_point until = Clock::time_point::max();
        if (!state->running.empty())
            until = Clock::now() + std::chrono::milliseconds(100);
        const auto silent = [&state](const QString &mount) { return state->silentMounts.contains(mount); };
        until = std::min(until, state->failures.nextProbeDue(silent));
        if (state->failures.hasMissing())
            until = std::min(until, mountsLooked + kMountTableAge);
        if (until == Clock::time_point::max())
            state->wake.wait(lock);
        else
            state->wake.wait_until(lock, until);
        if (state->stopping)
            break;
        const Clock::time_point now = Clock::now();
        State::Pending pending;
        State::Listeners notify;
        bool newlyHeld = false;
        for (auto &[id, running] : state->running) {
            if (running.held || running.decoding)
                continue;
            // A call still under way shows its mount slow as soon as it is.
            state->paceCall(running, now);
            if (now - running.progressed < state->heldAfter)
                continue;
            running.held = true;
            ++state->held;
            if (!running.counted.isEmpty()) {
                state->leave(running.counted);
                running.counted.clear();
            }
            // Where its call waits, from the mounts as they are now: a table
            // read before the share was mounted would name the folder it was
            // mounted on.
            running.mount = state->mountOf(running.lookingAt, true);
            ++state->silentMounts[running.mount];
            newlyHeld = true;
            state->refuseLater(id, running.path, running.mount, &pending);
        }
        if (newlyHeld) {
            // The table was just read again: what was queued under a stale
            // one is placed anew.
            state->placeQueuedAgain();
            state->failStuckQueue(&pending);
        }
        // A share that answered with errors, and is not known as silent, is
        // asked again through one of the pictures it failed.
        QString ailing;
        QString probe;
        while (state->failures.nextProbe(now, silent, &ailing, &probe)) {
            State::Job job{state->nextId++, probe, 0, ailing, QString()};
            state->enqueue(std::move(job));
        }
        if (state->failures.hasMissing() && now - mountsLooked >= kMountTableAge) {
            mountsLooked = now;
            if (state->failures.lookForNewMounts())
                state->tell(&notify);
        }
        const int spawn = state->threadsWanted();
        if (pending.empty() && notify.empty() && spawn == 0)
            continue;
        lock.unlock();
        startReaders(state, spawn);
        for (auto &[delivery, answer] : pending)
            delivery(answer);
        for (const auto &listener : notify)
            listener();
        lock.lock();
    }
}
