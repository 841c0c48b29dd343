/*
 * Runs worker tasks against a real event loop and checks when their results reach the GUI thread.
 * A task returns a GuiCall, which runs only once the GUI thread processes events. The tests use
 * this: QTRY macros and qWait let deliveries happen, while plain sleeps and yields hold them back.
 * Flags shared with a running task are atomic, and plain locals are mostly touched from GUI calls
 * alone.
 */
#include "app/WorkerRunner.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A task that waits, without looking at the cancel flag, until released.
struct Blocker
{
    std::atomic<bool> released{false};
    // Set after the task's last post, so a test can tell that a task nobody joins has got that
    // far.
    std::atomic<bool> finished{false};
};

} // namespace

// Qt Test runs the private slots in the order they are declared. The abandoned count is
// process-wide and one test expects it to be 0, so a test that abandons a task has to stay below
// that one.
class TestWorkerRunner : public QObject
{
    Q_OBJECT

private slots:
    void resultRunsOnGuiThreadAfterTheTaskEnded()
    {
        WorkerRunner runner;
        // Written on the task's thread without a lock. It is read only after the result has run,
        // and the result exists only once the task has returned.
        QThread *taskThread = nullptr;
        bool delivered = false;
        bool runningInResult = true;
        bool restarted = false;
        QVERIFY(runner.start(QStringLiteral("scan"), [&](const WorkerRunner::Context &) {
            taskThread = QThread::currentThread();
            return WorkerRunner::GuiCall([&] {
                QCOMPARE(QThread::currentThread(), qApp->thread());
                delivered = true;
                // Sampled inside the result, where the kind must already read as free. The initial
                // true makes the later check fail if this line never ran.
                runningInResult = runner.isRunning(QStringLiteral("scan"));
                // The next task of the same kind may start from the result.
                restarted = runner.start(QStringLiteral("scan"), [](const WorkerRunner::Context &) {
                    return WorkerRunner::GuiCall();
                });
            });
        }));
        QTRY_VERIFY(delivered);
        QVERIFY(taskThread != qApp->thread());
        QVERIFY(!runningInResult);
        QVERIFY(restarted);
        // Also waits for the second task, started from within the result.
        QTRY_VERIFY(!runner.isAnyRunning());
    }

    void aKindStaysBusyUntilItsResultRan()
    {
        // The task's captures die with its thread, after the result was
        // queued: from then on only the GUI thread's event loop is missing.
        struct ThreadEnd
        {
            explicit ThreadEnd(std::atomic<bool> *flag) : ended(flag) {}
            ~ThreadEnd() { *ended = true; }
            std::atomic<bool> *ended;
        };
        std::atomic<bool> threadEnded{false};
        WorkerRunner runner;
        const QString kind = QStringLiteral("index");
        int delivered = 0;
        // The lambda takes over the only reference, so ThreadEnd is destroyed together with the
        // task. A copy left in this function would keep the flag false until the wait below gave
        // up.
        auto probe = std::make_shared<ThreadEnd>(&threadEnded);
        QVERIFY(runner.start(kind, [probe = std::move(probe), &delivered](const WorkerRunner::Context &) {
            return WorkerRunner::GuiCall([&delivered] { ++delivered; });
        }));
        QElapsedTimer waited;
        waited.start();
        // A QTRY macro here would process events and deliver the result too early. The 10 second
        // limit keeps a failure from hanging the test.
        while (!threadEnded && waited.elapsed() < 10000)
            std::this_thread::yield();
        QVERIFY(threadEnded);

        // A second task must not start ahead of the first one's result: its
        // own result could then be overtaken by the older one.
        QCOMPARE(delivered, 0);
        QVERIFY(runner.isRunning(kind));
        QVERIFY(runner.isAnyRunning());
        QVERIFY(!runner.start(kind, [](const WorkerRunner::Context &) { return WorkerRunner::GuiCall(); }));

        QTRY_COMPARE(delivered, 1);
        QVERIFY(!runner.isRunning(kind));
        QVERIFY(runner.start(kind, [](const WorkerRunner::Context &) { return WorkerRunner::GuiCall(); }));
        QTRY_VERIFY(!runner.isAnyRunning());
    }

    void onePerKind()
    {
        WorkerRunner runner;
        auto blocker = std::make_shared<Blocker>();
        // The blocker is captured by value, so every copy of this lambda passed to start() watches
        // the same flags.
        auto blocking = [blocker](const WorkerRunner::Context &) {
            while (!blocker->released)
                std::this_thread::sleep_for(1ms);
            return WorkerRunner::GuiCall();
        };
        QVERIFY(runner.start(QStringLiteral("scan"), blocking));
        QVERIFY(!runner.start(QStringLiteral("scan"), blocking));
        QVERIFY(runner.start(QStringLiteral("catch-up"), blocking));
        QVERIFY(runner.isRunning(QStringLiteral("scan")));
        blocker->released = true;
        QTRY_VERIFY(!runner.isAnyRunning());
        // The blocker is still released, so this run leaves its loop at once. It shows that the
        // kind is free again.
        QVERIFY(runner.start(QStringLiteral("scan"), blocking));
    }

