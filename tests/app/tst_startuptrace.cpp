/*
 * Checks the text and timing of startup trace lines by swapping in a Qt message handler that
 * stores each message in a shared list. The trace timer outlives a single test, so the test that
 * expects +0 ms has to stay the first slot.
 */
#include "app/StartupTrace.h"

#include <QtTest>

namespace {

// Filled by capture() while it is installed; each test clears it first, so the counts cover that
// test alone.
QList<QPair<QtMsgType, QString>> g_messages;

void capture(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    g_messages.append({type, message});
}

} // namespace

class TestStartupTrace : public QObject
{
    Q_OBJECT

private slots:
    // Runs first: nothing has started the timer yet.
    void firstLogWithoutInitializeStartsAtZero()
    {
        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(capture);
        StartupTrace::log(QStringLiteral("process entered"));
        StartupTrace::initialize(); // already running: no restart
        QTest::qSleep(20);
        StartupTrace::log(QStringLiteral("later"));
        // Restored before the checks, because a failing QCOMPARE returns at once and would leave
        // capture() installed.
        qInstallMessageHandler(previous);

        QCOMPARE(g_messages.size(), 2);
        QCOMPARE(g_messages.at(0).first, QtInfoMsg);
        QCOMPARE(g_messages.at(0).second, QStringLiteral("[Startup] +0 ms process entered"));
        const QRegularExpression later(QStringLiteral("^\\[Startup\\] \\+(\\d+) ms later$"));
        const auto match = later.match(g_messages.at(1).second);
        QVERIFY2(match.hasMatch(), qPrintable(g_messages.at(1).second));
        QVERIFY(match.captured(1).toInt() >= 20);
    }

    void markerIsWrittenUnchanged_data()
    {
        QTest::addColumn<QString>("marker");
        QTest::newRow("placeholder") << QStringLiteral("snapshot loaded (%1 assets)");
        QTest::newRow("two placeholders") << QStringLiteral("%2 then %1");
        QTest::newRow("percent") << QStringLiteral("100% done %");
        QTest::newRow("empty") << QString();
    }

    void markerIsWrittenUnchanged()
    {
        QFETCH(QString, marker);
        // Joined with + rather than arg(), so a marker holding %1 stays literal in the expected
        // text too.
        QCOMPARE(StartupTrace::line(42, marker), QStringLiteral("[Startup] +42 ms ") + marker);

        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(capture);
        StartupTrace::log(marker);
        qInstallMessageHandler(previous);
        QCOMPARE(g_messages.size(), 1);
        // The elapsed time varies here, so only the tail is compared.
        QVERIFY(g_messages.at(0).second.endsWith(QStringLiteral(" ms ") + marker));
    }
};

QTEST_GUILESS_MAIN(TestStartupTrace)
#include "tst_startuptrace.moc"
