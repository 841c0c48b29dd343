/*
 * Drives the Quick Search side of AppController with plain QQuickWindows in place of the QML view.
 * The tests register a window directly or through a factory, call show, hide or shutdown, and
 * compare window state, properties and signal counts. Show acts as a toggle, so the number of
 * calls matters in each test. Before every test, init() switches the environment and settings to a
 * fresh home, so no stored state carries over.
 */
#include "app/AppController.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <thread>

class TestQuickSearchToggle : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_home;

    // Works out the frame separately from the window under test: the screen under the pointer, or
    // the primary one when the pointer is on none. initTestCase() has checked that a primary
    // screen exists, so the pointer is not null here.
    static QRect expectedFrame()
    {
        QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        return AppController::quickSearchGeometry(screen->availableGeometry());
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
        QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
        QVERIFY(QGuiApplication::primaryScreen());
    }

    void init()
    {
        // Runs before each test and each data row. The new folder is created before the assignment
        // deletes the previous one, and the variables must be set before the test builds its
        // controller.
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        qputenv("HOME", m_home->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_home->path() + QStringLiteral("/.config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (m_home->path() + QStringLiteral("/.local/share")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (m_home->path() + QStringLiteral("/.cache")).toLocal8Bit());
        // QSettings keeps the first store path it computed; point it at this home.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_home->path() + QStringLiteral("/.config"));
    }

    void placement_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("frame");
        // The full size is 820x520, centred: x is (1920 - 820) / 2 = 550 and y is (1080 - 520) / 2
        // = 280.
        QTest::newRow("full hd") << QRect(0, 0, 1920, 1080) << QRect(550, 280, 820, 520);
        QTest::newRow("full hd, second screen, under a panel")
            << QRect(1920, 32, 1920, 1048) << QRect(1920 + 550, 32 + 264, 820, 520);
        QTest::newRow("700 wide") << QRect(0, 0, 700, 900) << QRect(0, 190, 700, 520);
        // Narrower than 820, so the width becomes the area's 700 and x its left edge; y is 50 +
        // (600 - 520) / 2 = 90.
        QTest::newRow("700 wide, offset") << QRect(100, 50, 700, 600) << QRect(100, 90, 700, 520);
        QTest::newRow("short") << QRect(0, 0, 1280, 400) << QRect(230, 0, 820, 400);
        // Three pixels are left over on each axis, and halving rounds down to 1.
        QTest::newRow("odd remainder") << QRect(0, 0, 823, 523) << QRect(1, 1, 820, 520);
    }

    void placement()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, frame);
        QCOMPARE(AppController::quickSearchGeometry(available), frame);
    }

    void noWindowNoFactoryDoesNothing()
    {
        // With neither a window nor a way to make one, both calls must return without a signal,
        // since visibility never changed.
        AppController controller;
        QSignalSpy visible(&controller, &AppController::quickSearchVisibleChanged);
        controller.showQuickSearch();
        controller.hideQuickSearch();
        QVERIFY(!controller.quickSearchVisible());
        QCOMPARE(visible.count(), 0);
    }

    void failedFactoryRunsOnce()
    {
        AppController controller;
        int runs = 0;
        // This factory registers no window, which stands for a view that failed to load. The
        // second show must not try again.
        controller.setQuickSearchWindowFactory([&runs] { ++runs; });
        controller.showQuickSearch();
        controller.showQuickSearch();
        QCOMPARE(runs, 1);
        QVERIFY(!controller.quickSearchVisible());
    }

    void factoryCreatesAndShows()
    {
        AppController controller;
        QQuickWindow window;
        int runs = 0;
        // The factory hands its window over from inside the call, and the same showQuickSearch()
        // must go on to show it; no second call is needed.
        controller.setQuickSearchWindowFactory([&] {
            ++runs;
            controller.setQuickSearchWindow(&window);
        });
        QSignalSpy shown(&controller, &AppController::quickSearchShown);
        controller.showQuickSearch();
        QCOMPARE(runs, 1);
        QVERIFY(window.isVisible());
        // Reads the value by name through the meta-object, the way QML does, and not through the
        // C++ getter.
        QVERIFY(controller.property("quickSearchVisible").toBool());
        QCOMPARE(shown.count(), 1);
    }

    void toggleShowsThenHides()
    {
        AppController controller;
        QQuickWindow window;
        // Like the Quick Search view: no frame to add to the placement.
        window.setFlags(Qt::Window | Qt::FramelessWindowHint);
        controller.setQuickSearchWindow(&window);
        QSignalSpy visible(&controller, &AppController::quickSearchVisibleChanged);
        QSignalSpy shown(&controller, &AppController::quickSearchShown);
        QSignalSpy hidden(&controller, &AppController::quickSearchHidden);

        controller.showQuickSearch();
        QVERIFY(window.isVisible());
        QVERIFY(controller.quickSearchVisible());
        const QRect frame = expectedFrame();
        QCOMPARE(window.geometry(), frame);
        // Equal minimum and maximum sizes fix the window at the computed frame, so it cannot be
        // resized.
        QCOMPARE(window.minimumSize(), frame.size());
        QCOMPARE(window.maximumSize(), frame.size());
        QCOMPARE(visible.count(), 1);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(hidden.count(), 0);

        // A second show on a visible window hides it. Visibility has then changed twice, while
        // shown and hidden have each fired once.
        controller.showQuickSearch();
        QVERIFY(!window.isVisible());
        QVERIFY(!controller.quickSearchVisible());
        QCOMPARE(visible.count(), 2);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(hidden.count(), 1);

        // Hidden already: nothing more to say.
        controller.hideQuickSearch();
        QCOMPARE(visible.count(), 2);
    }

    void windowHidingItselfIsReported()
    {
        AppController controller;
        QQuickWindow window;
        controller.setQuickSearchWindow(&window);
        controller.showQuickSearch();
        // The spies are attached after the show, so their counts cover only the hide that follows.
        // That hide goes straight to the window, so the controller can learn of it only from the
        // window.
        QSignalSpy visible(&controller, &AppController::quickSearchVisibleChanged);
        QSignalSpy hidden(&controller, &AppController::quickSearchHidden);
        window.hide();
        QCOMPARE(visible.count(), 1);
        QCOMPARE(hidden.count(), 1);
        QVERIFY(!controller.quickSearchVisible());
    }

    void replacedWindowIsDisconnected()
    {
        AppController controller;
        QQuickWindow first;
        QQuickWindow second;
        controller.setQuickSearchWindow(&first);
        // Registering the same window twice must not leave a second connection behind, or the
        // later replacement could miss one and first's changes would still be counted.
        controller.setQuickSearchWindow(&first);
        controller.setQuickSearchWindow(&second);
        QSignalSpy visible(&controller, &AppController::quickSearchVisibleChanged);
        first.show();
        first.hide();
        QCOMPARE(visible.count(), 0);
        controller.showQuickSearch();
        QVERIFY(second.isVisible());
        QVERIFY(!first.isVisible());
        QCOMPARE(visible.count(), 1);

        // A visible window handed back to nothing is no longer visible to QML.
        controller.setQuickSearchWindow(nullptr);
        QVERIFY(!controller.quickSearchVisible());
        QCOMPARE(visible.count(), 2);
    }

    void destroyedWindowIsForgotten()
    {
        AppController controller;
        auto window = std::make_unique<QQuickWindow>();
        controller.setQuickSearchWindow(window.get());
        controller.showQuickSearch();
        // The window is destroyed while visible and still registered. The controller does not own
        // it and must drop its pointer, so the show and hide below find no window and do nothing.
        window.reset();
        QVERIFY(!controller.quickSearchVisible());
        controller.showQuickSearch();
        controller.hideQuickSearch();
        QVERIFY(!controller.quickSearchWindow());
    }

    void shutdownHidesAndJoinsOnce()
    {
        AppController controller;
        QQuickWindow window;
        controller.setQuickSearchWindow(&window);
        controller.showQuickSearch();
        // This worker ends only when its context is cancelled, so shutdown() has to cancel it
        // before joining; a join alone would wait forever.
        QVERIFY(controller.workers().start(
            QStringLiteral("fixture"), [](const WorkerRunner::Context &context) {
                while (!context.cancelled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return WorkerRunner::GuiCall();
            }));
        QSignalSpy hidden(&controller, &AppController::quickSearchHidden);

        // The tray's Quit runs it, then the about-to-quit signal again.
        controller.shutdown();
        QVERIFY(!window.isVisible());
        QCOMPARE(hidden.count(), 1);
        QVERIFY(!controller.workers().isAnyRunning());
        // The second run must change nothing: hidden stays at 1, and the runner goes on refusing
        // new work.
        controller.shutdown();
        QCOMPARE(hidden.count(), 1);
        QVERIFY(!controller.workers().start(QStringLiteral("late"), [](const auto &) {
            return WorkerRunner::GuiCall();
        }));
    }

    void quickSearchInputs()
    {
        AppController controller;
        QSignalSpy text(&controller, &AppController::quickSearchTextChanged);
        QSignalSpy localOnly(&controller, &AppController::quickSearchLocalOnlyChanged);
        QVERIFY(controller.setProperty("quickSearchText", QStringLiteral("oak type:mesh")));
        QCOMPARE(controller.quickSearchText(), QStringLiteral("oak type:mesh"));
        // The type filter is left out of the Sketchfab query, so "oak type:mesh" gives just "oak".
        QCOMPARE(controller.quickSketchfabQuery(), QStringLiteral("oak"));
        // Setting the value it already has emits nothing, so the count stays at 1; the same holds
        // for the local-only switch below.
        controller.setQuickSearchText(QStringLiteral("oak type:mesh"));
        QCOMPARE(text.count(), 1);

        QVERIFY(controller.setProperty("quickSearchLocalOnly", true));
        QCOMPARE(controller.quickSketchfabQuery(), QString());
        controller.setQuickSearchLocalOnly(true);
        QCOMPARE(localOnly.count(), 1);
        QCOMPARE(text.count(), 1);

        controller.setQuickSearchLocalOnly(false);
        controller.setQuickSearchText(QStringLiteral("oak type:material"));
        // Local-only is off again, so it is the material type alone that empties the query here.
        QCOMPARE(controller.quickSketchfabQuery(), QString());
        QCOMPARE(localOnly.count(), 2);
        QCOMPARE(text.count(), 2);
    }

    void showAndHideEmptyTheText()
    {
        AppController controller;
        QQuickWindow window;
        window.setFlags(Qt::Window | Qt::FramelessWindowHint);
        controller.setQuickSearchWindow(&window);
        // Text set while the window is hidden must not be there when it opens.
        controller.setQuickSearchText(QStringLiteral("left over"));
        controller.showQuickSearch();
        QVERIFY(window.isVisible());
        QCOMPARE(controller.quickSearchText(), QString());

        controller.setQuickSearchText(QStringLiteral("oak"));
        controller.hideQuickSearch();
        QCOMPARE(controller.quickSearchText(), QString());

        // The window hiding itself leaves the text to the view.
        controller.showQuickSearch();
        controller.setQuickSearchText(QStringLiteral("oak"));
        // Hiding the window directly bypasses hideQuickSearch(), which is what empties the text.
        window.hide();
        QCOMPARE(controller.quickSearchText(), QStringLiteral("oak"));
    }

    void activatingARowOutsideTheModelDoesNothing()
    {
        AppController controller;
        QQuickWindow window;
        controller.setQuickSearchWindow(&window);
        controller.showQuickSearch();
        // No search has been made, so even row 0 is out of range. Neither call may hide the
        // window, as a real activation might.
        controller.activateQuickSearchResult(0);
        controller.activateQuickSearchResult(-1);
        QVERIFY(window.isVisible());
    }

    void bringMainWindowForward()
    {
        AppController controller;
        // Without a main window the call must simply return.
        controller.bringMainWindowForward();
        QQuickWindow main;
        controller.setMainWindow(&main);
        controller.bringMainWindowForward();
        QVERIFY(main.isVisible());
        // Minimized and hidden together is the hardest case: showing the window alone would leave
        // it minimized, so that state has to be cleared too.
        main.setWindowState(Qt::WindowMinimized);
        main.hide();
        // Calling by name also proves that the method is known to the meta-object, which QML
        // needs; invokeMethod returns false otherwise.
        QVERIFY(QMetaObject::invokeMethod(&controller, "bringMainWindowForward"));
        QVERIFY(main.isVisible());
        QVERIFY(!(main.windowStates() & Qt::WindowMinimized));
    }
};

QTEST_MAIN(TestQuickSearchToggle)
#include "tst_quicksearchtoggle.moc"
