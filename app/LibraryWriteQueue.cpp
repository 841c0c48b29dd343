#include "app/LibraryWriteQueue.h"

#include "app/KeptEdits.h"
#include "app/LibraryEdits.h"
#include "app/WriteLockHolder.h"
#include "library/Database.h"

#include <QDebug>
#include <QMetaObject>
#include <QUuid>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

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
    };
    // What became of a job, for the GUI thread.
    struct Outcome
    {
        Done done;
        QJsonObject record;
        bool saved = false;
        QString error;
        // Not an edit's end: the lock outlasted the quit's bound.
        bool timedOut = false;
    };

    QString path;
    std::mutex mutex;
    std::condition_variable changed;
    std::condition_variable ended;
    std::deque<Job> jobs;
    std::deque<Outcome> outcomes;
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

bool LibraryWriteQueue::append(const QJsonObject &record, QString *error)
{
    if (m_keptPath.isEmpty()) {
        if (error)
            *error = QStringLiteral("there is no place to keep it");
        return false;
    }
    return KeptEdits::append(m_keptPath, record, error);
}

bool LibraryWriteQueue::submit(Write write, Done done, QJsonObject record, Line line)
{
    if (!record.isEmpty() && line == Line::Append && !record.contains(QStringLiteral("id"))) {
        // Told apart from an edit of the same thing made another time, so
        // that only its own line goes once it is written.
        record.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    const bool kept = line == Line::InFile && !record.isEmpty();
    if (m_waiting == 0 && m_gui.isOpen()) {
        // The GUI thread never waits for a lock: failing at once on one is
        // what sends the edit to the writer.
        m_gui.setBusyTimeout(0);
        QString error;
        const bool saved = write(m_gui, &error);
        const bool locked = !saved && m_gui.lastFailureWasBusy();
        m_gui.setBusyTimeout(kUsualBusyTimeoutMs);
        if (!locked) {
            // Said by its `done` as any edit; a kept one stays kept unless
            // the library refuses it for good.
            if (done)
                done(saved, error);
            settle(record, kept, saved, error);
            return true;
        }
        qInfo() << "Library edit waits for the write lock";
        m_quit.keptError = error;
        m_quit.heldBy = WriteLockHolder::describe(m_gui.filePath());
    }
    // On the disk before it waits on anything: nothing that ends the
    // process from here on loses it.
    bool inFile = kept;
    QString error;
    if (!record.isEmpty() && !kept) {
        inFile = append(record, &error);
        if (!inFile) {
            qWarning().noquote() << "A waiting library edit could not be kept:" << error;
            if (m_keptHandler)
                m_keptHandler(record, false, error);
        }
    }
    if (m_finished) {
        // Quitting is over: kept for the next start, or said lost.
        if (!record.isEmpty() && !inFile) {
            m_quit.lost.append(record);
            m_quit.lostError = error;
        }
        return false;
    }
    ++m_waiting;
    if (!record.isEmpty())
        m_pending.append({record, inFile, line == Line::Append});
    if (!m_state) {
        m_state = std::make_shared<State>();
        m_state->path = m_gui.filePath();
        m_state->receiver = this;
    }
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->jobs.push_back({std::move(write), std::move(done), std::move(record)});
        if (!m_state->running) {
            if (m_state->thread.joinable())
                m_state->thread.join();
            m_state->running = true;
            m_state->thread = std::thread([state = m_state] { run(state); });
        }
    }
    m_state->changed.notify_one();
    return false;
}

