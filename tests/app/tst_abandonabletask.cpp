// Work whose result is waited for only so long: a read stalled like a share
// that stops answering leaves its caller at the end of the wait, and the
// stalled work may still end later without harm.
#include "app/AbandonableTask.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QTest>

#include <atomic>

class TestAbandonableTask : public QObject
{
    Q_OBJECT

private slots:
    void resultWithinTheWait()
    {
        AbandonableTask<QStringList> task([] { return QStringList{QStringLiteral("remembered")}; });
        const std::optional<QStringList> result = task.take(std::chrono::seconds(30));
        QVERIFY(result.has_value());
        QCOMPARE(*result, QStringList{QStringLiteral("remembered")});
    }

    void stalledWorkIsLeftAtTheEndOfTheWait()
    {
        auto answer = std::make_shared<QSemaphore>();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        QElapsedTimer clock;
        clock.start();
        {
            AbandonableTask<int> task([answer, ended] {
                answer->acquire(); // a stat on a share that stopped answering
                *ended = true;
                return 1;
            });
            QVERIFY(!task.take(std::chrono::milliseconds(200)).has_value());
        }
        QVERIFY(clock.elapsed() < 10000);
        QVERIFY(!ended->load());
        // The share answers after the caller went: the work ends alone.
        answer->release();
        QTRY_VERIFY(ended->load());
    }
};

QTEST_MAIN(TestAbandonableTask)
#include "tst_abandonabletask.moc"
