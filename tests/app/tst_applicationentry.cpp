// Runs the process entry in a child process (kolvex_entryfixture) with
// fixture views and reads its start-up trace, exit code and messages.
#include "ChildProcess.h"
#include "SilentShare.h"
#include "app/ApplicationEntry.h"
#include "app/KeptEdits.h"
#include "app/LibraryWriteQueue.h"
#include "library/Database.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct Run
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString output;
    QStringList markers;
    QList<qint64> markerTimes; // ms since the process entered, per marker
    qint64 elapsedMs = 0;

    qint64 timeOf(const QString &marker) const
    {
        const qsizetype at = markers.indexOf(marker);
        return at < 0 ? -1 : markerTimes.at(at);
    }
};

const QStringList kNormalStart = {
    QStringLiteral("process entered"),
    QStringLiteral("QApplication ready"),
    QStringLiteral("AppController construction start"),
    QStringLiteral("AppController construction end"),
    QStringLiteral("Main QML load start"),
    QStringLiteral("Main root constructed %1"),
    QStringLiteral("Main QML load end"),
    QStringLiteral("first frame rendered"),
    QStringLiteral("deferred QML initialization begin"),
    QStringLiteral("Quick Search creation begin"),
    QStringLiteral("Quick Search creation end"),
    QStringLiteral("deferred QML initialization end"),
};

// The library bootstrap the first frame starts: its worker's lines interleave
// with the GUI thread's, so they are checked on their own.
const QStringList kBootstrap{
    QStringLiteral("async bootstrap requested"),
    QStringLiteral("bootstrap worker started"),
    QStringLiteral("bootstrap worker DB open complete"),
    QStringLiteral("bootstrap worker snapshot loaded (0 assets)"),
    QStringLiteral("bootstrap worker search index built"),
    QStringLiteral("bootstrap worker complete"),
    QStringLiteral("GUI snapshot apply start"),
    QStringLiteral("GUI snapshot applied"),
    QStringLiteral("GUI search index applied"),
    QStringLiteral("GUI snapshot apply end"),
    QStringLiteral("deferred services start"),
};

QStringList withoutBootstrap(const QStringList &markers)
{
    QStringList rest;
    for (const QString &marker : markers) {
        if (!kBootstrap.contains(marker))
            rest.append(marker);
    }
    return rest;
}

// The bootstrap's lines come in their order (the process may end before the
// last), the first of them right after the first frame.
bool bootstrapInOrder(const QStringList &markers)
{
    QStringList seen;
    for (const QString &marker : markers) {
        if (kBootstrap.contains(marker))
            seen.append(marker);
    }
    const qsizetype frame = markers.indexOf(QStringLiteral("first frame rendered"));
    return !seen.isEmpty() && seen == kBootstrap.mid(0, seen.size()) && frame >= 0
           && markers.value(frame + 1) == kBootstrap.first();
}

} // namespace

class TestApplicationEntry : public QObject
{
    Q_OBJECT

private:
    // A home of its own for each run: its settings, data and runtime
    // folders (where a running instance listens for later launches).
    static QProcessEnvironment environmentIn(const QString &home)
    {
        QProcessEnvironment env = ChildProcess::environmentInHome(home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // The state letter /proc gives the process's main thread ('D': waiting
    // in the kernel where no signal but a kill reaches it).
    static char processState(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return '?';
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        return close > 0 && close + 2 < text.size() ? text.at(close + 2) : '?';
    }

    static void finish(QProcess &process, Run &run)
    {
        run.exitCode = process.exitCode();
        run.exitStatus = process.exitStatus();
        run.output += QString::fromUtf8(process.readAll());
        const QRegularExpression line(QStringLiteral("^\\[Startup\\] \\+(\\d+) ms (.*)$"),
                                      QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(run.output); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            run.markers.append(match.captured(2));
            run.markerTimes.append(match.captured(1).toLongLong());
        }
    }

    // The rest of the output's line that starts with `prefix`.
    static QString lineAfter(const QByteArray &output, const QByteArray &prefix)
    {
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith(prefix))
                return QString::fromUtf8(line.mid(prefix.size())).trimmed();
        }
        return QString();
    }

    // Starts the fixture `which` with `environment` (or in `home`); the
    // caller waits for it.
    static void start(QProcess &process, const QProcessEnvironment &environment,
                      const QString &which)
    {
        ChildProcess::start(process, environment, QStringLiteral(KOLVEX_ENTRY_FIXTURE), {which});
    }

    static void start(QProcess &process, const QString &home, const QString &which)
    {
        start(process, environmentIn(home), which);
    }

    Run runEntry(const QString &which)
    {
        QTemporaryDir home;
        if (!home.isValid())
            return Run();
        return runIn(home.path(), which);
    }

    Run runIn(const QString &home, const QString &which)
    {
        Run run;
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        start(process, environmentIn(home), which);
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
        }
        run.elapsedMs = clock.elapsed();
        finish(process, run);
        return run;
    }

