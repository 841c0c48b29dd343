#include "app/LibraryWriteQueue.h"

#include "app/KeptEdits.h"
#include "app/LibraryEdits.h"
#include "app/WriteLockHolder.h"
#include "library/Database.h"

#include <QDebug>
#include <QHash>
#include <QMetaObject>
#include <QMultiHash>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The GUI connection's usual wait for a lock (Database::open sets it).
constexpr int kUsualBusyTimeoutMs = 250;
// The writer's wait per attempt: long enough to sleep through most writes,
// short enough to notice it is being stopped.
constexpr int kWriterBusyTimeoutMs = 2000;

} // namespace

// Shared with the writer thread, which may outlive the queue when it is left
// inside an attempt that does not come back.
struct LibraryWriteQueue::State
{
    struct Job
    {
        Write write;
        Done done;
        QJsonObject record;
        quint64 order = 0;
    };
    // What became of a job, for the GUI thread.
    struct Outcome
    {
        Done done;
        QJsonObject record;
        quint64 order = 0;
        bool saved = false;
        bool refused = false;
        QString error;
        // Not an edit's end: the lock outlasted the quit's bound.
        bool timedOut = false;
    };
    // An edit written or refused for good, whose line (and those of older
    // edits it makes moot, when written) is to leave the file.
    struct Settled
    {
        QJsonObject record;
        quint64 order = 0;
        bool written = false;
    };

    QString path;
    QString keptPath;
    std::mutex mutex;
    std::condition_variable changed;
    std::condition_variable ended;
    std::deque<Job> jobs;
    std::deque<Outcome> outcomes;
    // Reported and not yet settled on the GUI thread: the file waits for them.
    int unsettled = 0;
    std::vector<Settled> settled;
    bool takingOut = false;
    // Taking them out failed (a full disk): tried again once more settle.
    bool takeOutFailed = false;
    // The order of the edits whose lines this run put in or found in the
    // file, by line; a line it does not know is newer than any.
    QHash<QByteArray, quint64> orderOf;
    // Held while a line is appended, and while a rewrite takes the name.
    std::mutex appends;
    // A line was appended and not yet synced.
    bool unsynced = false;
    // Who held the write lock when it was last met.
    QString heldBy;
    bool stopping = false;
    bool running = false;
    std::chrono::steady_clock::time_point deadline;
    // Null once nothing may be reported any more.
    LibraryWriteQueue *receiver = nullptr;
    std::thread thread;
};

LibraryWriteQueue::LibraryWriteQueue(Database &guiConnection, QObject *parent)
    : QObject(parent)
    , m_gui(guiConnection)
{
}

LibraryWriteQueue::~LibraryWriteQueue()
{
    finish();
    if (m_state) {
        const std::lock_guard lock(m_state->mutex);
        m_state->receiver = nullptr;
    }
}

LibraryWriteQueue::State &LibraryWriteQueue::state()
{
    if (!m_state) {
        m_state = std::make_shared<State>();
        m_state->path = m_gui.filePath();
        m_state->keptPath = m_keptPath;
        m_state->receiver = this;
    }
    return *m_state;
}

bool LibraryWriteQueue::idle() const
{
    if (m_waiting > 0)
        return false;
    if (!m_state)
        return true;
    const std::lock_guard lock(m_state->mutex);
    // Lines a full disk kept in: they wait for the next edit or the quit.
    return (m_state->settled.empty() || m_state->takeOutFailed) && !m_state->takingOut;
}

void LibraryWriteQueue::startWriter()
{
    // Called with the state's mutex held.
    if (m_state->running || m_finished)
        return;
    if (m_state->thread.joinable())
        m_state->thread.join();
    m_state->running = true;
    m_state->thread = std::thread([state = m_state] { run(state); });
}

bool LibraryWriteQueue::append(const QJsonObject &record, quint64 order, QString *error)
{
    if (m_keptPath.isEmpty()) {
        if (error)
            *error = QStringLiteral("there is no place to keep it");
        return false;
    }
    State &shared = state();
    // Known before it is in the file: a rewrite meanwhile keeps it as newer.
    const QByteArray line = KeptEdits::lineOf(record);
    {
        const std::lock_guard lock(shared.mutex);
        shared.orderOf.insert(line, order);
    }
    // In the file now, which no end of the process undoes; the writer puts
    // it on the disk before it tries the edit (the window's thread never
    // waits for the disk).
    const bool appended = KeptEdits::append(m_keptPath, record, shared.appends, error);
    const std::lock_guard lock(shared.mutex);
    if (!appended)
        shared.orderOf.remove(line);
    else
        shared.unsynced = true;
    return appended;
}

