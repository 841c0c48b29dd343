/*
 * Sends key clicks to a QML window and checks whether the filter turns them into search text or
 * lets them through to the focused item. Every test starts with load(), which builds the window,
 * installs the filter on the application and focuses the grid. Results are read back from two
 * places: the controller's search properties, and the counters and key log that the window
 * exposes. Each test gets a fresh home folder and controller from init(), and cleanup() takes them
 * down in dependency order.
 */
#include "app/AppController.h"
#include "app/TypeToSearchFilter.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// KOLVEX_TEST_DATA must be defined as a string literal, since it is joined to "/" at compile time.
QUrl fixture(const char *name)
{
    return QUrl::fromLocalFile(QStringLiteral(KOLVEX_TEST_DATA "/") + QLatin1String(name));
}

} // namespace

class TestTypeToSearchFilter : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Owned by m_engine as its root object, so it is valid only between load() and cleanup().
    QQuickWindow *m_window = nullptr;
    std::unique_ptr<TypeToSearchFilter> m_filter;

    void load(const char *name)
    {
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->load(fixture(name));
        QCOMPARE(m_engine->rootObjects().size(), 1);
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        m_filter = std::make_unique<TypeToSearchFilter>(m_window, m_controller.get());
        // On the application object the filter sees events for every window and object, which is
        // why otherWindowsAndObjectsAreIgnored() exists.
        qApp->installEventFilter(m_filter.get());
        // Starting on the grid means a key the filter lets through leaves an entry in gridKeys().
        focus("grid");
    }

    void focus(const char *objectName)
    {
        auto *item = m_window->findChild<QQuickItem *>(QLatin1String(objectName));
        QVERIFY2(item, objectName);
        item->forceActiveFocus();
        QVERIFY2(item->hasActiveFocus(), objectName);
    }

    QString searchText() const { return m_controller->property("searchText").toString(); }
    QString onlineSearchText() const
    {
        return m_controller->property("onlineSearchText").toString();
    }
    // Read by name from the QML root; a property the root lacks reads as 0 here and as an empty
    // string in gridKeys().
    int focusCalls() const { return m_window->property("focusCalls").toInt(); }
    QString gridKeys() const { return m_window->property("gridKeys").toString(); }