private slots:
    void normalStartTracesInOrder()
    {
        const Run run = runEntry(QStringLiteral("normal"));
        QVERIFY2(run.exitStatus == QProcess::NormalExit, qPrintable(run.output));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(withoutBootstrap(run.markers), kNormalStart);
        QVERIFY2(bootstrapInOrder(run.markers), qPrintable(run.markers.join(QLatin1Char('\n'))));
        QCOMPARE(run.output.count(QStringLiteral("async bootstrap requested")), 1);
        QCOMPARE(run.output.count(QStringLiteral("first frame rendered")), 1);
        QCOMPARE(run.output.count(QStringLiteral("Quick Search creation begin")), 1);
    }

    void noRootObjectExitsWithOne()
    {
        const Run run = runEntry(QStringLiteral("noroot"));
        QVERIFY2(run.exitStatus == QProcess::NormalExit, qPrintable(run.output));
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.markers, kNormalStart.mid(0, 5) + kNormalStart.mid(6, 1));
        QVERIFY(run.output.contains(QStringLiteral("entry returned 1")));
    }

    void nonWindowRootStartsNothingAfterTheLoad()
    {
        const Run run = runEntry(QStringLiteral("nonwindow"));
        QVERIFY2(run.exitStatus == QProcess::NormalExit, qPrintable(run.output));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.markers, kNormalStart.mid(0, 5) + kNormalStart.mid(6, 1));
    }

    void failedQuickSearchViewIsReportedOnce()
    {
        const Run run = runEntry(QStringLiteral("quickfail"));
        QVERIFY2(run.exitStatus == QProcess::NormalExit, qPrintable(run.output));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(withoutBootstrap(run.markers), kNormalStart);
        QCOMPARE(run.output.count(QStringLiteral("Quick Search QML failed to load")), 1);
    }

    void announcementsStartFiveSecondsAfterTheFirstFrame()
    {
        const Run run = runEntry(QStringLiteral("announcements"));
        QVERIFY2(run.exitStatus == QProcess::NormalExit, qPrintable(run.output));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.output.count(QStringLiteral("deferred announcements start")), 1);
        const qint64 frame = run.timeOf(QStringLiteral("first frame rendered"));
        const qint64 start = run.timeOf(QStringLiteral("deferred announcements start"));
        QVERIFY(frame >= 0);
        // A coarse timer may fire up to 5 % early.
        QVERIFY2(start - frame >= 4750 && start - frame < 6500,
                 qPrintable(QStringLiteral("%1 ms after the first frame").arg(start - frame)));
        // Started: it looked at its feed address (a plain one, refused).
        const qsizetype started = run.output.indexOf(QStringLiteral("deferred announcements start"));
        const qsizetype refused = run.output.indexOf(QStringLiteral("Announcements feed URL is not HTTPS"));
        QVERIFY2(refused > started, qPrintable(run.output));
    }

    void announcementGate_data()
    {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QWindow::Visibility>("visibility");
        QTest::addColumn<bool>("presentable");
        QTest::newRow("windowed") << true << QWindow::Windowed << true;
        QTest::newRow("maximised") << true << QWindow::Maximized << true;
        QTest::newRow("full screen") << true << QWindow::FullScreen << true;
        QTest::newRow("automatic") << true << QWindow::AutomaticVisibility << true;
        QTest::newRow("minimised") << true << QWindow::Minimized << false;
        QTest::newRow("hidden") << false << QWindow::Hidden << false;
        QTest::newRow("not visible yet") << false << QWindow::Windowed << false;
    }

    void announcementGate()
    {
        QFETCH(bool, visible);
        QFETCH(QWindow::Visibility, visibility);
        QFETCH(bool, presentable);
        QCOMPARE(ApplicationEntry::announcementsPresentable(visible, visibility), presentable);
    }

    // The settings file's catalog addresses reach the controller's services;
    // a refused one keeps the built-in address and names its key once.
    void catalogEndpointsComeFromTheSettings()
    {
        const Run run = runEntry(QStringLiteral("endpoints"));
        QVERIFY2(run.exitStatus == QProcess::NormalExit, qPrintable(run.output));
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.output.contains(QStringLiteral(
                     "catalog api=https://127.0.0.1:9/from-settings/api/v2 site=127.0.0.1\n")),
                 qPrintable(run.output));
        QCOMPARE(run.output.count(QStringLiteral("endpoints/catalogSiteHost")), 1);
        QVERIFY(!run.output.contains(QStringLiteral("endpoints/catalogApiBase")));
        // The announcements service's feed is read the same way.
        QCOMPARE(run.output.count(QStringLiteral("endpoints/announcementFeed")), 1);
    }

    void quitJoinsACancellableWorker()
    {
        const Run run = runEntry(QStringLiteral("cancelledworker"));
        QVERIFY2(run.exitStatus == QProcess::NormalExit, qPrintable(run.output));
        QCOMPARE(run.exitCode, 0);
        const qsizetype stopped = run.output.indexOf(QStringLiteral("worker stopped"));
        QVERIFY2(stopped >= 0, qPrintable(run.output));
        QVERIFY(stopped < run.output.indexOf(QStringLiteral("entry returned 0")));
        QVERIFY(!run.output.contains(QStringLiteral("worker result delivered")));
    }

    void quitAbandonsAStuckWorkerCleanly()
    {
        const Run run = runEntry(QStringLiteral("stuckworker"));
        QVERIFY2(run.exitStatus == QProcess::NormalExit, qPrintable(run.output));
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.output.contains(QStringLiteral("did not stop in time")), qPrintable(run.output));
        QVERIFY(!run.output.contains(QStringLiteral("worker result delivered")));
        // Bounded by the join limit, far below the worker's 20 seconds.
        QVERIFY2(run.elapsedMs < 15000, qPrintable(QString::number(run.elapsedMs)));
    }

    // A share that stops answering while its folder is scanned: quitting
    // abandons the scan within the bound instead of waiting for the share,
    // and the next launch opens the library.
    void quitLeavesAStalledShareAndTheNextLaunchOpens()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        Run first;
        QProcess stalled;
        QElapsedTimer clock;
        clock.start();
        start(stalled, home.path(), QStringLiteral("stalledshare"));
        auto stopStalled = qScopeGuard([&stalled] { ChildProcess::stop(stalled); });
        QVERIFY(stalled.waitForFinished(40000));
        first.elapsedMs = clock.elapsed();
        finish(stalled, first);
        QCOMPARE(first.exitStatus, QProcess::NormalExit);
        QCOMPARE(first.exitCode, 0);
        QVERIFY2(first.output.contains(QStringLiteral("listing stalls")), qPrintable(first.output));
        QVERIFY2(first.output.contains(QStringLiteral("did not stop in time")), qPrintable(first.output));
        // The listing would have held it a minute.
        QVERIFY2(first.elapsedMs < 20000, qPrintable(QString::number(first.elapsedMs)));

        Run next;
        QProcess launch;
        start(launch, home.path(), QStringLiteral("normal"));
        QVERIFY(launch.waitForFinished(60000));
        finish(launch, next);
        QCOMPARE(next.exitStatus, QProcess::NormalExit);
        QCOMPARE(next.exitCode, 0);
        QVERIFY2(!next.output.contains(QStringLiteral("refused: ")), qPrintable(next.output));
        QCOMPARE(withoutBootstrap(next.markers), kNormalStart);
        QVERIFY2(next.output.contains(QStringLiteral("entry returned 0")), qPrintable(next.output));
    }

    // Quitting lets go of the library before it waits on anything, so a
    // process that lives on after it (held in the kernel by a share that
    // stopped answering, where no signal ends it) never keeps the next
    // launch out: that one opens, and writes to the library, while the old
    // one is still there.
    void quitLetsGoOfTheLibraryBeforeWaiting_data()
    {
        QTest::addColumn<QString>("held");
        QTest::newRow("process kept alive") << QStringLiteral("keptalive");
        QString why;
        if (SilentShare::available(&why))
            QTest::newRow("share held in the kernel") << QStringLiteral("share");
        else
            qInfo().noquote() << "No share can be mounted here (" << why
                              << "): the kept-alive process stands in for it";
    }

    void quitLetsGoOfTheLibraryBeforeWaiting()
    {
        QFETCH(QString, held);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = environmentIn(home.path());
        SilentShare share;
        if (held == QLatin1String("share")) {
            const QString folder = home.filePath(QStringLiteral("share"));
            QVERIFY(QDir().mkpath(folder));
            QString why;
            QVERIFY2(share.mount(folder, &why), qPrintable(why));
            environment.insert(QStringLiteral("KOLVEX_FIXTURE_SHARE"), folder);
        }
        QProcess first;
        QString firstOutput;
        QObject::connect(&first, &QProcess::readyRead, &first,
                         [&] { firstOutput += QString::fromUtf8(first.readAll()); });
        start(first, environment,
              held == QLatin1String("share") ? QStringLiteral("shareat")
                                             : QStringLiteral("keptalive"));
        QProcess launch;
        auto cleanUp = qScopeGuard([&] {
            share.release();
            ChildProcess::stop(first);
            ChildProcess::stop(launch);
        });
        // Quitting gave up on the work that does not end.
        QTRY_VERIFY2_WITH_TIMEOUT(firstOutput.contains(QStringLiteral("did not stop in time")),
                                  qPrintable(firstOutput), 40000);
        if (held == QLatin1String("share"))
            QVERIFY(share.heldListings() > 0);
        QCOMPARE(first.state(), QProcess::Running);

        QString launchOutput;
        QObject::connect(&launch, &QProcess::readyRead, &launch,
                         [&] { launchOutput += QString::fromUtf8(launch.readAll()); });
        start(launch, environment, QStringLiteral("edit"));
        QTRY_VERIFY2_WITH_TIMEOUT(
            launchOutput.contains(QStringLiteral("first frame rendered"))
                || launch.state() == QProcess::NotRunning,
            qPrintable(launchOutput), 40000);
        QVERIFY2(!launchOutput.contains(QStringLiteral("refused: ")), qPrintable(launchOutput));
        // Nothing of the old process holds the write lock.
        QVERIFY2(launchOutput.contains(QStringLiteral("edit written at once")),
                 qPrintable(launchOutput));
        // The old process was still there all the while.
        QCOMPARE(first.state(), QProcess::Running);

        share.release();
        QVERIFY(first.waitForFinished(40000));
        QVERIFY(launch.waitForFinished(60000));
        QVERIFY2(!launchOutput.contains(QStringLiteral("refused: ")), qPrintable(launchOutput));
        // The edit is in the library.
        QDirIterator files(home.path(), {QStringLiteral("kolvex.sqlite3")}, QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        QVERIFY(files.hasNext());
        Database library(files.next());
        QVERIFY(library.open());
        bool found = false;
        for (const Database::FolderEntry &folder : library.folders())
            found = found || folder.second.endsWith(QStringLiteral("/other"));
        QVERIFY(found);
    }

    // Once quitting has saved what it must, a teardown that waits on
    // something that does not answer no longer keeps the process.
    void stalledTeardownEndsTheProcessWithinItsBound()
    {
        const Run run = runEntry(QStringLiteral("stuckteardown"));
        QVERIFY2(run.exitStatus == QProcess::NormalExit, qPrintable(run.output));
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.output.contains(QStringLiteral("teardown stalls")), qPrintable(run.output));
        QVERIFY2(run.output.contains(QStringLiteral("Quitting did not end within")), qPrintable(run.output));
        QVERIFY2(run.elapsedMs < ApplicationEntry::kTeardownBound.count() + 15000,
                 qPrintable(QString::number(run.elapsedMs)));
    }

    // A second launch on the same library asks the running instance to bring
    // its window forward and exits before it builds anything of its own.
    void secondLaunchRaisesTheFirst()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess first;
        start(first, home.path(), QStringLiteral("raise"));
        QVERIFY(first.waitForStarted(10000));
        auto stopFirst = qScopeGuard([&first] { ChildProcess::stop(first); });
        // It listens from before its controller is built.
        QByteArray firstOutput;
        QTRY_VERIFY_WITH_TIMEOUT((firstOutput += first.readAll()).contains("Main QML load end"),
                                 30000);
        QVERIFY(!firstOutput.contains("main window raised"));

        Run second;
        QProcess launch;
        start(launch, home.path(), QStringLiteral("normal"));
        QVERIFY(launch.waitForFinished(30000));
        finish(launch, second);
        QCOMPARE(second.exitStatus, QProcess::NormalExit);
        QCOMPARE(second.exitCode, 0);
        QVERIFY2(second.markers.contains(QStringLiteral("another instance runs: asked it to come forward")),
                 qPrintable(second.output));
        QVERIFY2(!second.markers.contains(QStringLiteral("AppController construction start")),
                 qPrintable(second.output));

        QVERIFY(first.waitForFinished(30000));
        firstOutput += first.readAll();
        QVERIFY2(firstOutput.contains("main window raised"), firstOutput.constData());
        QCOMPARE(first.exitCode(), 0);
        stopFirst.dismiss();
    }

    // The library, not the session, makes an instance: a launch with another
    // runtime folder reaches the running one through its lock file.
    void launchFromAnotherSessionRaisesTheFirst()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess first;
        start(first, home.path(), QStringLiteral("raise"));
        QVERIFY(first.waitForStarted(10000));
        auto stopFirst = qScopeGuard([&first] { ChildProcess::stop(first); });
        QByteArray firstOutput;
        QTRY_VERIFY_WITH_TIMEOUT((firstOutput += first.readAll()).contains("Main QML load end"),
                                 30000);

        QProcessEnvironment other = environmentIn(home.path());
        const QString runtime = home.path() + QStringLiteral("/other-runtime");
        QVERIFY(ChildProcess::makePrivateFolder(runtime));
        other.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        Run second;
        QProcess launch;
        start(launch, other, QStringLiteral("normal"));
        QVERIFY(launch.waitForFinished(30000));
        finish(launch, second);
        QCOMPARE(second.exitCode, 0);
        QVERIFY2(second.markers.contains(QStringLiteral("another instance runs: asked it to come forward")),
                 qPrintable(second.output));
        QVERIFY2(!second.markers.contains(QStringLiteral("AppController construction start")),
                 qPrintable(second.output));
        QVERIFY(first.waitForFinished(30000));
        QVERIFY((firstOutput += first.readAll()).contains("main window raised"));
        stopFirst.dismiss();
    }

    // A first instance that hangs is reported, in bounded time, and its
    // library is never opened a second time; one that died (killed) holds
    // nothing, so the next launch starts as usual.
    // The refusal's advice fits the hang: a process waiting in the kernel
    // on a share cannot be ended, so it says to bring the share back.
    void hungInstanceRefusesALaterLaunch_data()
    {
        QTest::addColumn<bool>("onShare");
        QTest::addColumn<QString>("advice");
        QTest::newRow("hung") << false << QStringLiteral("or end it if it hangs");
        QString why;
        if (SilentShare::available(&why))
            QTest::newRow("held in the kernel by a share")
                << true << QStringLiteral("bring the share back (or unmount it)");
    }

    void hungInstanceRefusesALaterLaunch()
    {
        QFETCH(bool, onShare);
        QFETCH(QString, advice);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = environmentIn(home.path());
        SilentShare share;
        if (onShare) {
            const QString folder = home.filePath(QStringLiteral("share"));
            QVERIFY(QDir().mkpath(folder));
            QString why;
            QVERIFY2(share.mount(folder, &why), qPrintable(why));
            environment.insert(QStringLiteral("KOLVEX_FIXTURE_SHARE"), folder);
        }
        QProcess first;
        start(first, environment,
              onShare ? QStringLiteral("hungonshare") : QStringLiteral("hung"));
        QVERIFY(first.waitForStarted(10000));
        auto stopFirst = qScopeGuard([&first, &share] {
            share.release();
            ChildProcess::stop(first);
        });
        QByteArray firstOutput;
        QTRY_VERIFY_WITH_TIMEOUT((firstOutput += first.readAll()).contains("hanging"), 30000);
        if (onShare) {
            QTRY_VERIFY_WITH_TIMEOUT(share.heldListings() > 0, 20000);
            // Signalled, it waits where only a kill ends the wait.
            ::kill(pid_t(first.processId()), SIGUSR1);
            QTRY_COMPARE(processState(first.processId()), 'D');
        }

        const auto launchNormal = [&home](Run *run) {
            QProcess launch;
            QElapsedTimer clock;
            clock.start();
            start(launch, home.path(), QStringLiteral("normal"));
            const bool ended = launch.waitForFinished(60000);
            run->elapsedMs = clock.elapsed();
            finish(launch, *run);
            ChildProcess::stop(launch);
            return ended;
        };
        Run second;
        QVERIFY(launchNormal(&second));
        QCOMPARE(second.exitStatus, QProcess::NormalExit);
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(second.output.contains(QStringLiteral("is already running on this library (process %1), "
                                                       "but it does not answer")
                                            .arg(first.processId())),
                 qPrintable(second.output));
        QVERIFY2(second.output.contains(advice), qPrintable(second.output));
        QVERIFY2(!second.markers.contains(QStringLiteral("AppController construction start")),
                 qPrintable(second.output));
        QVERIFY2(second.elapsedMs < 20000, qPrintable(QString::number(second.elapsedMs)));

        // Killed: the kernel lets go of its lock, or (held on the share) the
        // process only waits to end, and the next launch takes the library
        // over from it.
        first.kill();
        if (!onShare) {
            QVERIFY(first.waitForFinished(10000));
            stopFirst.dismiss();
        }
        Run third;
        QVERIFY(launchNormal(&third));
        QCOMPARE(third.exitCode, 0);
        QCOMPARE(withoutBootstrap(third.markers), kNormalStart);
        if (onShare) {
            QCOMPARE(first.state(), QProcess::Running);
            share.release();
            QVERIFY(first.waitForFinished(20000));
            // The lock taken over holds for later launches as the first did.
            Run fourth;
            QVERIFY(launchNormal(&fourth));
            QCOMPARE(fourth.exitCode, 0);
        }
    }

    // `kill` (a logout, a shutdown, a service manager), Ctrl+C and a closed
    // terminal end the program as × does: an edit waiting for another
    // connection's write lock stays kept for the next start, the library is
    // let go, and the process ends within the quit's bound.
    void quitSignalKeepsWaitingEditsAndLetsGo_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void quitSignalKeepsWaitingEditsAndLetsGo()
    {
        QFETCH(int, signal);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess first;
        start(first, home.path(), QStringLiteral("waitingedit"));
        QVERIFY(first.waitForStarted(10000));
        auto stopFirst = qScopeGuard([&first] { ChildProcess::stop(first); });
        QByteArray output;
        QVERIFY2(ChildProcess::waitFor(first, output, "edit waits for the library\n"),
                 output.constData());
        QVERIFY2(ChildProcess::waitFor(first, output, "Main QML load end"), output.constData());
        const QString kept = lineAfter(output, "kept edits at ");
        QVERIFY(!kept.isEmpty());
        // Kept the moment it began to wait, before any quit.
        QCOMPARE(KeptEdits::read(kept).edits.size(), 1);

        QElapsedTimer quitting;
        quitting.start();
        QCOMPARE(::kill(pid_t(first.processId()), signal), 0);
        QVERIFY(first.waitForFinished(60000));
        output += first.readAll();
        QVERIFY2(first.exitStatus() == QProcess::NormalExit, output.constData());
        QCOMPARE(first.exitCode(), 0);
        const auto bound = LibraryWriteQueue::kFinalWriteBound + LibraryWriteQueue::kAttemptGrace
                           + ApplicationEntry::kTeardownBound + std::chrono::seconds(10);
        QVERIFY2(quitting.elapsed() < bound.count(), qPrintable(QString::number(quitting.elapsed())));
        const KeptEdits::Read read = KeptEdits::read(kept);
        QVERIFY2(read.edits.size() == 1, output.constData());
        QCOMPARE(read.edits.constFirst().value(QStringLiteral("edit")).toString(),
                 QStringLiteral("folder-added"));
        QCOMPARE(read.edits.constFirst().value(QStringLiteral("path")).toString(),
                 home.filePath(QStringLiteral("other")));

        // Let go: the next launch opens the library as the first.
        const Run next = runIn(home.path(), QStringLiteral("normal"));
        QCOMPARE(next.exitCode, 0);
        QVERIFY2(next.markers.contains(QStringLiteral("AppController construction start")),
                 qPrintable(next.output));
        stopFirst.dismiss();
    }

    // A first instance that quits as soon as it is brought forward (as one
    // being closed may): the launch that asked it is told it was heard,
    // however the two processes' steps interleave under load, and never
    // starts a whole instance of its own while the first is still ending.
    void launchAnsweredByAnInstanceThatThenQuitsEndsThere()
    {
        std::atomic<bool> spinning{true};
        std::vector<std::thread> load;
        for (int i = 0; i < 2; ++i)
            load.emplace_back([&spinning] {
                while (spinning.load(std::memory_order_relaxed)) {
                }
            });
        auto stopLoad = qScopeGuard([&] {
            spinning = false;
            for (std::thread &thread : load)
                thread.join();
        });
        for (int round = 0; round < 12; ++round) {
            QTemporaryDir home;
            QVERIFY(home.isValid());
            QProcess first;
            start(first, home.path(), QStringLiteral("raise"));
            QVERIFY(first.waitForStarted(10000));
            auto stopFirst = qScopeGuard([&first] { ChildProcess::stop(first); });
            QByteArray firstOutput;
            QVERIFY2(ChildProcess::waitFor(first, firstOutput, "Main QML load end"),
                     firstOutput.constData());
            const Run second = runIn(home.path(), QStringLiteral("normal"));
            QVERIFY2(ChildProcess::waitFor(first, firstOutput, "main window raised"),
                     firstOutput.constData());
            QVERIFY2(second.markers.contains(
                         QStringLiteral("another instance runs: asked it to come forward")),
                     qPrintable(QStringLiteral("round %1:\n%2").arg(round).arg(second.output)));
            QVERIFY2(!second.markers.contains(QStringLiteral("AppController construction start")),
                     qPrintable(second.output));
            QCOMPARE(second.exitCode, 0);
            QVERIFY(first.waitForFinished(30000));
            stopFirst.dismiss();
        }
    }

    // Many launches at once against a first instance whose window's thread
    // is mostly busy, beside other load: none opens the library beside it.
    void launchesAgainstABusyInstanceNeverStartASecond()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess first;
        start(first, home.path(), QStringLiteral("busy"));
        QVERIFY(first.waitForStarted(10000));
        auto stopFirst = qScopeGuard([&first] { ChildProcess::stop(first); });
        QByteArray firstOutput;
        QVERIFY2(ChildProcess::waitFor(first, firstOutput, "Main QML load end"),
                 firstOutput.constData());
        std::atomic<bool> spinning{true};
        std::vector<std::thread> load;
        for (int i = 0; i < 2; ++i)
            load.emplace_back([&spinning] {
                while (spinning.load(std::memory_order_relaxed)) {
                }
            });
        auto stopLoad = qScopeGuard([&] {
            spinning = false;
            for (std::thread &thread : load)
                thread.join();
        });
        int raised = 0;
        for (int round = 0; round < 3; ++round) {
            std::vector<std::unique_ptr<QProcess>> launches;
            for (int i = 0; i < 8; ++i) {
                launches.push_back(std::make_unique<QProcess>());
                start(*launches.back(), home.path(), QStringLiteral("normal"));
            }
            for (const std::unique_ptr<QProcess> &launch : launches) {
                QVERIFY(launch->waitForFinished(120000));
                Run run;
                finish(*launch, run);
                QVERIFY2(!run.markers.contains(QStringLiteral("AppController construction start")),
                         qPrintable(run.output));
                // Answered, or (held past the answer's bound by the load)
                // refused: never a start of its own.
                if (run.markers.contains(QStringLiteral("another instance runs: asked it to come forward"))) {
                    QCOMPARE(run.exitCode, 0);
                    ++raised;
                } else {
                    QVERIFY2(run.exitCode == 1 && run.output.contains(QStringLiteral("refused: ")),
                             qPrintable(run.output));
                }
            }
        }
        QVERIFY(raised > 0);
        QCOMPARE(first.state(), QProcess::Running);
        ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        stopFirst.dismiss();
    }

    // The lock file removed, moved over or replaced while an instance runs
    // (a clean-up, a sync, a backup put back), or the whole data folder
    // put back: launches at that very moment and after it reach the running
    // instance and never open the library beside it, and the instance
    // takes its lock back, naming itself in it again.
    void replacedLockNeverMakesASecondInstance_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("lock file removed") << "removed";
        QTest::newRow("another file moved over it") << "moved over";
        QTest::newRow("replaced by a sync, same bytes") << "synced";
        QTest::newRow("data folder put back from a backup") << "folder";
        QTest::newRow("removed and moved over again and again") << "churn";
    }

    void replacedLockNeverMakesASecondInstance()
    {
        QFETCH(QString, how);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const Run paths = runIn(home.path(), QStringLiteral("paths"));
        const QString lock = lineAfter(paths.output.toUtf8(), "lock at ");
        QVERIFY2(!lock.isEmpty(), qPrintable(paths.output));
        const QString data = QFileInfo(lock).absolutePath();

        QProcess first;
        start(first, home.path(), QStringLiteral("stays"));
        QVERIFY(first.waitForStarted(10000));
        auto stopFirst = qScopeGuard([&first] { ChildProcess::stop(first); });
        QByteArray firstOutput;
        QVERIFY2(ChildProcess::waitFor(first, firstOutput, "Main QML load end"),
                 firstOutput.constData());
        const QByteArray record = QByteArray::number(first.processId()) + '\n';
        QFile held(lock);
        QVERIFY(held.open(QIODevice::ReadOnly));
        QVERIFY(held.readAll().startsWith(record));
        held.close();

        const QByteArray name = QFile::encodeName(lock);
        if (how == QLatin1String("removed")) {
            QCOMPARE(::unlink(name.constData()), 0);
        } else if (how == QLatin1String("moved over")) {
            const QString other = home.filePath(QStringLiteral("other"));
            QFile file(other);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            QCOMPARE(::rename(QFile::encodeName(other).constData(), name.constData()), 0);
        } else if (how == QLatin1String("synced")) {
            QFile::copy(lock, lock + QStringLiteral(".sync-tmp"));
            QCOMPARE(::rename(QFile::encodeName(lock + QStringLiteral(".sync-tmp")).constData(),
                              name.constData()),
                     0);
        } else if (how == QLatin1String("churn")) {
            // Below, while the launches run.
        } else {
            // The backup's folder, lock file and all, renamed into place.
            const QString backup = data + QStringLiteral(".backup");
            QVERIFY(QDir().mkpath(backup));
            for (const QFileInfo &file : QDir(data).entryInfoList(QDir::Files))
                QVERIFY(QFile::copy(file.filePath(), QDir(backup).filePath(file.fileName())));
            QVERIFY(QDir().rename(data, data + QStringLiteral(".before")));
            QVERIFY(QDir().rename(backup, data));
        }

        // Launches at once, at the very moment, and one after the instance
        // had time to take its lock back.
        const auto launchesRaise = [&](int count) {
            std::vector<std::unique_ptr<QProcess>> launches;
            for (int i = 0; i < count; ++i) {
                launches.push_back(std::make_unique<QProcess>());
                start(*launches.back(), home.path(), QStringLiteral("normal"));
            }
            bool all = true;
            for (const std::unique_ptr<QProcess> &launch : launches) {
                if (!launch->waitForFinished(120000))
                    return false;
                Run run;
                finish(*launch, run);
                const bool raised =
                    run.exitCode == 0
                    && run.markers.contains(
                        QStringLiteral("another instance runs: asked it to come forward"))
                    && !run.markers.contains(QStringLiteral("AppController construction start"));
                if (!raised)
                    qWarning().noquote() << run.output;
                all = all && raised;
            }
            return all;
        };
        std::atomic<bool> churning{how == QLatin1String("churn")};
        std::thread churn([&churning, &name, &home] {
            const QByteArray other = QFile::encodeName(home.filePath(QStringLiteral("churn")));
            for (int turn = 0; churning.load(); ++turn) {
                if (turn % 2 == 0) {
                    ::unlink(name.constData());
                } else {
                    const int fd = ::open(other.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                    if (fd >= 0)
                        ::close(fd);
                    ::rename(other.constData(), name.constData());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        const bool raisedAtOnce = launchesRaise(4);
        churning = false;
        churn.join();
        QVERIFY(raisedAtOnce);

        // Taken back: both locks held, by the instance, and its name in the file.
        const auto lockedByOther = [](const QString &path, int flags) {
            const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
            if (fd < 0)
                return false;
            const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            ::close(fd);
            return held;
        };
        const auto namesFirst = [&] {
            QFile file(lock);
            return file.open(QIODevice::ReadOnly) && file.readAll().startsWith(record);
        };
        QTRY_VERIFY_WITH_TIMEOUT(lockedByOther(lock, O_RDONLY) && namesFirst()
                                     && lockedByOther(data, O_RDONLY | O_DIRECTORY),
                                 30000);
        QVERIFY(launchesRaise(2));

        QCOMPARE(first.state(), QProcess::Running);
        firstOutput += first.readAll();
        ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(60000));
        firstOutput += first.readAll();
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QVERIFY2(firstOutput.count("main window raised") >= 1, firstOutput.constData());
        stopFirst.dismiss();
    }

    // An instance whose locks were taken from under it (its data folder put
    // back before it could take them again) still listens on the library's
    // socket: a launch that finds both locks free asks it first, and is
    // raised when it answers, refused when it does not; it never removes
    // the socket of a live listener to open beside it.
    void launchAsksAnInstanceThatLostItsLocks_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("it answers") << true;
        QTest::newRow("it does not answer") << false;
    }

    void launchAsksAnInstanceThatLostItsLocks()
    {
        QFETCH(bool, answers);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const Run paths = runIn(home.path(), QStringLiteral("paths"));
        const QString socketPath = lineAfter(paths.output.toUtf8(), "socket at ");
        QVERIFY2(!socketPath.isEmpty(), qPrintable(paths.output));
        QLocalServer listening;
        QVERIFY(listening.listen(socketPath));
        QByteArray heard;
        connect(&listening, &QLocalServer::newConnection, &listening, [&] {
            QLocalSocket *const socket = listening.nextPendingConnection();
            connect(socket, &QLocalSocket::readyRead, socket, [&heard, socket, answers] {
                heard += socket->readAll();
                if (answers && heard.endsWith('\n')) {
                    socket->write("ok\n");
                    socket->flush();
                }
            });
        });

        QProcess launch;
        start(launch, home.path(), QStringLiteral("normal"));
        QVERIFY(launch.waitForStarted(10000));
        auto stopLaunch = qScopeGuard([&launch] { ChildProcess::stop(launch); });
        QTRY_VERIFY_WITH_TIMEOUT(launch.state() == QProcess::NotRunning, 60000);
        Run run;
        finish(launch, run);
        stopLaunch.dismiss();
        QCOMPARE(heard, QByteArray("raise\n"));
        QVERIFY2(!run.markers.contains(QStringLiteral("AppController construction start")),
                 qPrintable(run.output));
        if (answers) {
            QCOMPARE(run.exitCode, 0);
            QVERIFY2(run.markers.contains(
                         QStringLiteral("another instance runs: asked it to come forward")),
                     qPrintable(run.output));
        } else {
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.output.contains(QStringLiteral("does not answer")), qPrintable(run.output));
        }
        // Still there for the next launch.
        QVERIFY(QFileInfo::exists(socketPath));
    }

    // A clean-up of the runtime folder removes the running instance's
    // socket: it listens again, and a later launch still raises it.
    void removedSocketIsListenedAgain()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const Run paths = runIn(home.path(), QStringLiteral("paths"));
        const QString socketPath = lineAfter(paths.output.toUtf8(), "socket at ");
        QVERIFY2(!socketPath.isEmpty(), qPrintable(paths.output));
        QProcess first;
        start(first, home.path(), QStringLiteral("stays"));
        QVERIFY(first.waitForStarted(10000));
        auto stopFirst = qScopeGuard([&first] { ChildProcess::stop(first); });
        QByteArray firstOutput;
        QVERIFY2(ChildProcess::waitFor(first, firstOutput, "Main QML load end"),
                 firstOutput.constData());
        QVERIFY(QFileInfo::exists(socketPath));
        QVERIFY(QFile::remove(socketPath));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath), 30000);

        const Run launch = runIn(home.path(), QStringLiteral("normal"));
        QCOMPARE(launch.exitCode, 0);
        QVERIFY2(launch.markers.contains(
                     QStringLiteral("another instance runs: asked it to come forward")),
                 qPrintable(launch.output));
        QVERIFY2(!launch.markers.contains(QStringLiteral("AppController construction start")),
                 qPrintable(launch.output));
        QVERIFY2(ChildProcess::waitFor(first, firstOutput, "main window raised"),
                 firstOutput.constData());
        ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        stopFirst.dismiss();
    }

    // A launch waiting for the running instance's answer holds the lock
    // file it opened. Should that file be replaced meanwhile (a launch took
    // the library over from an instance that was ending) and its old holder
    // then end, the lock the waiting launch gets on the old file guards
    // nothing: it must not open the library beside the one holding the new
    // file. The test plays both the ending holder and the taker.
    void lockOnAReplacedLockFileDoesNotMakeAnInstance()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const Run paths = runIn(home.path(), QStringLiteral("paths"));
        const QString lock = lineAfter(paths.output.toUtf8(), "lock at ");
        QVERIFY2(!lock.isEmpty(), qPrintable(paths.output));
        QVERIFY(QDir().mkpath(QFileInfo(lock).absolutePath()));

        // A server that takes the launch's connection and never answers.
        QLocalServer silent;
        const QString socketPath = home.filePath(QStringLiteral("runtime/silent"));
        QVERIFY(silent.listen(socketPath));
        const QByteArray record = QByteArray::number(qint64(::getpid())) + '\n'
                                  + QFile::encodeName(socketPath) + '\n';
        const auto lockedFile = [&record](const QString &path) {
            const int fd = ::open(QFile::encodeName(path).constData(),
                                  O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0
                || ::write(fd, record.constData(), size_t(record.size())) != record.size())
                return -1;
            return fd;
        };
        const int old = lockedFile(lock);
        QVERIFY(old >= 0);
        auto closeOld = qScopeGuard([old] { ::close(old); });

        QProcess launch;
        start(launch, home.path(), QStringLiteral("normal"));
        QVERIFY(launch.waitForStarted(10000));
        auto stopLaunch = qScopeGuard([&launch] { ChildProcess::stop(launch); });
        // It has opened the old file and waits for an answer.
        QVERIFY(silent.waitForNewConnection(60000));
        QLocalSocket *const waiting = silent.nextPendingConnection();
        QVERIFY(waiting);

        // Taken over: a new file, locked before it takes the name.
        const int taker = lockedFile(lock + QStringLiteral(".new"));
        QVERIFY(taker >= 0);
        auto closeTaker = qScopeGuard([taker] { ::close(taker); });
        QCOMPARE(::rename(QFile::encodeName(lock + QStringLiteral(".new")).constData(),
                          QFile::encodeName(lock).constData()),
                 0);
        // The old holder ends at last.
        closeOld.dismiss();
        ::close(old);

        QVERIFY(launch.waitForFinished(60000));
        Run run;
        finish(launch, run);
        QVERIFY2(!run.markers.contains(QStringLiteral("AppController construction start")),
                 qPrintable(run.output));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains(QStringLiteral("does not answer")), qPrintable(run.output));
        stopLaunch.dismiss();
    }

    // The library is taken over only from an instance that is ending and
    // still holds the lock itself: where a live process holds it (it took
    // the lock the moment the ending one let go, before writing its own
    // name into the file, which still names the ending one), a launch is
    // refused rather than opening beside it.
    void takeOverNeverPassesOverALiveHolder()
    {
        QString why;
        if (!SilentShare::available(&why))
            QSKIP(qPrintable(why));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const Run paths = runIn(home.path(), QStringLiteral("paths"));
        const QString lock = lineAfter(paths.output.toUtf8(), "lock at ");
        QVERIFY2(!lock.isEmpty(), qPrintable(paths.output));
        QProcessEnvironment environment = environmentIn(home.path());
        SilentShare share;
        const QString folder = home.filePath(QStringLiteral("share"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY2(share.mount(folder, &why), qPrintable(why));
        environment.insert(QStringLiteral("KOLVEX_FIXTURE_SHARE"), folder);
        QProcess first;
        start(first, environment, QStringLiteral("hungonshare"));
        QVERIFY(first.waitForStarted(10000));
        auto stopFirst = qScopeGuard([&first, &share] {
            share.release();
            ChildProcess::stop(first);
        });
        QByteArray firstOutput;
        QVERIFY2(ChildProcess::waitFor(first, firstOutput, "hanging"), firstOutput.constData());
        QTRY_VERIFY_WITH_TIMEOUT(share.heldListings() > 0, 20000);
        ::kill(pid_t(first.processId()), SIGUSR1);
        QTRY_COMPARE(processState(first.processId()), 'D');
        // Killed: it only waits to end, and still holds its lock.
        first.kill();
        QFile file(lock);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray record = file.readAll();
        file.close();
        QVERIFY(record.startsWith(QByteArray::number(first.processId()) + '\n'));

        // A live holder of a lock file in its place that still names the
        // ending one.
        const QByteArray fresh = QFile::encodeName(lock + QStringLiteral(".live"));
        const int live = ::open(fresh.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        QVERIFY(live >= 0);
        auto closeLive = qScopeGuard([live] { ::close(live); });
        QCOMPARE(::flock(live, LOCK_EX | LOCK_NB), 0);
        QCOMPARE(::write(live, record.constData(), size_t(record.size())), ssize_t(record.size()));
        QCOMPARE(::rename(fresh.constData(), QFile::encodeName(lock).constData()), 0);

        const Run launch = runIn(home.path(), QStringLiteral("normal"));
        QVERIFY2(!launch.markers.contains(QStringLiteral("AppController construction start")),
                 qPrintable(launch.output));
        QCOMPARE(launch.exitCode, 1);
    }

    // Anything but the one command is dropped, and a later launch is still
    // answered.
    void strayBytesOnTheSocketDoNothing()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess first;
        const QProcessEnvironment env = environmentIn(home.path());
        start(first, env, QStringLiteral("raise"));
        QVERIFY(first.waitForStarted(10000));
        auto stopFirst = qScopeGuard([&first] { ChildProcess::stop(first); });
        QByteArray firstOutput;
        QTRY_VERIFY_WITH_TIMEOUT((firstOutput += first.readAll()).contains("Main QML load end"),
                                 30000);
        const QStringList sockets =
            QDir(env.value(QStringLiteral("XDG_RUNTIME_DIR"))).entryList({QStringLiteral("kolvex-*")}, QDir::System);
        QString socketPath;
        for (const QString &name : sockets) {
            if (!name.endsWith(QLatin1String(".lock")))
                socketPath = env.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') + name;
        }
        QVERIFY2(!socketPath.isEmpty(), qPrintable(sockets.join(QLatin1Char(' '))));
        for (const QByteArray &stray : {QByteArray("RAISE\n"), QByteArray("raise now please\n"),
                                        QByteArray(4096, 'x')}) {
            QLocalSocket socket;
            socket.connectToServer(socketPath);
            QVERIFY(socket.waitForConnected(5000));
            socket.write(stray);
            socket.waitForBytesWritten(5000);
            // The server hangs up without an answer.
            QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 10000);
            QVERIFY(!socket.readAll().contains("ok"));
        }
        QVERIFY(first.state() == QProcess::Running);
        QVERIFY(!(firstOutput += first.readAll()).contains("main window raised"));

        QLocalSocket socket;
        socket.connectToServer(socketPath);
        QVERIFY(socket.waitForConnected(5000));
        socket.write("raise\n");
        QVERIFY(socket.waitForBytesWritten(5000));
        QVERIFY(first.waitForFinished(30000));
        QVERIFY((firstOutput += first.readAll()).contains("main window raised"));
        stopFirst.dismiss();
    }
};

QTEST_GUILESS_MAIN(TestApplicationEntry)
#include "tst_applicationentry.moc"