bool LibraryWriteQueue::submit(Write write, Done done, QJsonObject record, Line line)
{
    if (!record.isEmpty() && line == Line::Append && !record.contains(QStringLiteral("id"))) {
        // Told apart from an edit of the same thing made another time, so
        // that only its own line goes once it is written.
        record.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    const quint64 order = ++m_made;
    const bool inFile = line == Line::InFile && !record.isEmpty();
    if (m_waiting == 0 && m_gui.isOpen() && line == Line::Append) {
        // The GUI thread never waits for a lock: failing at once on one is
        // what sends the edit to the writer.
        m_gui.setBusyTimeout(0);
        m_gui.forgetFailures();
        QString error;
        const bool saved = write(m_gui, &error);
        const bool locked = !saved && m_gui.lastFailureWasBusy();
        const bool refused = !saved && !locked && !LibraryEdits::mayApplyLater(m_gui);
        m_gui.setBusyTimeout(kUsualBusyTimeoutMs);
        if (!locked) {
            settle(record, order, false, saved, refused, error);
            if (done)
                done(saved, error);
            return true;
        }
        qInfo() << "Library edit waits for the write lock";
        m_quit.keptError = error;
        m_quit.heldBy = WriteLockHolder::describe(m_gui.filePath());
    }
    if (inFile && !m_keptPath.isEmpty()) {
        State &shared = state();
        const std::lock_guard lock(shared.mutex);
        shared.orderOf.insert(KeptEdits::lineOf(record), order);
    }
    // In the file before it waits on anything: nothing that ends the
    // process from here on loses it.
    bool kept = inFile;
    QString error;
    if (!record.isEmpty() && !inFile) {
        kept = append(record, order, &error);
        if (!kept) {
            qWarning().noquote() << "A waiting library edit could not be kept:" << error;
            if (m_keptHandler)
                m_keptHandler(record, false, error);
        }
    }
    if (m_finished) {
        // Quitting is over: kept for the next start, or said lost.
        if (!record.isEmpty() && !kept) {
            m_quit.lost.append(record);
            m_quit.lostError = error;
        }
        return false;
    }
    ++m_waiting;
    if (!record.isEmpty())
        m_pending.append({order, record, kept, line == Line::Append});
    State &shared = state();
    {
        const std::lock_guard lock(shared.mutex);
        shared.jobs.push_back({std::move(write), std::move(done), std::move(record), order});
        startWriter();
    }
    shared.changed.notify_one();
    return false;
}

void LibraryWriteQueue::takeOutSettled(State &state)
{
    std::vector<State::Settled> settled;
    {
        const std::lock_guard lock(state.mutex);
        settled.swap(state.settled);
        state.takingOut = true;
    }
    // Each settled edit's own line goes; a written one's takes with it the
    // lines of older edits it makes moot (a star kept from before, then
    // taken off and written), never a newer one's, which is yet to be
    // written in its turn.
    QSet<QByteArray> own;
    QMultiHash<QString, const State::Settled *> written;
    for (const State::Settled &edit : settled) {
        own.insert(KeptEdits::lineOf(edit.record));
        if (edit.written)
            written.insert(LibraryEdits::subject(edit.record), &edit);
    }
    QList<QByteArray> gone;
    // The order of each line as known when the file is read (under the
    // lock appends take, each known before it is appended): a line the
    // window appended a moment before the read is known by then. One not
    // known at all is taken as newer than any, so nothing written takes it
    // out; only its own edit can.
    const auto judgeAsRead = [&]() -> KeptEdits::Judge {
        QHash<QByteArray, quint64> orderOf;
        {
            const std::lock_guard lock(state.mutex);
            orderOf = state.orderOf;
        }
        gone.clear();
        return [&, orderOf](const QJsonObject &line) {
            const QByteArray bytes = KeptEdits::lineOf(line);
            bool leaves = own.contains(bytes);
            const quint64 order = orderOf.value(bytes, std::numeric_limits<quint64>::max());
            const auto range = written.equal_range(LibraryEdits::subject(line));
            for (auto it = range.first; !leaves && it != range.second; ++it)
                leaves = (*it)->order > order && LibraryEdits::overrides((*it)->record, line);
            if (leaves)
                gone.append(bytes);
            return leaves;
        };
    };
    QString failure;
    const bool done = state.keptPath.isEmpty()
                      || KeptEdits::remove(state.keptPath, judgeAsRead, state.appends, &failure);
    const std::lock_guard lock(state.mutex);
    state.takingOut = false;
    if (!done) {
        // Tried again with the next that settle, or at the quit; written
        // twice at the next start meanwhile, which changes nothing.
        qWarning().noquote() << "Kept library edits not updated:" << failure;
        state.settled.insert(state.settled.begin(), settled.begin(), settled.end());
        state.takeOutFailed = true;
        return;
    }
    for (const QByteArray &bytes : std::as_const(gone))
        state.orderOf.remove(bytes);
}

void LibraryWriteQueue::run(const std::shared_ptr<State> &state)
{
    std::unique_ptr<Database> database;
    const auto pastBound = [&state] {
        return state->stopping && std::chrono::steady_clock::now() >= state->deadline;
    };
    const auto report = [&state](State::Outcome outcome) {
        ++state->unsettled;
        state->outcomes.push_back(std::move(outcome));
        if (LibraryWriteQueue *const receiver = state->receiver) {
            QMetaObject::invokeMethod(
                receiver, [receiver] { receiver->drain(true); }, Qt::QueuedConnection);
        }
    };
    // Settled lines wait to leave: every outcome so far was settled.
    const auto settledWaitToLeave = [&state] {
        return !state->settled.empty() && state->unsettled == 0 && !state->stopping
               && !state->takeOutFailed;
    };
    // Lines leave once nothing is left to write as well: one rewrite for
    // all of them.
    const auto takeOutDue = [&state, &settledWaitToLeave] {
        return state->jobs.empty() && settledWaitToLeave();
    };
    for (;;) {
        State::Job job;
        bool sync = false;
        {
            std::unique_lock lock(state->mutex);
            while (!state->stopping && state->jobs.empty()) {
                if (takeOutDue()) {
                    lock.unlock();
                    takeOutSettled(*state);
                    lock.lock();
                    continue;
                }
                if (database) {
                    // No connection is kept open between bursts: the file
                    // may be set aside or replaced meanwhile (a restored copy).
                    lock.unlock();
                    database.reset();
                    lock.lock();
                    continue;
                }
                state->changed.wait(lock, [&] {
                    return state->stopping || !state->jobs.empty() || takeOutDue();
                });
            }
            if (state->jobs.empty() || (state->stopping && pastBound())) {
                // Quitting waited long enough: the rest stays kept, not tried.
                state->running = false;
                state->ended.notify_all();
                return;
            }
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
            sync = std::exchange(state->unsynced, false);
        }
        if (sync)
            KeptEdits::sync(state->keptPath);
        QString error;
        bool saved = false;
        bool locked = false;
        bool refused = false;
        if (!database) {
            database = std::make_unique<Database>(state->path);
            if (!database->open(&error))
                database.reset();
        }
        if (database) {
            for (bool first = true;; first = false) {
                int wait = kWriterBusyTimeoutMs;
                {
                    const std::lock_guard lock(state->mutex);
                    if (state->stopping) {
                        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            state->deadline - std::chrono::steady_clock::now());
                        wait = int(std::clamp<qint64>(left.count(), 1, kWriterBusyTimeoutMs));
                    }
                }
                // The first try does not wait: a lock met is said once.
                database->setBusyTimeout(first ? 0 : wait);
                database->forgetFailures();
                error.clear();
                saved = job.write(*database, &error);
                locked = !saved && database->lastFailureWasBusy();
                refused = !saved && !locked && !LibraryEdits::mayApplyLater(*database);
                if (!locked)
                    break;
                if (first)
                    qInfo() << "Library edit waits for the write lock";
                const QString holder = WriteLockHolder::describe(state->path);
                const std::lock_guard lock(state->mutex);
                state->heldBy = holder;
                if (pastBound())
                    break;
            }
        }
        if (locked) {
            // The rewrite that was due when this edit came (every earlier
            // edit written and settled) is not put off until the holder lets
            // go: the written edits' lines leave now, this one's stays.
            bool takeOutNow = false;
            {
                const std::lock_guard lock(state->mutex);
                takeOutNow = settledWaitToLeave();
            }
            if (takeOutNow)
                takeOutSettled(*state);
        }
        const std::lock_guard lock(state->mutex);
        if (locked) {
            // Only quitting ends the waiting: it stays kept, and what waits
            // behind it is not tried.
            state->jobs.push_front(std::move(job));
            state->outcomes.push_back({{}, {}, 0, false, false, error, true});
            state->running = false;
            state->ended.notify_all();
            return;
        }
        if (!saved)
            qWarning().noquote() << "Library edit not saved:" << error;
        report({std::move(job.done), job.record, job.order, saved, refused, error});
    }
}

