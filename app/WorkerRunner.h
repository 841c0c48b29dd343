#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// Runs the controller's one-shot background tasks, each on its own thread,
// at most one per kind ("bootstrap", "scan", ...). A task reads the cancel
// flag between its steps and never touches the controller: it returns (or
// posts) a function that runs later on the GUI thread, and only while the
// runner is still open. shutdown() closes the runner, cancels every task and
// joins them within one bound; a task still running past it (a scan cannot be
// interrupted) is detached and abandoned, delivers nothing, and the process
// entry ends the process without running static destructors under it.
//
// The runner lives on the GUI thread; start(), cancel() and shutdown() are
// called there.
class WorkerRunner : public QObject
{
public:
    using GuiCall = std::function<void()>;

    // What a running task sees of the runner.
    class Context
    {
    public:
        bool cancelled() const;
        // Queues a call to the GUI thread (progress, partial results). It
        // runs only if the runner is still open when it arrives.
        void post(GuiCall call) const;

    private:
        friend class WorkerRunner;
        struct Shared;
        struct TaskState;
        std::shared_ptr<Shared> m_shared;
        std::shared_ptr<TaskState> m_task;
    };

    // The task; what it returns (may be empty) runs on the GUI thread after
    // the task has ended, so the call may start the next task of its kind.
    // Until that call has run the kind stays busy: a request made while the
    // result is on its way is refused like one made while the task runs, so
    // no second task of the kind can overtake the first one's result.
    using Task = std::function<GuiCall(const Context &context)>;

    static constexpr std::chrono::milliseconds kDefaultJoinBound{3000};

    explicit WorkerRunner(QObject *parent = nullptr);
    // Same as shutdown().
    ~WorkerRunner() override;

    // False when a task of this kind is busy (running, or its result not yet
    // delivered) or the runner is shut down.
    bool start(const QString &kind, Task task);
    bool isRunning(const QString &kind) const;
    bool isAnyRunning() const;
    // Asks the task of this kind to stop at its next step; its results are
    // still delivered (the caller decides what a cancelled result means).
    void cancel(const QString &kind);
    // Closes the runner for good and asks every task to stop, waiting for
    // none: no call queued by a task runs from now on.
    void close();
    // Closes the runner for good: no call queued by a task runs from now on.
    // Waits for every task within `bound` in all; detaches the rest.
    void shutdown(std::chrono::milliseconds bound = kDefaultJoinBound);
    bool isShutDown() const;

    // Tasks abandoned past the join bound in this process.
    static int abandonedCount();

private:
    struct Running;
    // Retires the task of `kind` once its final call runs.
    void retire(const QString &kind, const std::shared_ptr<Context::TaskState> &state);

    std::shared_ptr<Context::Shared> m_shared;
    QHash<QString, std::shared_ptr<Running>> m_running;
};
