#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class Database;

// The user's own edits of the library (a favourite, a tag, a removal, a
// folder): none may be dropped because another connection holds the write
// lock, as a scan's write does for seconds on a large library.
//
// An edit is tried at once on the GUI thread's connection, without waiting
// for a lock. When another connection holds it, the edit goes to a writer
// thread with a connection of its own that waits for the lock as long as it
// takes; every edit made meanwhile queues behind it, so they land in the
// order they were made. What became of an edit comes back on the GUI thread.
// Edits are written whole or tried again whole, so each must be one that can
// run twice (an insert-or-replace, a delete, a lookup before an insert).
//
// Lives on the GUI thread. finish(), or destroying it, writes what is still
// queued (within a bound) before the writer thread ends.
class LibraryWriteQueue : public QObject
{
public:
    using Write = std::function<bool(Database &database, QString *error)>;
    using Done = std::function<void(bool saved, const QString &error)>;

    static constexpr std::chrono::milliseconds kFinalWriteBound{5000};

    explicit LibraryWriteQueue(Database &guiConnection, QObject *parent = nullptr);
    ~LibraryWriteQueue() override;
    LibraryWriteQueue(const LibraryWriteQueue &) = delete;
    LibraryWriteQueue &operator=(const LibraryWriteQueue &) = delete;

    // `done` runs on the GUI thread once the edit was written or failed for
    // a reason other than the lock: at once (inside this call) when the lock
    // was free. True when it ran at once, false when the edit waits.
    bool submit(Write write, Done done = {});
    // Edits waiting for the lock.
    int waiting() const { return m_waiting; }
    // Writes what is queued, waiting for the lock at most kFinalWriteBound
    // from the first call, and ends the writer thread (quitting). What
    // became of those edits is no longer reported.
    void finish();

private:
    struct Job
    {
        Write write;
        Done done;
    };
    void run();

    Database &m_gui;
    int m_waiting = 0; // GUI thread only

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::chrono::steady_clock::time_point m_deadline;
    std::thread m_thread;
};