private slots:
    void initTestCase()
    {
        // Test mode and the application names are set before the first controller is built, so its
        // paths and settings do not land in the real user's.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
        QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    }

    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        qputenv("HOME", m_home->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_home->path() + QStringLiteral("/.config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (m_home->path() + QStringLiteral("/.local/share")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (m_home->path() + QStringLiteral("/.cache")).toLocal8Bit());
        // QSettings keeps the first store path it computed; point it at this home.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_home->path() + QStringLiteral("/.config"));
        // Built last, once the environment and the settings path point at the temporary home.
        m_controller = std::make_unique<AppController>();
    }

    // The filter was given raw pointers to the window and the controller, so it goes first.
    // Resetting the engine deletes the window, and the controller goes once nothing uses it.
    void cleanup()
    {
        m_filter.reset();
        m_engine.reset();
        m_window = nullptr;
        m_controller.reset();
    }

    void lettersGoToTheLibrarySearch()
    {
        load("TypeToSearchFixture.qml");
        QTest::keyClick(m_window, Qt::Key_C);
        QTest::keyClick(m_window, Qt::Key_H);
        QCOMPARE(searchText(), QStringLiteral("ch"));
        QCOMPARE(onlineSearchText(), QString());
        // One focus request per typed key, while the empty grid log shows that the filter consumed
        // both presses.
        QCOMPARE(focusCalls(), 2);
        QCOMPARE(gridKeys(), QString());

        // Shift and keypad keys still type.
        QTest::keyClick(m_window, 'A', Qt::ShiftModifier);
        QTest::keyClick(m_window, Qt::Key_7, Qt::KeypadModifier);
        QCOMPARE(searchText(), QStringLiteral("chA7"));
        QCOMPARE(focusCalls(), 4);
    }

    void lettersGoToTheOnlineSearchInTheOnlineWorkspace()
    {
        load("TypeToSearchFixture.qml");
        // The workspace is switched after load(), so the filter has to look it up when a key
        // arrives, not when it is constructed.
        m_controller->setProperty("currentWorkspace", QStringLiteral("online"));
        QTest::keyClick(m_window, Qt::Key_W);
        QCOMPARE(onlineSearchText(), QStringLiteral("w"));
        QCOMPARE(searchText(), QString());
        QCOMPARE(focusCalls(), 1);
    }

    // Each row is a key that must not start a search: the focused item takes text or keys itself,
    // the key is not plain typing, or the window blocks it. Keys and modifiers travel as int and
    // are cast back in passedKeys().
    void passedKeys_data()
    {
        QTest::addColumn<QByteArray>("focusItem");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("blocked");
        const int none = Qt::NoModifier;
        QTest::newRow("text field") << QByteArray("field") << int(Qt::Key_A) << none << false;
        QTest::newRow("text area") << QByteArray("area") << int(Qt::Key_A) << none << false;
        QTest::newRow("combo box") << QByteArray("combo") << int(Qt::Key_A) << none << false;
        // Focus sits on an item inside the combo box, so checking the focused item alone would not
        // be enough.
        QTest::newRow("child of a combo box")
            << QByteArray("comboChild") << int(Qt::Key_A) << none << false;
        QTest::newRow("spin box") << QByteArray("spin") << int(Qt::Key_5) << none << false;
        // Space is a printable character, yet with the search still empty it belongs to the grid.
        QTest::newRow("leading space") << QByteArray("grid") << int(Qt::Key_Space) << none
                                       << false;
        QTest::newRow("control") << QByteArray("grid") << int(Qt::Key_A)
                                 << int(Qt::ControlModifier) << false;
        QTest::newRow("alt") << QByteArray("grid") << int(Qt::Key_A) << int(Qt::AltModifier)
                             << false;
        QTest::newRow("meta") << QByteArray("grid") << int(Qt::Key_A) << int(Qt::MetaModifier)
                              << false;
        QTest::newRow("control shift") << QByteArray("grid") << int(Qt::Key_A)
                                       << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
        QTest::newRow("arrow key") << QByteArray("grid") << int(Qt::Key_Left) << none << false;
        QTest::newRow("return") << QByteArray("grid") << int(Qt::Key_Return) << none << false;
        QTest::newRow("tab") << QByteArray("grid") << int(Qt::Key_Tab) << none << false;
        QTest::newRow("blocked window") << QByteArray("grid") << int(Qt::Key_A) << none << true;
    }

    void passedKeys()
    {
        QFETCH(QByteArray, focusItem);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, blocked);
        load("TypeToSearchFixture.qml");
        // Set after load(), because the window does not exist before it.
        m_window->setProperty("typeToSearchBlocked", blocked);
        focus(focusItem.constData());

        QTest::keyClick(m_window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(searchText(), QString());
        QCOMPARE(focusCalls(), 0);
        // Passing a key on also means the grid receives it: Qt::Key_A is 65, so the log must end
        // in "65;". Only the end is compared, so entries logged earlier in the same click do not
        // matter. The Tab row checks just the search text and the focus count.
        if (focusItem == "grid" && key != int(Qt::Key_Tab))
            QVERIFY2(gridKeys().endsWith(QStringLiteral("%1;").arg(key)),
                     qPrintable(gridKeys()));
    }

    void escapeClearsOnlyANonEmptySearch()
    {
        load("TypeToSearchFixture.qml");
        QTest::keyClick(m_window, Qt::Key_Escape);
        // With nothing to clear, Escape reaches the grid and is logged there once.
        QCOMPARE(gridKeys(), QStringLiteral("%1;").arg(int(Qt::Key_Escape)));

        QTest::keyClick(m_window, Qt::Key_Q);
        QCOMPARE(searchText(), QStringLiteral("q"));
        QTest::keyClick(m_window, Qt::Key_Escape);
        QCOMPARE(searchText(), QString());
        // Still the single entry from the first Escape: the one that cleared "q" was consumed.
        QCOMPARE(gridKeys(), QStringLiteral("%1;").arg(int(Qt::Key_Escape)));
        // Only the typed "q" asked for focus; clearing the search did not.
        QCOMPARE(focusCalls(), 1);

        m_controller->setProperty("currentWorkspace", QStringLiteral("online"));
        m_controller->setProperty("onlineSearchText", QStringLiteral("chair"));
        // Both searches hold text, so this shows that Escape clears the one belonging to the
        // current workspace and leaves the other alone.
        m_controller->setProperty("searchText", QStringLiteral("kept"));
        QTest::keyClick(m_window, Qt::Key_Escape);
        QCOMPARE(onlineSearchText(), QString());
        QCOMPARE(searchText(), QStringLiteral("kept"));
    }

    void otherWindowsAndObjectsAreIgnored()
    {
        load("TypeToSearchFixture.qml");
        // A second window of the same application, whose key events also pass through the filter.
        QQuickWindow other;
        other.resize(100, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QTest::keyClick(&other, Qt::Key_A);
        QCOMPARE(searchText(), QString());

        QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
        // Calling the filter directly isolates its return value: false lets the event go on to its
        // receiver. The first call uses an object that is not the window, the second a key release
        // on the right window.
        QVERIFY(!m_filter->eventFilter(m_controller.get(), &press));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
        QVERIFY(!m_filter->eventFilter(m_window, &release));
        QCOMPARE(searchText(), QString());
    }

    // load() still focuses an item named "grid", so the plain fixture needs one too. Only the
    // search text is checked, since typing must work even when the window does not offer the
    // members the filter looks for.
    void windowWithoutTheViewMembersStillSearches()
    {
        load("TypeToSearchPlainFixture.qml");
        QTest::keyClick(m_window, Qt::Key_X);
        QCOMPARE(searchText(), QStringLiteral("x"));
    }
};

QTEST_MAIN(TestTypeToSearchFilter)
#include "tst_typetosearchfilter.moc"