void LibraryWriteQueue::run(const std::shared_ptr<State> &state)
{
    std::unique_ptr<Database> database;
    const auto pastBound = [&state] {
        return state->stopping && std::chrono::steady_clock::now() >= state->deadline;
    };
    const auto report = [&state](State::Outcome outcome) {
        state->outcomes.push_back(std::move(outcome));
        if (LibraryWriteQueue *const receiver = state->receiver) {
            QMetaObject::invokeMethod(
                receiver, [receiver] { receiver->drain(true); }, Qt::QueuedConnection);
        }
    };
    for (;;) {
        State::Job job;
        {
            std::unique_lock lock(state->mutex);
            if (state->jobs.empty()) {
                // No connection is kept open between bursts: the file may be
                // set aside or replaced meanwhile (a restored copy).
                lock.unlock();
                database.reset();
                lock.lock();
            }
            state->changed.wait(lock, [&state] { return state->stopping || !state->jobs.empty(); });
            if (state->jobs.empty() || (state->stopping && pastBound())) {
                // Quitting waited long enough: the rest stays kept, not tried.
                state->running = false;
                state->ended.notify_all();
                return;
            }
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        QString error;
        bool saved = false;
        bool locked = false;
        if (!database) {
            database = std::make_unique<Database>(state->path);
            if (!database->open(&error))
                database.reset();
        }
        if (database) {
            for (;;) {
                int wait = kWriterBusyTimeoutMs;
                {
                    const std::lock_guard lock(state->mutex);
                    if (state->stopping) {
                        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            state->deadline - std::chrono::steady_clock::now());
                        wait = int(std::clamp<qint64>(left.count(), 1, kWriterBusyTimeoutMs));
                    }
                }
                database->setBusyTimeout(wait);
                error.clear();
                saved = job.write(*database, &error);
                locked = !saved && database->lastFailureWasBusy();
                if (!locked)
                    break;
                const QString holder = WriteLockHolder::describe(state->path);
                const std::lock_guard lock(state->mutex);
                state->heldBy = holder;
                if (pastBound())
                    break;
            }
        }
        const std::lock_guard lock(state->mutex);
        if (locked) {
            // Only quitting ends the waiting: it stays kept, and what waits
            // behind it is not tried.
            state->jobs.push_front(std::move(job));
            state->outcomes.push_back({{}, {}, false, error, true});
            state->running = false;
            state->ended.notify_all();
            return;
        }
        if (!saved)
            qWarning().noquote() << "Library edit not saved:" << error;
        report({std::move(job.done), job.record, saved, error});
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
    for (State::Outcome &outcome : outcomes) {
        if (outcome.timedOut) {
            if (!outcome.error.isEmpty())
                m_quit.keptError = outcome.error;
            continue;
        }
        --m_waiting;
        Pending pending;
        if (!outcome.record.isEmpty()) {
            for (qsizetype i = 0; i < m_pending.size(); ++i) {
                if (m_pending.at(i).record == outcome.record) {
                    pending = m_pending.takeAt(i);
                    break;
                }
            }
        }
        if (m_finished && outcome.saved)
            ++m_quit.written;
        if (report && outcome.done)
            outcome.done(outcome.saved, outcome.error);
        settle(outcome.record, pending.kept, outcome.saved, outcome.error);
        if (!outcome.saved && pending.kept && pending.ofThisRun && !m_finished && m_keptHandler
            && LibraryEdits::mayApplyLater(outcome.record, outcome.error))
            m_keptHandler(outcome.record, true, outcome.error);
    }
}

void LibraryWriteQueue::settle(const QJsonObject &record, bool kept, bool saved,
                               const QString &error)
{
    if (record.isEmpty() || m_keptPath.isEmpty())
        return;
    if (!saved && LibraryEdits::mayApplyLater(record, error)) {
        // Not in the library yet: its line stays for the next start, or,
        // when it has none, the edit is lost as its `done` said.
        if (kept)
            m_quit.keptError = error;
        return;
    }
    // Written, or refused for good: its line goes, and so do the lines of
    // older edits it makes moot (never one still waiting, which is newer).
    const auto gone = [this, &record, saved](const QJsonObject &line) {
        if (line == record)
            return true;
        if (!saved || !LibraryEdits::overrides(record, line))
            return false;
        for (const Pending &pending : std::as_const(m_pending)) {
            if (pending.record == line)
                return false;
        }
        return true;
    };
    QString failure;
    if (!KeptEdits::remove(m_keptPath, gone, &failure)) {
        // Written twice at the next start, which changes nothing.
        qWarning().noquote() << "Kept library edits not updated:" << failure;
    }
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
        if (append(pending.record, &error))
            continue;
        m_quit.lost.append(pending.record);
        m_quit.lostError = error;
    }
    m_pending.clear();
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
