#include "app/LibraryWriteQueue.h"

#include "app/KeptEdits.h"
#include "app/LibraryEdits.h"
#include "library/Database.h"

#include <QDebug>
#include <QMetaObject>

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

    QString path;
    std::mutex mutex;
    std::condition_variable changed;
    std::condition_variable ended;
    std::deque<Job> jobs;
    // The record of the edit being written, kept should the writer be left.
    std::optional<QJsonObject> current;
    // Edits the lock kept from being written before the bound ran out.
    QList<QJsonObject> unwritten;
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

bool LibraryWriteQueue::submit(Write write, Done done, QJsonObject record)
{
    if (m_waiting == 0 && m_gui.isOpen()) {
        // The GUI thread never waits for a lock: failing at once on one is
        // what sends the edit to the writer.
        m_gui.setBusyTimeout(0);
        QString error;
        const bool saved = write(m_gui, &error);
        const bool locked = !saved && m_gui.lastFailureWasBusy();
        m_gui.setBusyTimeout(kUsualBusyTimeoutMs);
        if (!locked) {
            if (saved)
                written(record);
            if (done)
                done(saved, error);
            return true;
        }
        qInfo() << "Library edit waits for the write lock";
    }
    if (m_finished) {
        // Quitting is over: the edit is kept for the next start at once.
        if (!record.isEmpty())
            keep({record}, nullptr);
        return false;
    }
    ++m_waiting;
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
            if (!state->jobs.empty() && pastBound()) {
                // Quitting waited long enough: the rest is kept, not tried.
                for (const State::Job &left : state->jobs) {
                    if (!left.record.isEmpty())
                        state->unwritten.append(left.record);
                }
                state->jobs.clear();
            }
            if (state->jobs.empty()) {
                state->running = false;
                state->ended.notify_all();
                return;
            }
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
            state->current = job.record;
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
                const std::lock_guard lock(state->mutex);
                if (pastBound())
                    break;
            }
        }
        const std::lock_guard lock(state->mutex);
        state->current.reset();
        if (locked && !job.record.isEmpty()) {
            // Only quitting ends the waiting: kept for the next start.
            state->unwritten.append(job.record);
            continue;
        }
        if (!saved)
            qWarning().noquote() << "Library edit not saved:" << error;
        if (LibraryWriteQueue *const receiver = state->receiver) {
            QMetaObject::invokeMethod(
                receiver,
                [receiver, done = std::move(job.done), record = job.record, saved, error] {
                    --receiver->m_waiting;
                    if (saved)
                        receiver->written(record);
                    if (done)
                        done(saved, error);
                },
                Qt::QueuedConnection);
        }
    }
}

bool LibraryWriteQueue::finish(QString *lost)
{
    if (m_finished)
        return true;
    m_finished = true;
    QList<QJsonObject> left;
    if (m_state) {
        std::unique_lock lock(m_state->mutex);
        m_state->stopping = true;
        m_state->deadline = std::chrono::steady_clock::now() + kFinalWriteBound;
        m_state->changed.notify_all();
        const bool ended = m_state->ended.wait_until(
            lock, m_state->deadline + kAttemptGrace, [this] { return !m_state->running; });
        left = m_state->unwritten;
        m_state->unwritten.clear();
        if (!ended) {
            // Held inside an attempt (a look at a folder on a share that
            // stopped answering): left to it, its edit and those behind it
            // kept. Should it come back, it reports nothing.
            qWarning() << "Library edits did not finish in time: they are kept for the next start";
            if (m_state->current && !m_state->current->isEmpty())
                left.append(*m_state->current);
            for (const State::Job &job : m_state->jobs) {
                if (!job.record.isEmpty())
                    left.append(job.record);
            }
            m_state->jobs.clear();
            m_state->receiver = nullptr;
            m_state->thread.detach();
            m_abandoned = true;
        }
        lock.unlock();
        if (m_state->thread.joinable())
            m_state->thread.join();
    }
    if (!left.isEmpty())
        qWarning() << left.size() << "library edits are kept for the next start";
    return keep(left, lost);
}

void LibraryWriteQueue::settleKeptEdits(const QList<QJsonObject> &later, bool unchanged)
{
    if (!m_adopted || m_finished || !m_keptRecords.isEmpty() || m_keptPath.isEmpty())
        return;
    // Kept, whether or not the file can be written now: the quit writes
    // them with whatever it keeps itself.
    m_keptRecords = later;
    if (unchanged && !later.isEmpty())
        return;
    QString error;
    // Should the file not be written (the disk still full), the old one
    // stays: what it holds beyond these was written, and writing it again
    // changes nothing.
    if (!KeptEdits::write(m_keptPath, m_keptRecords, &error))
        qWarning().noquote() << "Kept library edits stay:" << error;
}

void LibraryWriteQueue::written(const QJsonObject &record)
{
    if (m_finished || record.isEmpty() || m_keptRecords.isEmpty())
        return;
    const qsizetype before = m_keptRecords.size();
    m_keptRecords.removeIf(
        [&record](const QJsonObject &kept) { return LibraryEdits::overrides(record, kept); });
    if (m_keptRecords.size() == before)
        return;
    QString error;
    if (!KeptEdits::write(m_keptPath, m_keptRecords, &error))
        qWarning().noquote() << "Kept library edits not updated:" << error;
}

bool LibraryWriteQueue::keep(const QList<QJsonObject> &records, QString *lost)
{
    if (m_keptPath.isEmpty()) {
        if (records.isEmpty())
            return true;
        if (lost)
            *lost = QStringLiteral("there is no place to keep them");
        return false;
    }
    if (!m_adopted) {
        if (records.isEmpty())
            return true;
        // Edits kept by an earlier run that were not taken up (the library
        // did not open) stay ahead of these; a file that does not read is
        // kept aside whole, never written over.
        const KeptEdits::Read earlier = KeptEdits::read(m_keptPath);
        if (!earlier.missing && (!earlier.error.isEmpty() || earlier.unreadable > 0)) {
            QString error;
            if (KeptEdits::setAside(m_keptPath, &error).isEmpty()) {
                qWarning().noquote() << "Library edits could not be kept:" << error;
                if (lost)
                    *lost = error;
                return false;
            }
        } else {
            m_keptRecords = earlier.edits;
        }
        // From here on the file holds them all.
        m_adopted = true;
    }
    m_keptRecords += records;
    QString error;
    if (KeptEdits::write(m_keptPath, m_keptRecords, &error))
        return true;
    qWarning().noquote() << "Library edits could not be kept:" << error;
    if (lost)
        *lost = error;
    return false;
}