void LibraryWriteQueue::drain(bool report)
{
    if (!m_state)
        return;
    std::deque<State::Outcome> outcomes;
    {
        const std::lock_guard lock(m_state->mutex);
        outcomes.swap(m_state->outcomes);
    }
    int settledNow = 0;
    for (State::Outcome &outcome : outcomes) {
        if (outcome.timedOut) {
            if (!outcome.error.isEmpty())
                m_quit.keptError = outcome.error;
            continue;
        }
        ++settledNow;
        --m_waiting;
        Pending pending;
        // In the order they were sent: it is at the front.
        for (qsizetype i = 0; i < m_pending.size(); ++i) {
            if (m_pending.at(i).order == outcome.order) {
                pending = m_pending.takeAt(i);
                break;
            }
        }
        if (m_finished && outcome.saved)
            ++m_quit.written;
        settle(outcome.record, outcome.order, pending.kept, outcome.saved, outcome.refused,
               outcome.error);
        const Fate fate = m_fate; // an edit its `done` makes has its own
        if (m_finished && !outcome.saved && !outcome.refused && !pending.kept
            && !outcome.record.isEmpty()) {
            // Failed while quitting and never in the file: tried once more
            // below, or said lost, never passed over.
            m_quit.keptError = outcome.error;
            m_pending.append(pending);
        }
        if (report && outcome.done)
            outcome.done(outcome.saved, outcome.error);
        if (fate.kept && pending.ofThisRun && !m_finished && m_keptHandler)
            m_keptHandler(outcome.record, true, outcome.error);
    }
    if (settledNow == 0)
        return;
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->unsettled -= settledNow;
    }
    m_state->changed.notify_one();
}