    void cancelStopsATaskAtItsNextStep()
    {
        WorkerRunner runner;
        int steps = 0;
        bool wasCancelled = false;
        std::atomic<bool> started{false};
        QVERIFY(runner.start(QStringLiteral("rescan"), [&](const WorkerRunner::Context &context) {
            started = true;
            int done = 0;
            while (!context.cancelled()) {
                ++done;
                std::this_thread::sleep_for(1ms);
            }
            // The count is copied because it is a local of the task and is gone when this call
            // runs on the GUI thread.
            return WorkerRunner::GuiCall([&, done] {
                steps = done;
                wasCancelled = true;
            });
        }));
        // Cancelling only after the task has begun makes sure a running loop is what gets stopped.
        QTRY_VERIFY(started);
        runner.cancel(QStringLiteral("rescan"));
        // Unlike after shutdown(), the result of a cancelled task is still delivered.
        QTRY_VERIFY(wasCancelled);
        QVERIFY(steps >= 0);
    }

    void postedCallsArriveInOrderWhileOpen()
    {
        WorkerRunner runner;
        QList<int> seen;
        QVERIFY(runner.start(QStringLiteral("batch"), [&](const WorkerRunner::Context &context) {
            // Each call copies its own i, so the list shows the order of posting: 0 to 4, then 99
            // from the result, which must not overtake them.
            for (int i = 0; i < 5; ++i)
                context.post([&seen, i] { seen.append(i); });
            return WorkerRunner::GuiCall([&seen] { seen.append(99); });
        }));
        QTRY_COMPARE(seen, (QList<int>{0, 1, 2, 3, 4, 99}));
    }

    void shutdownJoinsACancellableTaskAndDeliversNothing()
    {
        WorkerRunner runner;
        std::atomic<bool> started{false};
        std::atomic<bool> stopped{false};
        bool delivered = false;
        QVERIFY(runner.start(QStringLiteral("scan"), [&](const WorkerRunner::Context &context) {
            started = true;
            while (!context.cancelled())
                std::this_thread::sleep_for(5ms);
            // Both ways of delivering, a post and the returned result, are tried after the cancel,
            // and neither may arrive.
            context.post([&delivered] { delivered = true; });
            stopped = true;
            return WorkerRunner::GuiCall([&delivered] { delivered = true; });
        }));
        QTRY_VERIFY(started);
        QElapsedTimer clock;
        clock.start();
        runner.shutdown();
        QVERIFY(stopped); // joined, not abandoned
        QVERIFY(clock.elapsed() < 2000);
        QCOMPARE(WorkerRunner::abandonedCount(), 0);
        // No task is left running here, so the refusal comes from the shutdown and not from a busy
        // kind.
        QVERIFY(!runner.start(QStringLiteral("scan"), [](const WorkerRunner::Context &) {
            return WorkerRunner::GuiCall();
        }));
        // Runs the event loop so that a call wrongly left in the queue would show up.
        QTest::qWait(50);
        QVERIFY(!delivered);
    }

    void resultsQueuedBeforeShutdownAreDropped()
    {
        WorkerRunner runner;
        std::atomic<bool> done{false};
        bool delivered = false;
        QVERIFY(runner.start(QStringLiteral("scan"), [&](const WorkerRunner::Context &) {
            done = true;
            return WorkerRunner::GuiCall([&delivered] { delivered = true; });
        }));
        // The task ends and queues its result; the GUI thread has not run it yet.
        // Wait without running the event loop, so the result stays queued.
        while (!done)
            std::this_thread::sleep_for(1ms);
        // The flag is set before the task returns, so this pause gives the result time to be
        // queued.
        std::this_thread::sleep_for(20ms);
        runner.shutdown();
        QTest::qWait(50);
        QVERIFY(!delivered);
    }

    // Runs last: it leaves the process-wide abandoned count at one.
    void aTaskPastTheBoundIsAbandonedAndDeliversNothing()
    {
        // Shared ownership, captured by value, because the task outlives the runner and may
        // outlive this function if a check fails early.
        auto blocker = std::make_shared<Blocker>();
        auto delivered = std::make_shared<std::atomic<bool>>(false);
        {
            WorkerRunner runner;
            QVERIFY(runner.start(QStringLiteral("scan"), [blocker, delivered](
                                                            const WorkerRunner::Context &context) {
                // Ignores the cancel flag, so the 200 ms given to shutdown() below must run out.
                while (!blocker->released)
                    std::this_thread::sleep_for(1ms);
                context.post([delivered] { *delivered = true; });
                blocker->finished = true;
                return WorkerRunner::GuiCall([delivered] { *delivered = true; });
            }));
            QElapsedTimer clock;
            clock.start();
            // Has to come before shutdown(), which logs the warning. The test also fails if the
            // warning never appears.
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("did not stop in time")));
            runner.shutdown(200ms);
            // Allows 10 ms of slack below the 200 ms bound.
            QVERIFY(clock.elapsed() >= 190);
            QVERIFY(clock.elapsed() < 2000);
            QCOMPARE(WorkerRunner::abandonedCount(), 1);
        }
        // The runner is gone; the task now ends and tries to deliver.
        blocker->released = true;
        QTRY_VERIFY(blocker->finished);
        // The finished flag is set before the task returns its result, so this wait covers that
        // late delivery as well as the post.
        QTest::qWait(50);
        QVERIFY(!*delivered);
    }
};

QTEST_MAIN(TestWorkerRunner)
#include "tst_workerrunner.moc"
