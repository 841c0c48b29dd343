#include "app/LibraryWriteQueue.h"

#include "library/Database.h"

#include <QDebug>
#include <QMetaObject>

#include <memory>

namespace {

// The GUI connection's usual wait for a lock (Database::open sets it).
constexpr int kUsualBusyTimeoutMs = 250;
// The writer's wait per attempt: long enough to sleep through most writes,
// short enough to notice it is being stopped.
constexpr int kWriterBusyTimeoutMs = 2000;

} // namespace

LibraryWriteQueue::LibraryWriteQueue(Database &guiConnection, QObject *parent)
    : QObject(parent)
    , m_gui(guiConnection)
{
}

LibraryWriteQueue::~LibraryWriteQueue()
{
    finish();
}

void LibraryWriteQueue::finish()
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_stopping = true;
            m_deadline = std::chrono::steady_clock::now() + kFinalWriteBound;
        }
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool LibraryWriteQueue::submit(Write write, Done done)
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
            if (done)
                done(saved, error);
            return true;
        }
        qInfo() << "Library edit waits for the write lock";
    }
    ++m_waiting;
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back({std::move(write), std::move(done)});
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_changed.notify_one();
    return false;
}

void LibraryWriteQueue::run()
{
    std::unique_ptr<Database> database;
    const QString path = m_gui.filePath();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            if (m_jobs.empty()) {
                // No connection is kept open between bursts: the file may be
                // set aside or replaced meanwhile (a restored copy).
                lock.unlock();
                database.reset();
                lock.lock();
            }
            m_changed.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        QString error;
        bool saved = false;
        if (!database) {
            database = std::make_unique<Database>(path);
            if (!database->open(&error))
                database.reset();
        }
        if (database) {
            database->setBusyTimeout(kWriterBusyTimeoutMs);
            for (;;) {
                error.clear();
                saved = job.write(*database, &error);
                if (saved || !database->lastFailureWasBusy())
                    break;
                const std::lock_guard lock(m_mutex);
                if (m_stopping && std::chrono::steady_clock::now() >= m_deadline)
                    break;
            }
        }
        if (!saved)
            qWarning().noquote() << "Library edit not saved:" << error;
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(job.done), saved, error] {
                --m_waiting;
                if (done)
                    done(saved, error);
            },
            Qt::QueuedConnection);
    }
}
