/*
 * Checks that a trace keeps its id and label whatever is recorded on it, including marks made
 * after finish() and calls from several threads at once.
 */
#include "preview/PreviewPerformanceTrace.h"

#include <QTest>
#include <QtConcurrent>

class tst_PreviewPerformanceTrace : public QObject
{
    Q_OBJECT

private slots:
    void recordingChangesNothing();
};

void tst_PreviewPerformanceTrace::recordingChangesNothing()
{
    const auto trace = PreviewPerformanceTrace::create(42, QStringLiteral("/lib/chair.fbx"));
    QVERIFY(trace);
    QCOMPARE(trace->id(), quint64(42));
    QCOMPARE(trace->label(), QStringLiteral("/lib/chair.fbx"));

    trace->finish();
    trace->mark("first successful frame");
    trace->setStale(true);
    QList<int> stages(64);
    // The 64 calls share one trace across pool threads; blockingMap returns after the last of
    // them, so the checks below see the final state.
    QtConcurrent::blockingMap(stages, [trace](int) {
        trace->mark("worker start");
        trace->setCacheHit(true);
        trace->setCacheHit(false);
        trace->mark(nullptr);
        trace->finish();
    });
    QCOMPARE(trace->id(), quint64(42));
    QCOMPARE(trace->label(), QStringLiteral("/lib/chair.fbx"));
}

QTEST_GUILESS_MAIN(tst_PreviewPerformanceTrace)
#include "tst_previewperformancetrace.moc"
