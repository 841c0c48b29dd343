/*
 * Checks two layers of tray behaviour: the pure decisions in TrayLifecycle, and ApplicationShell
 * carrying them out on a real QWindow. Window events are sent by hand and tray clicks are emitted
 * straight from the icon, so no user or window manager is needed. Whether a tray exists is
 * answered by an injected check, which has to be set before initialize() reads it. Signal spies
 * and two handler counters record what the shell did. The quit-on-last-window-closed flag belongs
 * to the whole process, so a test that depends on it sets or checks it itself.
 */
#include "app/ApplicationShell.h"
#include "app/TrayLifecycle.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

// Members are destroyed in reverse order, so the shell goes before the window it holds a pointer
// to. Keep window declared above shell.
struct Fixture
{
    QWindow window;
    std::unique_ptr<ApplicationShell> shell;
    int quickSearchCalls = 0;
    int quitCalls = 0;

    // Leaves initialize() to the test, so that spies can be attached first. The tray check copies
    // the flag because the parameter is gone once the constructor returns, while the handlers
    // capture this and so need the fixture to stay where it is.
    explicit Fixture(bool trayAvailable)
    {
        window.resize(320, 240);
        window.show();
        shell = std::make_unique<ApplicationShell>(&window);
        shell->setTrayCheck([trayAvailable] { return trayAvailable; });
        shell->setQuickSearchHandler([this] { ++quickSearchCalls; });
        shell->setQuitHandler([this] { ++quitCalls; });
    }

    // Returns whether the close was accepted (the window may go).
    bool sendClose()
    {
        // A QCloseEvent starts out accepted, so false comes back only if something handling the
        // event ignored it.
        QCloseEvent close;
        QCoreApplication::sendEvent(&window, &close);
        return close.isAccepted();
    }

    void minimize()
    {
        // Sets the state the shell can read back; the event below carries only the old state,
        // WindowNoState.
        window.setWindowState(Qt::WindowMinimized);
        // No window manager reports the change here: tell the window ourselves.
        QWindowStateChangeEvent change(Qt::WindowNoState);
        // sendEvent delivers before it returns, so anything still undone afterwards was deferred
        // by the shell.
        QCoreApplication::sendEvent(&window, &change);
    }
};

} // namespace

