#include "app/WorkerRunner.h"

#include <QDebug>
#include <QMetaObject>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
std::atomic<int> g_abandoned{0};
}

// The gate between tasks and the GUI thread. While `open` is true (read
// under the mutex) the runner object is alive, so a task may queue a call
// on it; shutdown() closes it under the same mutex before the runner goes.
struct WorkerRunner::Context::Shared
{
    std::mutex mutex;
    bool open = true;
    WorkerRunner *runner = nullptr;
};

struct WorkerRunner::Context::TaskState
{
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
};

struct WorkerRunner::Running
{
    std::shared_ptr<Context::TaskState> state;
    std::thread thread;
};

bool WorkerRunner::Context::cancelled() const
{
    return m_task->cancelled.load(std::memory_order_relaxed);
}

void WorkerRunner::Context::post(GuiCall call) const
{
    if (!call)
        return;
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->open)
        return;
    std::shared_ptr<Shared> shared = m_shared;
    // The runner is the context object: were it deleted before the call
    // arrives, Qt drops the call with it.
    QMetaObject::invokeMethod(
        m_shared->runner,
        [shared, call = std::move(call)] {
            if (shared->open)
                call();
        },
        Qt::QueuedConnection);
}

WorkerRunner::WorkerRunner(QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Context::Shared>())
{
    m_shared->runner = this;
}

WorkerRunner::~WorkerRunner()
{
    shutdown();
}

bool WorkerRunner::start(const QString &kind, Task task)
{
    if (isShutDown() || !task)
        return false;
    if (isRunning(kind))
        return false;

    auto running = std::make_shared<Running>();
    running->state = std::make_shared<Context::TaskState>();
    Context context;
    context.m_shared = m_shared;
    context.m_task = running->state;

    running->thread = std::thread([context, task = std::move(task), kind]() mutable {
        GuiCall result = task(context);
        {
            std::lock_guard lock(context.m_task->mutex);
            context.m_task->done = true;
        }
        context.m_task->doneChanged.notify_all();
        // The final call first retires the thread, so it may start the next
        // task of the same kind.
        WorkerRunner *runner = context.m_shared->runner;
        const std::shared_ptr<Context::TaskState> state = context.m_task;
        context.post([runner, kind, state, result = std::move(result)] {
            runner->retire(kind, state);
            if (result)
                result();
        });
    });
    m_running.insert(kind, running);
    return true;
}

void WorkerRunner::retire(const QString &kind, const std::shared_ptr<Context::TaskState> &state)
{
    auto it = m_running.find(kind);
    if (it == m_running.end() || it.value()->state != state)
        return;
    // The task has returned and posted this call; only the thread's last
    // statements remain.
    std::shared_ptr<Running> running = it.value();
    if (running->thread.joinable())
        running->thread.join();
    m_running.erase(it);
}

bool WorkerRunner::isRunning(const QString &kind) const
{
    // A kind is busy from its start until its final call has run.
    return m_running.contains(kind);
}

bool WorkerRunner::isAnyRunning() const
{
    return !m_running.isEmpty();
}

void WorkerRunner::cancel(const QString &kind)
{
    if (const auto running = m_running.value(kind))
        running->state->cancelled = true;
}

bool WorkerRunner::isShutDown() const
{
    std::lock_guard lock(m_shared->mutex);
    return !m_shared->open;
}

void WorkerRunner::close()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->open = false;
    }
    for (const auto &running : std::as_const(m_running))
        running->state->cancelled = true;
}

void WorkerRunner::shutdown(std::chrono::milliseconds bound)
{
    close();

    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (auto it = m_running.begin(); it != m_running.end(); ++it) {
        Running &running = *it.value();
        bool done;
        {
            std::unique_lock lock(running.state->mutex);
            done = running.state->doneChanged.wait_until(
                lock, deadline, [&] { return running.state->done; });
        }
        if (!running.thread.joinable())
            continue;
        if (done) {
            running.thread.join();
        } else {
            qWarning().noquote() << "Background task" << it.key()
                                 << "did not stop in time and is abandoned";
            running.thread.detach();
            ++g_abandoned;
        }
    }
    m_running.clear();
}

int WorkerRunner::abandonedCount()
{
    return g_abandoned.load();
}