void LibraryWriteQueue::settle(const QJsonObject &record, quint64 order, bool kept, bool saved,
                               bool refused, const QString &error)
{
    m_fate = {refused, !saved && !refused && kept};
    if (record.isEmpty() || m_keptPath.isEmpty())
        return;
    if (!saved && !refused) {
        // Not in the library yet: its line stays for the next start, or,
        // when it has none, the edit is lost as its `done` said.
        if (kept)
            m_quit.keptError = error;
        return;
    }
    State &shared = state();
    {
        const std::lock_guard lock(shared.mutex);
        shared.settled.push_back({record, order, saved});
        shared.takeOutFailed = false;
        if (!m_finished)
            startWriter();
    }
    shared.changed.notify_one();
}

bool LibraryWriteQueue::finish(QString *lost)
{
    if (m_finished)
        return m_quit.lost.isEmpty();
    m_finished = true;
    if (m_state) {
        std::unique_lock lock(m_state->mutex);
        m_state->stopping = true;
        m_state->deadline = std::chrono::steady_clock::now() + kFinalWriteBound;
        m_state->changed.notify_all();
        const bool ended = m_state->ended.wait_until(
            lock, m_state->deadline + kAttemptGrace, [this] { return !m_state->running; });
        m_state->receiver = nullptr;
        if (!m_state->heldBy.isEmpty())
            m_quit.heldBy = m_state->heldBy;
        if (!ended) {
            // Held inside an attempt (a look at a folder on a share that
            // stopped answering): left to it. Its edit and those behind it
            // stay kept; should it come back, it reports nothing.
            qWarning() << "Library edits did not finish in time: they are kept for the next start";
            m_state->jobs.clear();
            m_state->thread.detach();
            m_abandoned = true;
        }
        lock.unlock();
        if (m_state->thread.joinable())
            m_state->thread.join();
        // What ended while quitting: written edits' lines go, failed ones'
        // stay.
        drain(false);
    }
    // What never reached the file (it was full when the edit began to wait)
    // is tried once more: the room may be back.
    for (const Pending &pending : std::as_const(m_pending)) {
        if (pending.kept)
            continue;
        QString error;
        if (append(pending.record, pending.order, &error))
            continue;
        m_quit.lost.append(pending.record);
        m_quit.lostError = error;
    }
    m_pending.clear();
    if (m_state) {
        // The writer is gone: the last lines leave here, the window closed.
        KeptEdits::sync(m_keptPath);
        takeOutSettled(*m_state);
    }
    if (!m_keptPath.isEmpty()) {
        const KeptEdits::Read left = KeptEdits::read(m_keptPath);
        m_quit.kept = int(left.edits.size()) + left.unreadable;
    }
    if (m_quit.kept > 0)
        qWarning().noquote() << m_quit.kept << "library edits wait for the next start in"
                             << m_keptPath;
    if (m_quit.lost.isEmpty())
        return true;
    qWarning().noquote() << m_quit.lost.size() << "library edits could not be kept:"
                         << m_quit.lostError;
    if (lost)
        *lost = m_quit.lostError;
    return false;
}