// Tests that need a shell build their own Fixture, so counters, tray icon and window state start
// fresh each time.
class TestApplicationShell : public QObject
{
    Q_OBJECT

private slots:
    // The action is stored as an int, which QTest can hold and print without registering the enum.
    // Of the four combinations, only a tray with no quit under way leads to hiding.
    void lifecycleRules_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("quitting");
        QTest::addColumn<int>("action");
        QTest::newRow("tray, running") << true << false << int(TrayLifecycle::HideToTray);
        QTest::newRow("tray, quitting") << true << true << int(TrayLifecycle::CloseWindow);
        QTest::newRow("no tray") << false << false << int(TrayLifecycle::CloseWindow);
        QTest::newRow("no tray, quitting") << false << true << int(TrayLifecycle::CloseWindow);
    }

    void lifecycleRules()
    {
        QFETCH(bool, tray);
        QFETCH(bool, quitting);
        QFETCH(int, action);
        // Close and minimise share one expected column: the two rules must agree for every row.
        QCOMPARE(int(TrayLifecycle::actionForClose(tray, quitting)), action);
        QCOMPARE(int(TrayLifecycle::actionForMinimize(tray, quitting)), action);
        const auto chosen = TrayLifecycle::WindowAction(action);
        // Exactly one of the two answers holds for an action: hiding keeps the process running,
        // closing asks for cleanup.
        QCOMPARE(TrayLifecycle::keepsProcessRunning(chosen), action == TrayLifecycle::HideToTray);
        QCOMPARE(TrayLifecycle::shouldCleanupForShutdown(chosen),
                 action == TrayLifecycle::CloseWindow);
    }

    void restorePlan()
    {
        using Plan = TrayLifecycle::RestorePlan;
        // The first result is the opposite of the first argument, the second repeats the second
        // argument, and the last two are true in all three cases. The parentheses around Plan keep
        // the macro from splitting the braces at their commas.
        QCOMPARE(TrayLifecycle::planRestore(false, false), (Plan{true, false, true, true}));
        QCOMPARE(TrayLifecycle::planRestore(true, true), (Plan{false, true, true, true}));
        QCOMPARE(TrayLifecycle::planRestore(false, true), (Plan{true, true, true, true}));
    }

    void trayIconAndMenu()
    {
        Fixture f(true);
        // Attached before initialize(), because the availability signal is emitted during that
        // call.
        QSignalSpy availability(f.shell.get(), &ApplicationShell::trayAvailabilityChanged);
        f.shell->initialize();
        QCOMPARE(availability.count(), 1);
        QCOMPARE(availability.at(0).at(0).toBool(), true);
        // With a tray the process must outlive its last window, so initialize() has to turn Qt's
        // default off.
        QVERIFY(!QGuiApplication::quitOnLastWindowClosed());

        QVERIFY(f.shell->trayIcon());
        QVERIFY(f.shell->trayMenu());
        QCOMPARE(f.shell->trayIcon()->contextMenu(), f.shell->trayMenu());
        QCOMPARE(f.shell->trayIcon()->toolTip(), QStringLiteral("Zarnith"));
        QVERIFY(!f.shell->trayIcon()->icon().isNull());

        const QList<QAction *> actions = f.shell->trayMenu()->actions();
        // Three entries and a separator. Other tests trigger entries by position: 0 opens, 1
        // searches, 3 quits.
        QCOMPARE(actions.size(), 4);
        QCOMPARE(actions.at(0)->text(), QStringLiteral("Open Zarnith"));
        QCOMPARE(actions.at(1)->text(), QStringLiteral("Quick Search"));
        QVERIFY(actions.at(2)->isSeparator());
        QCOMPARE(actions.at(3)->text(), QStringLiteral("Quit"));

        // A second initialize changes nothing.
        f.shell->initialize();
        QCOMPARE(availability.count(), 1);
        QCOMPARE(f.shell->trayMenu()->actions().size(), 4);
    }

    void menuEntriesAndActivation()
    {
        Fixture f(true);
        f.shell->initialize();
        QSignalSpy open(f.shell.get(), &ApplicationShell::openMainWindowRequested);
        QSignalSpy quick(f.shell.get(), &ApplicationShell::quickSearchRequested);
        const QList<QAction *> actions = f.shell->trayMenu()->actions();

        // trigger() emits at once, so the counts can be compared without running the event loop.
        actions.at(0)->trigger();
        QCOMPARE(open.count(), 1);
        actions.at(1)->trigger();
        QCOMPARE(quick.count(), 1);
        // Quick search reports twice, through the signal and through the injected handler.
        QCOMPARE(f.quickSearchCalls, 1);

        // The platform shows the menu on a single click; only a double click opens.
        QSystemTrayIcon *icon = f.shell->trayIcon();
        emit icon->activated(QSystemTrayIcon::Trigger);
        emit icon->activated(QSystemTrayIcon::Context);
        emit icon->activated(QSystemTrayIcon::MiddleClick);
        // Still the one request from the menu entry; none of the three other activation reasons
        // added to it.
        QCOMPARE(open.count(), 1);
        emit icon->activated(QSystemTrayIcon::DoubleClick);
        QCOMPARE(open.count(), 2);
        QVERIFY(f.window.isVisible());
    }

    void closeHidesToTray()
    {
        Fixture f(true);
        f.shell->initialize();
        QSignalSpy hidden(f.shell.get(), &ApplicationShell::mainWindowHidden);

        // The close is refused and the window hidden instead, so it can be shown again later.
        QVERIFY(!f.sendClose());
        QVERIFY(!f.window.isVisible());
        QCOMPARE(hidden.count(), 1);
        // Still there to come back; a close of the hidden window hides nothing more.
        QVERIFY(!f.sendClose());
        QCOMPARE(hidden.count(), 1);
        f.window.show();
        QVERIFY(f.window.isVisible());
    }

    void minimizeHidesOnTheNextTurn()
    {
        Fixture f(true);
        f.shell->initialize();
        QSignalSpy hidden(f.shell.get(), &ApplicationShell::mainWindowHidden);

        f.minimize();
        // Minimising must not hide the window inside the event itself; the hide waits for a later
        // turn of the event loop.
        QVERIFY(f.window.isVisible());
        QCOMPARE(hidden.count(), 0);
        // Runs the event loop until the signal arrives, for two seconds at most.
        QVERIFY(hidden.wait(2000));
        QVERIFY(!f.window.isVisible());
        QCOMPARE(hidden.count(), 1);
        // One more turn would expose a second hide left in the queue.
        QCoreApplication::processEvents();
        QCOMPARE(hidden.count(), 1);
    }

    void unminimizedBeforeTheTurnStaysShown()
    {
        Fixture f(true);
        f.shell->initialize();
        QSignalSpy hidden(f.shell.get(), &ApplicationShell::mainWindowHidden);

        f.minimize();
        // Restores the window before the loop runs, so the hide already queued must look at the
        // state again and do nothing.
        f.window.setWindowState(Qt::WindowNoState);
        QCoreApplication::processEvents();
        // The second pass runs anything the first one queued.
        QCoreApplication::processEvents();
        QVERIFY(f.window.isVisible());
        QCOMPARE(hidden.count(), 0);
    }

    void quitRunsOnceAndStopsIntercepting()
    {
        Fixture f(true);
        f.shell->initialize();
        QSignalSpy quitRequested(f.shell.get(), &ApplicationShell::quitRequested);
        QSignalSpy hidden(f.shell.get(), &ApplicationShell::mainWindowHidden);

        const QList<QAction *> actions = f.shell->trayMenu()->actions();
        actions.at(3)->trigger();
        QVERIFY(f.shell->isQuitting());
        QCOMPARE(quitRequested.count(), 1);
        QCOMPARE(f.quitCalls, 1);
        // The icon is hidden but still exists, as does its menu, which is triggered again below.
        QVERIFY(!f.shell->trayIcon()->isVisible());

        // Menu clicked twice, or quit again during shutdown.
        actions.at(3)->trigger();
        f.shell->quitApplication();
        QCOMPARE(quitRequested.count(), 1);
        QCOMPARE(f.quitCalls, 1);

        // On the way out, close and minimise take their normal course.
        f.minimize();
        QCoreApplication::processEvents();
        QCOMPARE(hidden.count(), 0);
        // The tray is still available here, so it is the quitting state alone that lets the close
        // through.
        QVERIFY(f.sendClose());
        QCOMPARE(hidden.count(), 0);
    }

    void withoutTrayNothingIsHidden()
    {
        Fixture f(false);
        // Turned off first, so that finding it on after initialize() proves the shell set it and
        // not Qt's default.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        QSignalSpy availability(f.shell.get(), &ApplicationShell::trayAvailabilityChanged);
        QSignalSpy hidden(f.shell.get(), &ApplicationShell::mainWindowHidden);
        f.shell->initialize();
        // The signal is sent for a missing tray too, with false as its argument.
        QCOMPARE(availability.count(), 1);
        QCOMPARE(availability.at(0).at(0).toBool(), false);
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());
        QVERIFY(!f.shell->trayIcon());
        QVERIFY(!f.shell->trayMenu());

        f.minimize();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(f.window.isVisible());
        QCOMPARE(hidden.count(), 0);

        // Keep the test process alive: the close below is the last window's.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(f.sendClose());
        QCOMPARE(hidden.count(), 0);
    }

    void replacedAndDestroyedShellLetsGo()
    {
        Fixture f(true);
        QWindow other;
        other.resize(200, 100);
        other.show();
        f.shell->initialize();
        QSignalSpy hidden(f.shell.get(), &ApplicationShell::mainWindowHidden);

        f.shell->setMainWindow(&other);
        // Once replaced, the first window closes normally and its close is not counted as a hide.
        QVERIFY(f.sendClose());
        QCOMPARE(hidden.count(), 0);
        // sendClose() only reaches the fixture's own window, so the second one gets its event
        // directly.
        QCloseEvent close;
        QCoreApplication::sendEvent(&other, &close);
        QVERIFY(!close.isAccepted());
        QVERIFY(!other.isVisible());
        QCOMPARE(hidden.count(), 1);

        other.show();
        // Destroys the shell while both windows live on; the close that was refused above must now
        // be accepted.
        f.shell.reset();
        QCloseEvent after;
        QCoreApplication::sendEvent(&other, &after);
        QVERIFY(after.isAccepted());
    }

    void hideMainWindowOnlyWhenVisible()
    {
        Fixture f(true);
        QSignalSpy hidden(f.shell.get(), &ApplicationShell::mainWindowHidden);
        // Works without initialize(). The second call finds the window already hidden and must not
        // signal again, so the count stays at one.
        f.shell->hideMainWindow();
        QVERIFY(!f.window.isVisible());
        f.shell->hideMainWindow();
        QCOMPARE(hidden.count(), 1);

        // A shell without a window still builds its tray icon, with an image, and hiding must cope
        // with the null window.
        ApplicationShell noWindow(nullptr);
        noWindow.setTrayCheck([] { return true; });
        noWindow.initialize();
        QVERIFY(noWindow.trayIcon());
        QVERIFY(!noWindow.trayIcon()->icon().isNull());
        noWindow.hideMainWindow();
        // False leaves the event to Qt. The null message checks that the filter copes with having
        // nothing to read.
        QVERIFY(!noWindow.nativeEventFilter(QByteArrayLiteral("xcb_generic_event_t"), nullptr,
                                            nullptr));
    }
};

// QMenu and QSystemTrayIcon need a full QApplication, which this macro creates when the widgets
// module is in use.
QTEST_MAIN(TestApplicationShell)
#include "tst_applicationshell.moc"
