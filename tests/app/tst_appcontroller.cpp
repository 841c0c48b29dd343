/*
 * Drives an AppController in a throwaway home and checks what the window would read from it: the
 * state at construction, how status texts are held and announced, how running workers end, and how
 * the QML engine and the quick search window are tied to it. The home is set up before a test
 * builds its controller, because the database and settings paths follow from it. The status tests
 * count signals as well as comparing texts, since a repeated text has to be announced too. The
 * worker tests hand in work that loops until cancelled, so they pass only if the controller
 * cancels and joins it.
 */
#include "app/AppController.h"
#include "app/ApplicationEntry.h"
#include "library/ShownText.h"
#include "online/OnlineThumbnailImageProvider.h"
#include "preview/PreviewThumbnailImageProvider.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

class TestAppController : public QObject
{
    Q_OBJECT

private:
    // Kept as a member so that the folder outlives the controller each test builds on its stack.
    // Assigning a new one in init deletes the previous home with everything in it.
    std::unique_ptr<QTemporaryDir> m_home;

private slots:
    // The two names become part of the settings and data paths, so they have to be set before the
    // first controller exists.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
        QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    }

    // Every test gets a fresh home, so the library and settings start empty.
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        // Set before the test body runs: a controller built earlier would open its database in the
        // home of whoever runs the tests.
        qputenv("HOME", m_home->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_home->path() + QStringLiteral("/.config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (m_home->path() + QStringLiteral("/.local/share")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (m_home->path() + QStringLiteral("/.cache")).toLocal8Bit());
        // QSettings keeps the first store path it computed; point it at this home.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_home->path() + QStringLiteral("/.config"));
    }

    void constructedState()
    {
        AppController controller;
        QVERIFY(controller.databasePath().startsWith(m_home->path()));
        QVERIFY(controller.databasePath().endsWith(QStringLiteral("/kolvex.sqlite3")));
        QVERIFY(controller.onlineCatalogPath().endsWith(QStringLiteral("/online-catalog.sqlite3")));
        // Nothing but the constructor has run on this fresh home, so the database file is created
        // there and does not wait for a start-up call.
        QVERIFY(QFile::exists(controller.databasePath()));
        QCOMPARE(controller.statusMessage(), QString());
        QCOMPARE(controller.onlineStatus(), QString());
        QVERIFY(!controller.backgroundActivityActive());
        QCOMPARE(controller.backgroundActivityLabel(), QStringLiteral("Library up to date"));
        QCOMPARE(controller.backgroundActivityCompleted(), 0);
        QCOMPARE(controller.backgroundActivityTotal(), 0);
        QVERIFY(!controller.backgroundActivityIndeterminate());
        QCOMPARE(controller.onlineSyncTarget(), 3000);
        QVERIFY(!controller.scanning());
        QCOMPARE(controller.selectedAssetId(), 0);
        QCOMPARE(controller.selectedTags(), QVariantList());
        QCOMPARE(controller.property("selectedTags").toList(), QVariantList());
        // Read by property name, as QML does. A model that is null or of another type fails with
        // its name as the message.
        for (const char *model : {"assetsModel", "foldersModel", "unifiedSearchModel",
                                  "quickSearchModel"})
            QVERIFY2(controller.property(model).value<QAbstractItemModel *>(), model);
    }

    // As root, permissions do not stop the database; a file where its folder
    // must go does.
    void unopenableDatabaseIsShownWithItsReason()
    {
        // With a data folder of P/D, P itself is created as an empty file below, so making P/D has
        // to fail.
        const QString dataFolder = QFileInfo(AppController::databasePath()).absolutePath();
        const QString parent = QFileInfo(dataFolder).absolutePath();
        // Opening a file for writing does not create the folders above it, so the folder that will
        // hold the blocker is made first.
        QVERIFY(QDir().mkpath(QFileInfo(parent).absolutePath()));
        QFile blocker(parent);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        AppController controller;
        // Shown by the window in place of the first-run panel, whole.
        QVERIFY(!controller.libraryOpen());
        QCOMPARE(controller.libraryProblem(),
                 QStringLiteral("The library file %1 could not be opened: Unable to create the "
                                "database directory. It was left as it is.")
                     .arg(QDir::toNativeSeparators(controller.databasePath())));
        // The failed open must leave nothing behind at the path either.
        QVERIFY(!QFile::exists(controller.databasePath()));
        // The rest of the controller still works on an empty library.
        QCOMPARE(controller.backgroundActivityLabel(), QStringLiteral("Library up to date"));
    }

    // A status is said each time it is set, also when it repeats (the window
    // has blanked the last one by then); blanking a blank one says nothing.
    void statusTextsAreSaidEachTime()
    {
        AppController controller;
        QSignalSpy status(&controller, &AppController::statusMessageChanged);
        QSignalSpy online(&controller, &AppController::onlineStatusChanged);
        QSignalSpy activity(&controller, &AppController::backgroundActivityChanged);

        controller.setStatus(QStringLiteral("Scanned 3 folders."));
        controller.setStatus(QStringLiteral("Scanned 3 folders."));
        // The second call sets an identical text and still counts: a signal sent only on a change
        // would give 1 here.
        QCOMPARE(status.count(), 2);
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scanned 3 folders."));
        controller.setStatus(QString());
        QCOMPARE(status.count(), 3);
        controller.setStatus(QString());
        // Blank over blank is the one case without a signal, so the count stays at the 3 reached
        // by two texts and one blanking.
        QCOMPARE(status.count(), 3);
        QCOMPARE(controller.statusMessage(), QString());

        // A status naming a library row of any length is laid out bounded.
        controller.setStatus(QStringLiteral("Removed %1 from Zarnith.").arg(QString(1 << 20, QLatin1Char('n'))));
        // The name alone has 1,048,576 letters; what is kept is kMaxLength characters and one
        // more.
        QCOMPARE(controller.statusMessage().size(), ShownText::kMaxLength + 1);

        controller.setOnlineStatus(QStringLiteral("Catalog offline."));
        controller.setOnlineStatus(QStringLiteral("Catalog offline."));
        // Unlike the status line, the online status is announced only when it changes, so the
        // repeated text adds no signal.
        QCOMPARE(online.count(), 1);
        QCOMPARE(controller.onlineStatus(), QStringLiteral("Catalog offline."));

        controller.updateBackgroundActivity();
        controller.updateBackgroundActivity();
        // The activity is still the one the controller was built with, so neither update has a
        // change to announce.
        QCOMPARE(activity.count(), 0);
    }

    // Each step sets a text ("F:" a failure, "R:" a routine one) or lets the
    // held failure's time run out ("~"); the status after each step.
    void failuresStayAndRoutineTextsWaitBehindThem_data()
    {
        // The columns steps and shown run in parallel, one expected text for each step. The column
        // announced is the number of statusMessageChanged signals over the whole row, so it also
        // catches a signal for a text that was merely put in waiting.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<int>("announced");
        const QString missing = QStringLiteral("Library folder is missing: /mnt/share/Wood");
        const QString full = QStringLiteral("The disk holding /home/ann is full.");
        QTest::newRow("a routine text replaces a routine text")
            << QStringList{"R:Scan complete.", "R:2 of 5 thumbnails could not be generated."}
            << QStringList{"Scan complete.", "2 of 5 thumbnails could not be generated."} << 2;
        // Only the newest waiting text survives: "Scan complete." is overwritten while the failure
        // is held and is never shown. That leaves two signals, one for the failure and one for the
        // thumbnail text.
        QTest::newRow("a failure outlasts the counts and completions set meanwhile")
            << QStringList{"F:" + missing, "R:Scan complete.", "R:The thumbnail could not be generated.", "~"}
            << QStringList{missing, missing, missing, "The thumbnail could not be generated."} << 2;
        // The end of the hold does not blank the failure. With nothing waiting the text stays and
        // no signal is sent, which is why "~" adds nothing to the 2.
        QTest::newRow("a failure replaces a routine text at once")
            << QStringList{"R:Settings saved.", "F:" + full, "~"}
            << QStringList{"Settings saved.", full, full} << 2;
        // Signals: the first failure, the joined text, and the routine text released at the end of
        // the hold, so 3.
        QTest::newRow("a second failure is added below the first")
            << QStringList{"F:" + missing, "F:" + full, "R:Scan complete.", "~"}
            << QStringList{missing, missing + "\n" + full, missing + "\n" + full, "Scan complete."} << 3;
        // The text is not doubled into two lines, yet the second failure is announced.
        QTest::newRow("the same failure again is said again")
            << QStringList{"F:" + full, "F:" + full, "~"} << QStringList{full, full, full} << 2;
        QTest::newRow("the same failure after its time is said again")
            << QStringList{"F:" + full, "~", "F:" + full, "~"} << QStringList{full, full, full, full} << 2;
        // The failure already held keeps its place as the first line, so the text does not change
        // while the count still goes from 2 to 3.
        QTest::newRow("a failure held below another, said again, is said again")
            << QStringList{"F:" + missing, "F:" + full, "F:" + missing}
            << QStringList{missing, missing + "\n" + full, missing + "\n" + full} << 3;
        QTest::newRow("a routine text again is said again")
            << QStringList{"R:Wait for the current scan to finish.", "R:Wait for the current scan to finish."}
            << QStringList{"Wait for the current scan to finish.", "Wait for the current scan to finish."} << 2;
        QTest::newRow("once its time is over a routine text shows at once")
            << QStringList{"F:" + full, "~", "R:Library folder removed."}
            << QStringList{full, full, "Library folder removed."} << 2;
    }

    void failuresStayAndRoutineTextsWaitBehindThem()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, shown);
        QFETCH(int, announced);
        AppController controller;
        // A short hold in place of the reading time, set before the first step so that it covers
        // each failure in the row.
        controller.setFailureHold(300ms);
        QSignalSpy status(&controller, &AppController::statusMessageChanged);
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QString &step = steps.at(i);
            // The wait runs the event loop, which the hold needs in order to run out. Afterwards
            // the next step meets a status that is no longer held.
            if (step == QLatin1String("~"))
                QTRY_VERIFY_WITH_TIMEOUT(!controller.statusHeld(), 10000);
            else
                controller.setStatus(step.mid(2), step.startsWith(QLatin1String("F:"))
                                                      ? AppController::StatusKind::Failure
                                                      : AppController::StatusKind::Routine);
            QCOMPARE(controller.statusMessage(), shown.at(i));
        }
        QCOMPARE(status.count(), announced);
    }

    // Without a test's hold a failure stays for the time the window shows it.
    void failureHoldsForItsReadingTime()
    {
        // At the middle case's 70 ms a letter, the 10 letters would get 700 ms and the 1000
        // letters 70 s. The expected 3 s and 15 s keep short texts readable and long ones from
        // blocking the line.
        QCOMPARE(StatusLine::holdTime(QStringLiteral("Disk full.")), 3000ms);
        QCOMPARE(StatusLine::holdTime(QString(100, QLatin1Char('x'))), 7000ms);
        QCOMPARE(StatusLine::holdTime(QString(1000, QLatin1Char('x'))), 15000ms);
        AppController controller;
        QElapsedTimer held;
        // Started before the failure is set, so the measured time can only be longer than the
        // hold, not shorter.
        held.start();
        controller.setStatus(QStringLiteral("Disk full."), AppController::StatusKind::Failure);
        controller.setStatus(QStringLiteral("Scan complete."));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Disk full."));
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusMessage(), QStringLiteral("Scan complete."), 15000);
        // A coarse timer may end up to 5 % early.
        QVERIFY2(held.elapsed() >= 2850, qPrintable(QString::number(held.elapsed())));
    }

    // The signal is emitted by hand with no asset selected, so the thumbnail signal can only come
    // from a connection the controller made itself.
    void selectionChangeAlsoAnnouncesTheThumbnail()
    {
        AppController controller;
        QSignalSpy thumbnail(&controller, &AppController::selectedThumbnailChanged);
        emit controller.selectedAssetChanged();
        QCOMPARE(thumbnail.count(), 1);
    }

    // The work returns a call that would set delivered. Shutdown has to wait for the work to end
    // and then drop that call.
    void shutdownJoinsWorkersAndDropsTheirResults()
    {
        AppController controller;
        // Atomic because the worker writes them while the test's thread reads them.
        std::atomic<bool> started{false};
        std::atomic<bool> stopped{false};
        bool delivered = false;
        QVERIFY(controller.workers().start(
            QStringLiteral("scan"), [&](const WorkerRunner::Context &context) {
                started = true;
                while (!context.cancelled())
                    std::this_thread::sleep_for(5ms);
                stopped = true;
                return WorkerRunner::GuiCall([&delivered] { delivered = true; });
            }));
        // Without this wait the shutdown could come before the work had begun, and stopped would
        // say nothing about joining.
        QTRY_VERIFY(started);
        QElapsedTimer clock;
        clock.start();
        controller.shutdown();
        QVERIFY(stopped);
        QVERIFY(clock.elapsed() < 3000);
        controller.shutdown(); // the second run finds nothing to do
        // Gives the event loop a turn, in which a call still queued would run and set delivered.
        QTest::qWait(50);
        QVERIFY(!delivered);
    }

    void destructorJoinsRunningWorkers()
    {
        // Declared outside the block because it is read after the controller is gone, and the
        // worker may write to it until the destructor has joined it.
        std::atomic<bool> stopped{false};
        {
            AppController controller;
            std::atomic<bool> started{false};
            QVERIFY(controller.workers().start(
                QStringLiteral("catch-up"), [&](const WorkerRunner::Context &context) {
                    started = true;
                    while (!context.cancelled())
                        std::this_thread::sleep_for(5ms);
                    stopped = true;
                    return WorkerRunner::GuiCall();
                }));
            QTRY_VERIFY(started);
        }
        QVERIFY(stopped);
    }

    void engineSetUpPublishesControllerAndThumbnails()
    {
        AppController controller;
        // Declared after the controller and so destroyed before it: no QML binding can outlive the
        // object it reads.
        QQmlApplicationEngine engine;
        ApplicationEntry::setUpEngine(engine, controller);
        QCOMPARE(engine.rootContext()->contextProperty(QStringLiteral("appController"))
                     .value<QObject *>(),
                 &controller);
        QVERIFY(controller.thumbnailImageProvider());
        // The same object, not just the same type: thumbnails the controller hands to its provider
        // have to reach the engine that draws them.
        QCOMPARE(engine.imageProvider(QStringLiteral("thumbnails")),
                 static_cast<QQmlImageProviderBase *>(controller.thumbnailImageProvider()));
        QVERIFY(dynamic_cast<OnlineThumbnailImageProvider *>(
            engine.imageProvider(QStringLiteral("online"))));
        QVERIFY(engine.importPathList().contains(QStringLiteral("qrc:/qt/qml")));
    }

    // The factory is a copyable function, held by the controller and by its caller. Both copies
    // share one flag through a pointer, so whichever runs first loads the view and the other does
    // nothing.
    void quickSearchFactoryLoadsOnceAcrossCopies()
    {
        AppController controller;
        QQmlApplicationEngine engine;
        ApplicationEntry::setUpEngine(engine, controller);
        // Stands in for the main window, so that the root count goes from 1 to 2 when the quick
        // search view loads.
        engine.loadData("import QtQuick\nWindow { visible: false }");
        QCOMPARE(engine.rootObjects().size(), 1);

        auto created = std::make_shared<bool>(false);
        const QUrl view = QUrl::fromLocalFile(QStringLiteral(KOLVEX_TEST_DATA "/QuickSearchFixture.qml"));
        const auto entryCopy =
            ApplicationEntry::quickSearchWindowFactory(created, &engine, &controller, view);
        controller.setQuickSearchWindowFactory(entryCopy);
        const auto controllerCopy = entryCopy;

        controllerCopy();
        QCOMPARE(engine.rootObjects().size(), 2);
        QVERIFY(controller.quickSearchWindow());
        QCOMPARE(controller.quickSearchWindow(), engine.rootObjects().constLast());
        entryCopy();
        QCOMPARE(engine.rootObjects().size(), 2);
    }

    // The flag is set by the attempt, not by its success, so a view that cannot load warns once
    // instead of at each call.
    void failedQuickSearchViewIsNotRetried()
    {
        AppController controller;
        QQmlApplicationEngine engine;
        ApplicationEntry::setUpEngine(engine, controller);
        engine.loadData("import QtQuick\nWindow { visible: false }");

        auto created = std::make_shared<bool>(false);
        const QUrl broken = QUrl::fromLocalFile(QStringLiteral(KOLVEX_TEST_DATA "/Broken.qml"));
        const auto factory =
            ApplicationEntry::quickSearchWindowFactory(created, &engine, &controller, broken);
        // Has to be registered before the call; the test fails if the warning does not come.
        QTest::ignoreMessage(QtWarningMsg, "Quick Search QML failed to load");
        factory();
        QVERIFY(*created);
        QVERIFY(!controller.quickSearchWindow());
        factory(); // no second load, so no second warning
        QCOMPARE(engine.rootObjects().size(), 1);
    }

    void bringMainWindowForwardRestoresAMinimisedWindow()
    {
        AppController controller;
        controller.bringMainWindowForward(); // no window: nothing happens

        QQuickWindow window;
        window.resize(200, 120);
        // The state is set before the window is ever shown, so bringing it forward has to both
        // show it and take the minimised state away.
        window.setWindowState(Qt::WindowMinimized);
        controller.setMainWindow(&window);
        QCOMPARE(controller.mainWindow(), &window);
        controller.bringMainWindowForward();
        QVERIFY(window.isVisible());
        QVERIFY(!(window.windowStates() & Qt::WindowMinimized));
    }
};

QTEST_MAIN(TestAppController)
#include "tst_appcontroller.moc"
