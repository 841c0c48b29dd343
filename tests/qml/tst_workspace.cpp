/*
 * Drives the real main window through MainWindowFixture and compares two sides of it: the QML
 * items, looked up by object name, and the AppController state behind them. Each test builds its
 * own fixture, starts it, fetches the items it needs and then acts by mouse, keyboard or a direct
 * controller call. The tests share the settings store, which is why it is emptied before each one.
 * The window width given to the fixture matters, since it decides whether the sidebar begins as a
 * full column or as a rail. Plain comparisons demand the result at once, while the QTRY forms
 * allow for layout, animation or scanning to finish.
 */
#include "MainWindowFixture.h"

#include "app/AppController.h"
#include "app/ApplicationEntry.h"
#include "app/TypeToSearchFilter.h"
#include "search/LibraryFolderModel.h"

#include <QApplication>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QStyleHints>
#include <QWheelEvent>
#include <QtTest>
#include <QtQuickTest/quicktest.h>

// The workspace around the grids: the sidebar in both forms with its folder
// section and collection scope, the browser column's header strip and
// notification panel, and the search island, on the real controller.
class TestWorkspace : public QObject
{
    Q_OBJECT

private:
    // Reads a property as a string. A null object or an unknown property gives an empty string, so
    // a comparison with real text fails cleanly instead of crashing. An expected empty text also
    // matches a missing object, so check the object itself where that difference matters.
    static QString text(QObject *object, const char *property = "text")
    {
        return object ? object->property(property).toString() : QString();
    }

    // Accepts null, which counts as not visible. isVisible() reports effective visibility, so an
    // item inside a hidden parent is false here even if its own flag is on.
    static bool visible(QQuickItem *item) { return item && item->isVisible(); }

    // Searches depth first along the visual tree, root included, and returns the first item with
    // the name or null. It serves the window that collapseSurvivesARestart() loads on its own
    // engine, beside the one the fixture holds.
    static QQuickItem *findItem(QQuickItem *root, const QString &name)
    {
        if (!root)
            return nullptr;
        if (root->objectName() == name)
            return root;
        // childItems() follows the visual parents rather than QObject ownership, so items that
        // were reparented into the scene are found where they are drawn.
        for (QQuickItem *child : root->childItems()) {
            if (QQuickItem *found = findItem(child, name))
                return found;
        }
        return nullptr;
    }

    // The mark between breadcrumb parts, with two spaces on both sides. The spaces belong to the
    // compared text, so a change of spacing in the header or title bar has to be made here as
    // well.
    static QString separator() { return QStringLiteral("  \u203A  "); }

    // Looks the area up inside one entry instead of the whole window, because the sidebar entries
    // use the same inner names: "mouse" exists in the library, online and favorites entries alike.
    static QQuickItem *entryArea(MainWindowFixture &fixture, const QString &entry,
                                 const QString &area)
    {
        return fixture.item(fixture.object(entry), area);
    }

    // Creates the directories under the fixture's home and adds each one to the library, then
    // waits once for the work of all of them. It stops at the first directory that cannot be made,
    // leaving the earlier ones added. Calling it again adds to the folders already present, as
    // folderSection() does to go from three to five.
    static bool makeFolders(MainWindowFixture &fixture, const QStringList &names)
    {
        for (const QString &name : names) {
            // mkpath() also succeeds for a directory that already exists, so a false result means
            // that the path could not be created.
            const QString path = QDir(fixture.homePath()).filePath(name);
            if (!QDir().mkpath(path))
                return false;
            QMetaObject::invokeMethod(&fixture.controller(), "addLibraryFolder",
                                      Q_ARG(QUrl, QUrl::fromLocalFile(path)));
        }
        return fixture.waitForIdle();
    }

    // Counts rows in the model, not delegates in the list. The number is right even for rows
    // scrolled out of view, for which the list may hold no item.
    static int folderRows(MainWindowFixture &fixture)
    {
        return fixture.controller().foldersModel()->rowCount();
    }

    // Returns the delegate the list currently has for the row, or null when it has none, as for a
    // row outside the created range or just after a reload. Callers therefore retry with
    // QTRY_VERIFY and fetch the pointer again after anything that can rebuild the rows.
    static QQuickItem *folderRow(MainWindowFixture &fixture, int index)
    {
        QQuickItem *list = fixture.item(QStringLiteral("localLibraryFolderList"));
        QQuickItem *row = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row),
                                  Q_ARG(int, index));
        return row;
    }

    // Sends one press and release per character to the window, so the text lands wherever the
    // keyboard focus is; focus the field first. toLatin1() turns characters outside Latin-1 into a
    // null character, so keep the typed text within that range.
    static void typeText(MainWindowFixture &fixture, const QString &typed)
    {
        for (const QChar c : typed)
            QTest::keyClick(fixture.window(), c.toLatin1());
    }

private slots:
    // A skip in initTestCase() skips the whole class, so on a machine without a usable display no
    // test tries to open a window and fails for that reason.
    void initTestCase()
    {
        const QString reason = MainWindowFixture::displaySkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    // QSettings keeps the first settings location of the process, so the
    // layout choices of one test would reach the next: start each afresh.
    void init()
    {
        QSettings store;
        store.clear();
        // Writes the emptied store out at once, so that settings objects opened by the next
        // controller do not read the values of the test before.
        store.sync();
    }

    // --- Sidebar

    void railAtTheMinimumWidth()
    {
        // 1050 px is too narrow for the full column: sidebar 245, default inspector 442, gaps 14
        // and the browser's minimum of 420 add up to 1121. The window therefore shows the rail
        // although the stored choice is still "expanded".
        MainWindowFixture fixture({QSize(1050, 700), true, true});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        // Counts changes of the stored choice only. A switch to the rail that comes from the
        // window width must not show up here, or a narrow window would overwrite what the user
        // chose.
        QSignalSpy collapsedSpy(&controller, &AppController::sidebarCollapsedChanged);
        QQuickItem *sidebar = fixture.item(QStringLiteral("sidebar"));
        QQuickItem *rail = fixture.item(QStringLiteral("collapsedSidebar"));
        QQuickItem *column = fixture.item(QStringLiteral("expandedSidebar"));
        QQuickItem *expand = fixture.item(QStringLiteral("expandSidebarButton"));
        QVERIFY(sidebar && rail && column && expand);

        QVERIFY(!controller.sidebarCollapsed());
        QVERIFY(rail->isVisible());
        QVERIFY(!column->isVisible());
        QCOMPARE(sidebar->width(), 60.0);
        QVERIFY(!expand->isEnabled());
        QCOMPARE(text(expand, "hint"), QStringLiteral("Widen window to expand sidebar"));
        // The disabled button still explains itself.
        fixture.hover(expand);
        QTRY_VERIFY_WITH_TIMEOUT(fixture.object(QStringLiteral("expandToolTip"))->property("opened").toBool(),
                                 3000);
        QCOMPARE(text(fixture.object(QStringLiteral("expandToolTip"))),
                 QStringLiteral("Widen window to expand sidebar"));
        // A click on the disabled button must change nothing, neither the stored choice nor the
        // rail on screen.
        fixture.click(expand);
        QVERIFY(!controller.sidebarCollapsed());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("sidebar-rail")).isEmpty());

        // Room again: the stored choice (expanded) comes back by itself.
        QVERIFY(fixture.resizeWindow(QSize(1120, 700)));
        QVERIFY(rail->isVisible());
        // One pixel more than the last rail width. At 1120 the four parts miss the needed 1121 by
        // one, at 1121 they just fit and the full column returns.
        QVERIFY(fixture.resizeWindow(QSize(1121, 700)));
        QTRY_VERIFY(column->isVisible());
        QVERIFY(!rail->isVisible());
        QTRY_COMPARE(sidebar->width(), 245.0);
        // Going from rail to column by resizing alone has not touched the stored choice.
        QCOMPARE(collapsedSpy.count(), 0);
        QVERIFY(!controller.sidebarCollapsed());

        // Collapsed by the user with room to spare: the expand button works.
        fixture.click(fixture.item(QStringLiteral("collapseSidebarButton")));
        QVERIFY(controller.sidebarCollapsed());
        QTRY_VERIFY(rail->isVisible());
        QVERIFY(expand->isEnabled());
        QCOMPARE(text(expand, "hint"), QStringLiteral("Expand sidebar"));
        QTRY_COMPARE(sidebar->width(), 60.0);
        fixture.click(expand);
        QVERIFY(!controller.sidebarCollapsed());
        QTRY_VERIFY(column->isVisible());
        // One change for the user's collapse and one for the expansion after it. A higher count
        // would mean that a width-driven switch had written to the setting as well.
        QCOMPARE(collapsedSpy.count(), 2);
    }

    // Each threshold is the sum of the full sidebar (245), the inspector, the gaps (14) and the
    // browser's minimum width (420). For the narrowest inspector that is 245 + 280 + 14 + 420 =
    // 959, and for the widest 245 + 560 + 14 + 420 = 1239.
    void autoCollapseThreshold_data()
    {
        QTest::addColumn<int>("inspectorWidth");
        QTest::addColumn<int>("threshold");
        QTest::newRow("narrowest inspector") << 280 << 959;
        QTest::newRow("default inspector") << 442 << 1121;
        QTest::newRow("widest inspector") << 560 << 1239;
    }

    // Runs once per data row. The inspector width is set through the controller after the start,
    // so the test also shows that the threshold follows the inspector instead of being a fixed
    // number.
    void autoCollapseThreshold()
    {
        QFETCH(int, inspectorWidth);
        QFETCH(int, threshold);
        MainWindowFixture fixture({QSize(1300, 700), true, false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        fixture.controller().setInspectorWidth(inspectorWidth);
        QQuickItem *rail = fixture.item(QStringLiteral("collapsedSidebar"));

        // Tests both sides of the boundary, where the threshold itself already counts as wide. For
        // 1121 the widths are 1050 and 1120 with the rail, then 1121 and 1122 without it. For 959
        // the three widths near the threshold are below 1050 and are passed over, which leaves
        // 1050 as a wide case.
        for (const int width : {1050, threshold - 1, threshold, threshold + 1}) {
            if (width < 1050)
                continue;
            QVERIFY(fixture.resizeWindow(QSize(width, 700)));
            const bool narrow = width < threshold;
            // The X server may still answer an earlier resize: settle first.
            QTRY_COMPARE(fixture.window()->width(), width);
            // The window's own flag is awaited first; once it has settled, the rail must agree
            // with it without further waiting.
            QTRY_COMPARE(fixture.windowProperty("autoCollapseSidebar").toBool(), narrow);
            QCOMPARE(rail->isVisible(), narrow);
        }
        QVERIFY(!fixture.controller().sidebarCollapsed());
    }

    // Collapses the sidebar in the fixture's window, then builds a second controller and view in
    // the same process. The second controller can know of the collapse only through the stored
    // settings.
    void collapseSurvivesARestart()
    {
        MainWindowFixture fixture({QSize(1300, 760), true, false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        fixture.click(fixture.item(QStringLiteral("collapseSidebarButton")));
        QVERIFY(fixture.controller().sidebarCollapsed());

        // A second run over the same home starts with the rail.
        AppController second;
        QVERIFY(second.sidebarCollapsed());
        // Declared after the controller so that it is destroyed before it: the view on this engine
        // refers to the controller and must not outlive it.
        QQmlApplicationEngine engine;
        ApplicationEntry::setUpEngine(engine, second);
        ApplicationEntry::loadView(engine, QStringLiteral("Main"));
        QVERIFY(!engine.rootObjects().isEmpty());
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        QVERIFY(window);
        // 1300 px is above the 1121 px threshold, so the rail cannot come from a lack of room. The
        // next two checks separate the causes: the stored choice is on, the automatic collapse is
        // off.
        window->resize(1300, 760);
        QVERIFY(window->property("sidebarCollapsed").toBool());
        QVERIFY(!window->property("autoCollapseSidebar").toBool());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem *rail = findItem(window->contentItem(), QStringLiteral("collapsedSidebar"));
        QVERIFY(rail && rail->isVisible());
        QVERIFY(!findItem(window->contentItem(), QStringLiteral("expandedSidebar"))->isVisible());
        second.shutdown();
    }

    // Walks through the ways to change the workspace: entry clicks, a controller call and the rail
    // tiles. The steps build on each other, so the workspace and the state of the folder section
    // carry over from one block to the next.
    void workspaceEntries()
    {
        MainWindowFixture fixture({QSize(1300, 800), true, false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QSignalSpy workspaceSpy(&controller, &AppController::currentWorkspaceChanged);
        QObject *libraryEntry = fixture.object(QStringLiteral("libraryEntry"));
        QObject *onlineEntry = fixture.object(QStringLiteral("onlineEntry"));
        QObject *favoritesEntry = fixture.object(QStringLiteral("favoritesEntry"));
        QVERIFY(libraryEntry && onlineEntry && favoritesEntry);
        QVERIFY(libraryEntry->property("active").toBool());

        // The active entry clicked again: nothing at all.
        fixture.click(entryArea(fixture, QStringLiteral("libraryEntry"), QStringLiteral("mouse")));
        QCOMPARE(workspaceSpy.count(), 0);

        fixture.click(entryArea(fixture, QStringLiteral("favoritesEntry"), QStringLiteral("mouse")));
        QCOMPARE(controller.currentWorkspace(), QStringLiteral("favorites"));
        QVERIFY(controller.favoritesOnly());
        QVERIFY(favoritesEntry->property("active").toBool());
        QVERIFY(!libraryEntry->property("active").toBool());
        fixture.click(entryArea(fixture, QStringLiteral("onlineEntry"), QStringLiteral("mouse")));
        QVERIFY(fixture.windowProperty("onlineMode").toBool());
        QVERIFY(!controller.favoritesOnly());
        QVERIFY(onlineEntry->property("active").toBool());
        fixture.click(entryArea(fixture, QStringLiteral("favoritesEntry"), QStringLiteral("mouse")));
        QVERIFY(controller.favoritesOnly());
        fixture.click(entryArea(fixture, QStringLiteral("libraryEntry"), QStringLiteral("mouse")));
        QVERIFY(!controller.favoritesOnly());
        // Four real changes: favorites, online, favorites, library. The first click, on the entry
        // that was already active, adds none.
        QCOMPARE(workspaceSpy.count(), 4);

        // A change made elsewhere moves the mark.
        controller.setCurrentWorkspace(QStringLiteral("online"));
        QVERIFY(onlineEntry->property("active").toBool());
        QVERIFY(!libraryEntry->property("active").toBool());
        // Back to the library before the disclosure is tested, so that the later click on the
        // library row is again a click on the active entry and must not count as a change.
        controller.setCurrentWorkspace(QStringLiteral("library"));

        // The disclosure only toggles the folder section; the rest of the row
        // leaves it alone.
        QObject *sidebar = fixture.object(QStringLiteral("sidebar"));
        QQuickItem *arrow = entryArea(fixture, QStringLiteral("libraryEntry"), QStringLiteral("arrowMouse"));
        QQuickItem *section = fixture.item(QStringLiteral("libraryFolderSection"));
        QCOMPARE(arrow->width(), 32.0);
        QCOMPARE(text(fixture.object(libraryEntry, QStringLiteral("disclosureMark"))), QStringLiteral("\u25B8"));
        QVERIFY(!section->isVisible());
        // Starts the count afresh, so that the zero checked after the disclosure and row clicks
        // covers just those two.
        workspaceSpy.clear();
        QCOMPARE(text(fixture.object(libraryEntry, QStringLiteral("arrowToolTip"))),
                 QStringLiteral("Show library folders"));
        fixture.click(arrow);
        QVERIFY(sidebar->property("localLibraryExpanded").toBool());
        QCOMPARE(text(fixture.object(libraryEntry, QStringLiteral("arrowToolTip"))),
                 QStringLiteral("Hide library folders"));
        // The tooltip shows after the delay with the new text.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.object(libraryEntry, QStringLiteral("arrowToolTip"))
                                     ->property("visible").toBool(), 3000);
        QVERIFY(section->isVisible());
        QCOMPARE(text(fixture.object(libraryEntry, QStringLiteral("disclosureMark"))), QStringLiteral("\u25BE"));
        // A click beside the arrow, on the same row. The section has to stay open, which shows
        // that the two mouse areas do not both react to one click.
        fixture.click(entryArea(fixture, QStringLiteral("libraryEntry"), QStringLiteral("mouse")));
        QVERIFY(sidebar->property("localLibraryExpanded").toBool());
        QCOMPARE(workspaceSpy.count(), 0);

        // Rail tiles choose workspaces too.
        fixture.click(fixture.item(QStringLiteral("collapseSidebarButton")));
        QTRY_VERIFY(fixture.item(QStringLiteral("collapsedSidebar"))->isVisible());
        // Visible before the split view has narrowed it: wait for the rail.
        QTRY_COMPARE(fixture.item(QStringLiteral("sidebar"))->width(), 60.0);
        fixture.click(fixture.item(fixture.object(QStringLiteral("favoritesRailTile")),
                                   QStringLiteral("collapsedNavMouse")));
        QCOMPARE(controller.currentWorkspace(), QStringLiteral("favorites"));
        QVERIFY(fixture.object(QStringLiteral("favoritesRailTile"))->property("active").toBool());
        fixture.click(fixture.item(fixture.object(QStringLiteral("libraryRailTile")),
                                   QStringLiteral("collapsedNavMouse")));
        QCOMPARE(controller.currentWorkspace(), QStringLiteral("library"));
        fixture.click(fixture.item(QStringLiteral("expandSidebarButton")));
        // The folder section is back without another click on the arrow: its open state outlived
        // the time the sidebar spent as a rail.
        QTRY_VERIFY(section->isVisible());
    }

    // Collapsing shows the rail at once, but the split view narrows the
    // sidebar only on the window's next layout pass: until then the rail's
    // tiles span the old width. A click aimed from that geometry landed in
    // the browser column once the pass ran, so points come from the settled
    // layout.
    void railTileClickRightAfterCollapsing()
    {
        MainWindowFixture fixture({QSize(1300, 800), true, false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QQuickItem *sidebar = fixture.item(QStringLiteral("sidebar"));
        QQuickItem *tile = fixture.item(fixture.object(QStringLiteral("favoritesRailTile")),
                                        QStringLiteral("collapsedNavMouse"));
        QVERIFY(sidebar && tile);
        QCOMPARE(sidebar->width(), 245.0);

        // Set directly on the controller and followed by immediate checks, because the state
        // before the layout pass is what matters here. Anything that runs the event loop at this
        // point could let the pass happen and remove the case under test.
        controller.setSidebarCollapsed(true);
        QVERIFY(fixture.item(QStringLiteral("collapsedSidebar"))->isVisible());
        QVERIFY(QQuickTest::qIsPolishScheduled(fixture.window()));
        QCOMPARE(sidebar->width(), 245.0);
        // The tile is still wider than the whole rail will be, so a position derived from its
        // present geometry may lie outside the sidebar once that has narrowed.
        QVERIFY(tile->width() > 60.0);

        // Asking for the point must itself complete the pending layout. The checks after it
        // confirm this: no polish is left to do and the sidebar has its final 60 px.
        const QPoint point = fixture.windowPoint(tile);
        QVERIFY(!QQuickTest::qIsPolishScheduled(fixture.window()));
        QCOMPARE(sidebar->width(), 60.0);
        // The x position has to lie within the rail. The middle of a 245 px sidebar, by contrast,
        // is near 122, well inside the browser column after the collapse.
        QVERIFY2(point.x() > 0 && point.x() < 60, qPrintable(QString::number(point.x())));
        fixture.clickAt(point);
        QCOMPARE(controller.currentWorkspace(), QStringLiteral("favorites"));
        fixture.click(fixture.item(fixture.object(QStringLiteral("libraryRailTile")),
                                   QStringLiteral("collapsedNavMouse")));
        QCOMPARE(controller.currentWorkspace(), QStringLiteral("library"));
    }

    // The collection scope lives in two places, the panel's active type and parent and the
    // controller's class and path. The test changes the scope through the panel and checks that
    // both stay in step while the workspace and the form of the sidebar change.
    void collectionScopeSurvives()
    {
        MainWindowFixture fixture({QSize(1300, 800), true, false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QObject *panel = fixture.object(QStringLiteral("collectionPanel"));
        QVERIFY(panel);
        QCOMPARE(fixture.object(QStringLiteral("sidebar"))->property("collectionPanel").value<QObject *>(),
                 panel);

        // Untyped parameters of a QML function are QVariants to the meta-object system, so the
        // arguments are wrapped as such; a plain QString argument would not match the signature.
        // The empty QVariant stands for no parent and reads back as an empty string.
        QMetaObject::invokeMethod(panel, "selectCollection", Q_ARG(QVariant, QStringLiteral("material")),
                                  Q_ARG(QVariant, QVariant()));
        QCOMPARE(panel->property("activeCollectionType").toString(), QStringLiteral("material"));
        QCOMPARE(panel->property("activeCollectionParent").toString(), QString());
        QCOMPARE(controller.collectionTechnicalClass(), QStringLiteral("material"));

        // The folder section has to be open before the collapse, since its return to view is what
        // tells below that the full column is shown again.
        fixture.object(QStringLiteral("sidebar"))->setProperty("localLibraryExpanded", true);
        controller.setCurrentWorkspace(QStringLiteral("favorites"));
        controller.setCurrentWorkspace(QStringLiteral("library"));
        controller.setSidebarCollapsed(true);
        QTRY_VERIFY(fixture.item(QStringLiteral("collapsedSidebar"))->isVisible());
        controller.setSidebarCollapsed(false);
        QTRY_VERIFY(fixture.item(QStringLiteral("libraryFolderSection"))->isVisible());
        QCOMPARE(panel->property("activeCollectionType").toString(), QStringLiteral("material"));
        QCOMPARE(controller.collectionTechnicalClass(), QStringLiteral("material"));

        // A class without a path; then a path, stored by the controller in
        // its normal form; then cleared.
        QMetaObject::invokeMethod(panel, "selectCollection", Q_ARG(QVariant, QStringLiteral("hdri")),
                                  Q_ARG(QVariant, QString()));
        QCOMPARE(panel->property("activeCollectionParent").toString(), QString());
        QCOMPARE(controller.collectionTechnicalClass(), QStringLiteral("hdri"));
        QCOMPARE(controller.collectionTaxonomyPath(), QString());
        QMetaObject::invokeMethod(panel, "selectCollection", Q_ARG(QVariant, QStringLiteral("material")),
                                  Q_ARG(QVariant, QStringLiteral("Wood\\Oak")));
        // The two sides hold different forms of the path: the panel keeps the text as it was
        // passed, with its backslash and capitals, while the controller holds the lower-cased form
        // with a forward slash.
        QCOMPARE(panel->property("activeCollectionParent").toString(), QStringLiteral("Wood\\Oak"));
        QCOMPARE(controller.collectionTaxonomyPath(), QStringLiteral("wood/oak"));
        QMetaObject::invokeMethod(panel, "clearCollection");
        QCOMPARE(panel->property("activeCollectionType").toString(), QString());
        QCOMPARE(panel->property("activeCollectionParent").toString(), QString());
        QCOMPARE(controller.collectionTechnicalClass(), QString());
        QCOMPARE(controller.collectionTaxonomyPath(), QString());
    }

    // --- Folder section

    void folderSection()
    {
        // Goes from an empty library to five folders and then tries the row gestures on them.
        // Later steps depend on the folders, their order and the scroll position left by earlier
        // ones, so a new step has to restore what it changes.
        MainWindowFixture fixture({QSize(1300, 860), true, false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        fixture.object(QStringLiteral("sidebar"))->setProperty("localLibraryExpanded", true);
        QQuickItem *list = fixture.item(QStringLiteral("localLibraryFolderList"));
        QVERIFY(list);
        // With no folders either state of the list is accepted. The height checked below is what
        // counts for an empty library.
        QTRY_VERIFY(list->isVisible() || folderRows(fixture) == 0);

        // An empty library: buttons shown, the list 0 px high.
        QCOMPARE(folderRows(fixture), 0);
        QVERIFY(visible(fixture.item(QStringLiteral("addFolderButton"))));
        QVERIFY(visible(fixture.item(QStringLiteral("rescanAllButton"))));
        QTRY_COMPARE(list->height(), 0.0);

        QVERIFY(makeFolders(fixture, {QStringLiteral("Alpha"), QStringLiteral("beta"),
                                      QStringLiteral("Gamma")}));
        QTRY_COMPARE(folderRows(fixture), 3);
        // With three folders the height follows the rows. With five, further down, it reaches only
        // 168 px and the remaining rows have to be scrolled to.
        QTRY_COMPARE(list->height(), 130.0);
        QVERIFY(makeFolders(fixture,
                            {QStringLiteral("delta"),
                             QStringLiteral("Epsilon with a very long folder name that cannot fit "
                                            "in the sidebar at all")}));
        QTRY_COMPARE(folderRows(fixture), 5);
        QTRY_COMPARE(list->height(), 168.0);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("sidebar-expanded-folders")).isEmpty());
        // The user sees that there is more (a scroll bar that stays), and the
        // wheel over the rows brings the last folder into view.
        QQuickItem *scrollBar = fixture.item(list, QStringLiteral("folderListScrollBar"));
        QVERIFY(scrollBar);
        QVERIFY(scrollBar->isVisible());
        QCOMPARE(scrollBar->property("policy").toInt(), 2 /* ScrollBar.AlwaysOn */);
        for (int turn = 0; turn < 6; ++turn) {
            const QPointF local = fixture.windowPoint(list, QPointF(60, 80));
            // One wheel notch downwards, as an angle delta of 120 is a notch in Qt. The event is
            // allocated on the heap because postEvent() takes ownership of it and deletes it after
            // delivery.
            auto *wheel = new QWheelEvent(local, fixture.window()->mapToGlobal(local.toPoint()),
                                          QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                                          Qt::NoScrollPhase, false);
            QCoreApplication::postEvent(fixture.window(), wheel);
            // Delivers the posted event now, so each turn acts on the position left by the one
            // before it. The point is computed anew per turn for the same reason.
            QCoreApplication::sendPostedEvents(fixture.window());
        }
        // The end of the list is reached when the scroll offset plus the visible height equals the
        // full content height. The wait leaves time for the scrolling to settle.
        QTRY_COMPARE(list->property("contentY").toReal() + list->height(),
                     list->property("contentHeight").toReal());

        // Ordered by lower-cased path; the long name elides in the middle.
        QCOMPARE(text(fixture.object(folderRow(fixture, 1), QStringLiteral("folderNameText"))),
                 QStringLiteral("beta"));
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QQuickItem *longRow = nullptr;
        // Ignoring case, the order is Alpha, beta, delta, Epsilon, Gamma, which puts the long name
        // at index 3. A case-sensitive order would have placed it at index 1, before beta. The row
        // may have no delegate until the view has moved, hence the retry.
        QTRY_VERIFY((longRow = folderRow(fixture, 3)) != nullptr);
        QObject *longName = fixture.object(longRow, QStringLiteral("folderNameText"));
        QObject *longPath = fixture.object(longRow, QStringLiteral("folderPathText"));
        QCOMPARE(longName->property("elide").toInt(), int(Qt::ElideMiddle));
        QCOMPARE(longPath->property("elide").toInt(), int(Qt::ElideMiddle));
        QTRY_VERIFY(longName->property("truncated").toBool());
        QVERIFY(longPath->property("truncated").toBool());
        // Folder names come from the file system and may contain markup characters. As plain text
        // they are shown literally rather than interpreted.
        QCOMPARE(longName->property("textFormat").toInt(), int(Qt::PlainText));
        // The settings button stays at the sidebar's bottom.
        QQuickItem *settings = fixture.item(QStringLiteral("settingsButton"));
        // The lower edge is 16 px above the window's bottom, so at 844 in a window 860 px high. It
        // must hold even with the folder section open and its list full.
        QCOMPARE(qRound(settings->mapToScene(QPointF(0, settings->height())).y()),
                 fixture.window()->height() - 16);

        // Back to the top, because the gestures below use rows 0 and 1, which may have no
        // delegates while the view is at the end.
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = folderRow(fixture, 0)) != nullptr);
        const qint64 firstId = row->property("folderId").toLongLong();
        QVERIFY(firstId > 0);

        // A single left click: nothing.
        QSignalSpy scanningSpy(&controller, &AppController::scanningChanged);
        QSignalSpy workspaceSpy(&controller, &AppController::currentWorkspaceChanged);
        fixture.click(fixture.item(row, QStringLiteral("folderMouse")));
        // Gives a delayed reaction time to appear. Checked right after the click, the zeros would
        // prove nothing about an action that starts from a timer.
        QTest::qWait(400);
        QCOMPARE(scanningSpy.count(), 0);
        QCOMPARE(workspaceSpy.count(), 0);
        QVERIFY(!fixture.object(QStringLiteral("removeDialog"))->property("visible").toBool());

        // "Rescan" is disabled while a scan runs; "Add Folder" stays available.
        QQuickItem *rescanAll = fixture.item(QStringLiteral("rescanAllButton"));
        // Has to be registered before the click that logs the message. Qt Test also fails the
        // function if the announced message never arrives, so this doubles as a check that the
        // click reached the handler.
        QTest::ignoreMessage(QtDebugMsg, "Rescan click dispatched");
        fixture.click(rescanAll);
        // The scan state has to be set by the time the click returns. That leaves no gap in which
        // a second click on the still enabled button could start another scan.
        QVERIFY(controller.scanning());
        QVERIFY(!rescanAll->isEnabled());
        QVERIFY(fixture.item(QStringLiteral("addFolderButton"))->isEnabled());
        QVERIFY(fixture.waitForIdle());
        QTRY_VERIFY(rescanAll->isEnabled());

        // A left or right double-click and the rescan button each start one
        // scan batch for the row, and ask nothing.
        QObject *dialog = fixture.object(QStringLiteral("removeDialog"));
        // 0 is a left double-click, 1 a right double-click and 2 the row's rescan button. The
        // number is also the message printed if a gesture starts no scan.
        const QList<int> gestures{0, 1, 2};
        for (const int gesture : gestures) {
            // Fetched again for each gesture, because the end of the previous scan may have
            // reloaded the model and destroyed the old delegate.
            QTRY_VERIFY((row = folderRow(fixture, 0)) != nullptr);
            QSignalSpy batchSpy(&controller, &AppController::scanningChanged);
            const QPoint point = fixture.windowPoint(row, QPointF(60, 20));
            if (gesture == 0)
                QTest::mouseDClick(fixture.window(), Qt::LeftButton, Qt::NoModifier, point);
            else if (gesture == 1)
                QTest::mouseDClick(fixture.window(), Qt::RightButton, Qt::NoModifier, point);
            else
                fixture.click(fixture.item(row, QStringLiteral("folderRescanButton")));
            // A quick scan may be over before this line runs, so a signal already recorded counts
            // as a start just as a running scan does.
            QVERIFY2(controller.scanning() || !batchSpy.isEmpty(), qPrintable(QString::number(gesture)));
            QVERIFY(fixture.waitForIdle());
            // A right-click is held back for the double-click interval before it asks for removal.
            // Waiting 100 ms longer than that would reveal a request that the double-click failed
            // to cancel.
            QTest::qWait(qApp->styleHints()->mouseDoubleClickInterval() + 100);
            // One change to scanning and one back, which makes a single batch. A double-click
            // handled twice would give more.
            QCOMPARE(batchSpy.count(), 2);
            QVERIFY(!controller.scanning());
            QVERIFY(!dialog->property("visible").toBool());
        }

        // A right-click asks to remove that row's folder.
        QTRY_VERIFY((row = folderRow(fixture, 1)) != nullptr);
        // Id and path are read before the click, so the dialog is compared with the row as it was
        // when the user aimed at it.
        const qint64 secondId = row->property("folderId").toLongLong();
        const QString secondPath = row->property("folderPath").toString();
        fixture.click(fixture.item(row, QStringLiteral("folderMouse")), Qt::RightButton);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("folderId").toLongLong(), secondId);
        // The question names the folder it is about.
        QCOMPARE(dialog->property("bodyText").toString(),
                 QStringLiteral("Remove the folder ") + secondPath
                     + QStringLiteral(" from the index? Source files will not be deleted."));
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Closing the dialog without confirming leaves all five folders in the index.
        QCOMPARE(folderRows(fixture), 5);
    }

    // A right-click waits out the double-click interval before it asks; a
    // folder-model reload meanwhile (a scan ending) replaces every row, and
    // the request must survive it.
    void removalSurvivesAFolderReload()
    {
        MainWindowFixture fixture({QSize(1300, 860), true, false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        fixture.object(QStringLiteral("sidebar"))->setProperty("localLibraryExpanded", true);
        QVERIFY(makeFolders(fixture, {QStringLiteral("Alpha"), QStringLiteral("Beta")}));
        QTRY_COMPARE(folderRows(fixture), 2);
        auto *folders = static_cast<LibraryFolderModel *>(controller.foldersModel());
        // Reads all rows out of the model and then sets them again unchanged. The ids and paths
        // stay the same, but the view has to build new delegates, as after the end of a scan. The
        // copy must be complete before setFolders() replaces the contents it came from.
        const auto reload = [folders] {
            QList<QPair<qint64, QString>> rows;
            for (int row = 0; row < folders->rowCount(); ++row) {
                const QModelIndex index = folders->index(row);
                rows.append({index.data(LibraryFolderModel::FolderIdRole).toLongLong(),
                             index.data(LibraryFolderModel::FolderPathRole).toString()});
            }
            folders->setFolders(rows);
        };
        QObject *dialog = fixture.object(QStringLiteral("removeDialog"));

        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = folderRow(fixture, 1)) != nullptr);
        // Rows have just been added, so the layout has to settle before a click is aimed at one of
        // them.
        QVERIFY(fixture.waitForLayout());
        const qint64 folderId = row->property("folderId").toLongLong();
        // QPointer turns null when its object is destroyed. That makes it possible to prove below
        // that the clicked delegate is really gone; a plain pointer would dangle instead.
        QPointer<QQuickItem> clicked(row);
        fixture.click(fixture.item(row, QStringLiteral("folderMouse")), Qt::RightButton);
        reload();
        // Without this check the test could pass with the old row still alive, and then it would
        // say nothing about a request outliving its row.
        QTRY_VERIFY(clicked.isNull());
        QTRY_VERIFY(dialog->property("opened").toBool());
        // The dialog must carry the id read before the reload, so the pending request cannot
        // depend on the delegate that received the click.
        QCOMPARE(dialog->property("folderId").toLongLong(), folderId);
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(folderRows(fixture), 2);
    }

    // --- Header strip

    void headerFollowsTheController()
    {
        // Changes workspace, scope and search text on the controller and reads the result from the
        // header's labels. Most labels are compared right away, since they are bound to the
        // controller; only counts that depend on a model being filled are waited for.
        MainWindowFixture fixture({QSize(1440, 900), true, true});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QQuickItem *header = fixture.item(QStringLiteral("inspectorFooter"));
        QObject *crumb = fixture.object(QStringLiteral("breadcrumbLabel"));
        QObject *title = fixture.object(QStringLiteral("titleLabel"));
        QObject *count = fixture.object(QStringLiteral("countLabel"));
        QVERIFY(header && crumb && title && count);
        QCOMPARE(header->height(), 68.0);
        // The strip spans the browser column exactly, not the window, and begins 42 px below the
        // window's top edge.
        QCOMPARE(header->width(), fixture.item(QStringLiteral("browser"))->width());
        QCOMPARE(header->mapToScene(QPointF(0, 0)).y(), 42.0);

        QCOMPARE(text(crumb), QStringLiteral("Workspace") + separator() + QStringLiteral("Local Library"));
        QCOMPARE(text(title), QStringLiteral("All assets"));
        // The title bar names the page as well.
        QObject *location = fixture.object(QStringLiteral("locationLabel"));
        QVERIFY(location);
        QCOMPARE(text(location), QStringLiteral("Workspace") + separator() + QStringLiteral("Local Library"));
        // Builds the expected count text and uses the singular for exactly 1: 1 gives "1 asset",
        // while 0 and 7 give "0 assets" and "7 assets".
        const auto counted = [](int number, const char *one, const char *many) {
            return QStringLiteral("%1 %2").arg(number).arg(QLatin1String(number == 1 ? one : many));
        };

        // The local count reads the local grid; a stand-in until one is handed over.
        QObject *grid = fixture.windowProperty("localGrid").value<QObject *>();
        // Owns the list view if one is created below. Being declared after the fixture, it is
        // destroyed first, while the engine that made the object is still alive.
        std::unique_ptr<QObject> standIn;
        if (!grid) {
            QQmlComponent component(&fixture.engine());
            component.setData("import QtQuick\nListView { model: 7 }", QUrl());
            standIn.reset(component.create());
            QVERIFY(standIn);
            fixture.window()->setProperty("localGrid", QVariant::fromValue(standIn.get()));
            grid = standIn.get();
        }
        // The number is taken from the grid itself, so the check holds whatever assets the fixture
        // provides.
        QTRY_COMPARE(text(count), counted(grid->property("count").toInt(), "asset", "assets"));

        // A type scope is named as its chip names it.
        controller.setCollectionScope(QStringLiteral("material"), QStringLiteral("Wood/Oak"));
        QCOMPARE(text(crumb), QStringLiteral("Workspace") + separator() + QStringLiteral("Local Library")
                                  + separator() + QStringLiteral("Materials") + separator()
                                  + QStringLiteral("wood/oak"));
        QCOMPARE(text(title), QStringLiteral("Materials"));
        // No path is given this time, and the new scope replaces the former one as a whole, path
        // included.
        controller.setCollectionScope(QStringLiteral("hdri"));
        QCOMPARE(text(title), QStringLiteral("HDRIs"));
        // The scope stays in force when the workspace changes: the breadcrumb names Favorites, but
        // the title keeps the name of the type until the scope is cleared.
        controller.setCurrentWorkspace(QStringLiteral("favorites"));
        QCOMPARE(text(title), QStringLiteral("HDRIs"));
        QCOMPARE(text(crumb), QStringLiteral("Workspace") + separator() + QStringLiteral("Favorites")
                                  + separator() + QStringLiteral("HDRIs"));
        controller.setCollectionScope(QString());
        QCOMPARE(text(crumb), QStringLiteral("Workspace") + separator() + QStringLiteral("Favorites"));
        QCOMPARE(text(title), QStringLiteral("Favorites"));
        QCOMPARE(text(location), QStringLiteral("Workspace") + separator() + QStringLiteral("Favorites"));

        // Search text: the last search's total match count. The catalog is
        // empty and Sketchfab out of reach here: every result is local.
        controller.setSearchText(QStringLiteral("brick"));
        auto *results = controller.unifiedSearchModel();
        // Searching takes time, so the test first waits for matches. Comparing the label earlier
        // could succeed with a zero on both sides.
        QTRY_VERIFY(results->property("totalMatchCount").toInt() > 0);
        QVERIFY(controller.onlineCatalogEmpty());
        QTRY_COMPARE(text(count), counted(results->property("totalMatchCount").toInt(), "local result",
                                          "local results"));

        controller.setCurrentWorkspace(QStringLiteral("online"));
        QCOMPARE(text(crumb), QStringLiteral("Workspace") + separator() + QStringLiteral("Online"));
        QCOMPARE(text(title), QStringLiteral("Online assets"));
        QCOMPARE(text(location), QStringLiteral("Workspace") + separator() + QStringLiteral("Online"));
        const QObject *onlineGrid = fixture.windowProperty("onlineGridItem").value<QObject *>();
        // A missing online grid counts as 0, for which the header is expected to say "0 online
        // assets".
        QCOMPARE(text(count), counted(onlineGrid ? onlineGrid->property("count").toInt() : 0,
                                      "online asset", "online assets"));
        controller.setCurrentWorkspace(QStringLiteral("library"));
        controller.setSearchText(QString());
    }

    // Follows the panel through its states and tells them apart by height: 30 px for a notice
    // alone, 62 for activity with a notice, 48 for activity alone, and hidden when there is
    // neither.
    void notificationPanel()
    {
        // The scan below is held before it begins, and its post-scan work
        // too, until the checks of its activity are done: a quick scan may
        // otherwise end during a grab, and one that finds no change ends
        // with no post-scan work at all.
        std::atomic<bool> holdPostScan{false};
        // Starts without permits, so a gate that asks while the hold is on blocks until the test
        // releases some or 30 seconds have passed.
        QSemaphore postScanPermit;
        MainWindowFixture::Options options{QSize(1440, 900), true, true};
        // Called with the kind of work about to begin. Only scans and their follow-up work are
        // held, and only while the flag is set, so the work done at the start runs freely. The
        // flag is atomic because the gate may read it on another thread than the one that sets it.
        options.workerGate = [&holdPostScan, &postScanPermit](const QString &kind) {
            if ((kind == QLatin1String("scan") || kind == QLatin1String("postScan"))
                && holdPostScan.load())
                postScanPermit.tryAcquire(1, 30000); // bounded: a failing test cannot hang
        };
        const auto releasePostScan = qScopeGuard([&postScanPermit] { postScanPermit.release(100); });
        MainWindowFixture fixture(options);
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QQuickItem *panel = fixture.item(QStringLiteral("notificationPanel"));
        QQuickItem *label = fixture.item(QStringLiteral("notificationLabel"));
        QQuickItem *indicator = fixture.item(QStringLiteral("backgroundActivityIndicator"));
        QQuickItem *header = fixture.item(QStringLiteral("inspectorFooter"));
        QVERIFY(panel && label && indicator);
        // The start's thumbnails may still be rendering: the panel shows them.
        QTRY_VERIFY2_WITH_TIMEOUT(!panel->isVisible(),
                                  qPrintable(fixture.windowProperty("notificationText").toString() + " | "
                                             + controller.backgroundActivityLabel()),
                                  30000);
        QCOMPARE(panel->width(), 148.0);

        // The tags are part of the test: they have to appear literally in the label, which shows
        // that a status text is not treated as markup.
        controller.setStatus(QStringLiteral("<b>Library folder removed.</b>"));
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->height(), 30.0);
        QVERIFY(!indicator->isVisible());
        QCOMPARE(text(label), QStringLiteral("<b>Library folder removed.</b>"));
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        // The panel sits at the strip's right end, centred.
        const QRectF inScene = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
        const QRectF strip = header->mapRectToScene(QRectF(0, 0, header->width(), header->height()));
        // The right edge keeps a margin of 24 px to the strip's end. Both rectangles are mapped to
        // the scene first, since the items have different parents and their own coordinates cannot
        // be compared.
        QCOMPARE(inScene.right(), strip.right() - 24);
        QCOMPARE(inScene.center().y(), strip.center().y());

        // A scan starts: activity and notification together, then activity
        // alone once the text times out (checked before the scan can end).
        controller.setStatus(QStringLiteral("Rescanning the library."));
        // Must be set before the rescan starts, or the scan could pass the gate unheld and be over
        // before the checks below have run.
        holdPostScan = true;
        controller.rescanAll();
        QVERIFY(controller.backgroundActivityActive());
        QCOMPARE(panel->height(), 62.0);
        QVERIFY(indicator->isVisible());
        QCOMPARE(text(fixture.object(QStringLiteral("activityLabel"))), QStringLiteral("Scanning"));
        QVERIFY(fixture.object(QStringLiteral("progressSweep"))->property("running").toBool());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("header-activity-notification")).isEmpty());
        // Clearing the text has the effect of a notice that timed out, without the wait. The panel
        // must then shrink to the activity part and stay visible.
        fixture.window()->setProperty("notificationText", QString());
        QCOMPARE(panel->height(), 48.0);
        // The flag goes first, so that work reaching the gate from now on does not wait. The
        // permits then free what is already blocked there; 100 is simply more than can be waiting.
        holdPostScan = false;
        postScanPermit.release(100);
        QVERIFY(fixture.waitForIdle());
        QTRY_VERIFY(!controller.backgroundActivityActive());
        QTRY_VERIFY(!panel->isVisible());
        // The sweep animation has to stop together with the activity, not merely be hidden with
        // the panel.
        QVERIFY(!fixture.object(QStringLiteral("progressSweep"))->property("running").toBool());
    }

    // A notice longer than the header can show (a restore summary naming
    // what it carried): the tooltip that shows it whole wraps inside the
    // window instead of running past its edge.
    void longNoticeToolTipStaysInTheWindow()
    {
        MainWindowFixture fixture({QSize(1050, 680), true, true});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QString message = QStringLiteral("The library was restored from its last good copy of "
                                         "14 December 2026, 09:12. Carried over from the damaged "
                                         "file:");
        // Makes the notice long enough to need several lines. The number is padded to four digits
        // and fills both places in the pattern, so i = 7 adds " tags of Brick_0007 and
        // Oak_Planks_0007,".
        for (int i = 1; i <= 12; ++i)
            message += QStringLiteral(" tags of Brick_%1 and Oak_Planks_%1,").arg(i, 4, 10, QLatin1Char('0'));
        message += QStringLiteral(" and 3 favourites.");
        fixture.controller().setStatus(message);
        QQuickItem *panel = fixture.item(QStringLiteral("notificationPanel"));
        QVERIFY(fixture.waitForLayout());
        QVERIFY(panel->isVisible());
        fixture.hover(panel);
        QObject *tip = fixture.object(QStringLiteral("notificationToolTip"));
        QTRY_VERIFY_WITH_TIMEOUT(tip->property("visible").toBool(), 5000);
        // A popup is already visible while its opening transition runs and counts as opened only
        // after that. Its geometry is measured from here on, when it no longer moves.
        QTRY_VERIFY(tip->property("opened").toBool());
        auto *content = tip->property("contentItem").value<QQuickItem *>();
        QVERIFY(content);
        QCOMPARE(content->property("text").toString(), message);
        QVERIFY(content->property("lineCount").toInt() > 1);
        const QRectF shown = content->mapRectToScene(QRectF(0, 0, content->width(), content->height()));
        const QRectF window(0, 0, fixture.window()->width(), fixture.window()->height());
        // The whole text rectangle, in scene coordinates, has to lie inside the window. On failure
        // the message gives its position and size, which shows the edge it crossed.
        QVERIFY2(window.contains(shown),
                 qPrintable(QStringLiteral("tooltip text at %1,%2 %3x%4")
                                .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
        // Every line is drawn: the text is as tall as its lines.
        QVERIFY(content->height() >= content->property("contentHeight").toReal() - 1);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("header-notice-tooltip-1050")).isEmpty());
    }

    // Two sizes for the two layouts: at 1440 px the sidebar is a full column, while 1050 px lies
    // below the threshold, which gives the rail and a narrower header.
    void longNotificationReadsWhole_data()
    {
        QTest::addColumn<QSize>("windowSize");
        QTest::newRow("1440x900") << QSize(1440, 900);
        QTest::newRow("1050x680") << QSize(1050, 680);
    }

    // A long status text is not cut at a fixed width: the panel widens into
    // the room the header's texts leave (wrapping onto a second line where
    // that is too narrow), the whole text is the tooltip, it stays up longer
    // the longer it is, and it does not go while the pointer rests on it.
    void longNotificationReadsWhole()
    {
        QFETCH(QSize, windowSize);
        MainWindowFixture fixture({windowSize, true, true});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QQuickItem *panel = fixture.item(QStringLiteral("notificationPanel"));
        QQuickItem *label = fixture.item(QStringLiteral("notificationLabel"));
        QQuickItem *header = fixture.item(QStringLiteral("inspectorFooter"));
        QQuickItem *breadcrumb = fixture.item(QStringLiteral("breadcrumbLabel"));
        QObject *timer = fixture.object(QStringLiteral("notificationTimer"));
        QVERIFY(panel && label && header && breadcrumb && timer);

        const QString message =
            QStringLiteral("Blender import failed: Remote add-on answered that bricks075a.blend could not be read.");
        controller.setStatus(message);
        QVERIFY(fixture.waitForLayout());
        QVERIFY(panel->isVisible());
        QCOMPARE(text(label), message);
        // Not truncated means that the text fits as laid out, on one line or wrapped. The message
        // gives both widths, which helps to tell a narrow header from a panel that did not grow.
        QVERIFY2(!label->property("truncated").toBool(),
                 qPrintable(QStringLiteral("panel %1 px of header %2 px").arg(panel->width()).arg(header->width())));
        QVERIFY(panel->width() > 148);
        // The texts on the left keep their room.
        const QRectF panelRect = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
        // Uses the breadcrumb's implicit width, the room its text asks for. The item's actual
        // width could already have been squeezed by the panel, and the overlap would go unnoticed.
        const QRectF crumbRect =
            breadcrumb->mapRectToScene(QRectF(0, 0, breadcrumb->implicitWidth(), breadcrumb->height()));
        QVERIFY(panelRect.left() >= crumbRect.right());
        QCOMPARE(text(fixture.object(QStringLiteral("notificationToolTip"))), message);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("header-notification-long-%1").arg(windowSize.width()))
                     .isEmpty());

        // Read time: 3 s for a short text, more for a long one.
        QVERIFY(timer->property("interval").toInt() >= 1000 + 60 * int(message.size()));
        controller.setStatus(QStringLiteral("Scan complete."));
        QCOMPARE(timer->property("interval").toInt(), 3000);
        // A short text brings back the usual width, 148 px or 23.5 % of the header if that is
        // less. In the 1440 px window the header is 739 px wide and 148 applies; at 1050 px it is
        // 534 px, which gives about 125.5.
        QCOMPARE(panel->width(), qMin(148.0, 0.235 * header->width()));

        // The pointer on the text holds it.
        fixture.hover(panel);
        QTRY_VERIFY(fixture.windowProperty("notificationHeld").toBool());
        // Emits the timer's signal by hand, so its handler runs at once and the test need not wait
        // out the interval. With the pointer on the panel the text has to stay.
        QVERIFY(QMetaObject::invokeMethod(timer, "triggered"));
        QCOMPARE(fixture.windowProperty("notificationText").toString(), QStringLiteral("Scan complete."));
        // Moves the pointer to the lower left corner, far from the header, so that the hold ends.
        // The same signal then has to clear the text.
        QTest::mouseMove(fixture.window(), QPoint(5, windowSize.height() - 5));
        QTRY_VERIFY(!fixture.windowProperty("notificationHeld").toBool());
        QVERIFY(QMetaObject::invokeMethod(timer, "triggered"));
        QCOMPARE(fixture.windowProperty("notificationText").toString(), QString());
    }

    // --- Search island

    void searchIslandTyping()
    {
        // Follows the search text between the field and the controller in both directions. Every
        // block starts from the text and focus the previous one left, so their order matters.
        MainWindowFixture fixture({QSize(1440, 900), true, true});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QQuickItem *island = fixture.item(QStringLiteral("searchIsland"));
        QQuickItem *field = fixture.item(QStringLiteral("search"));
        QQuickItem *browser = fixture.item(QStringLiteral("browser"));
        QVERIFY(island && field && browser);
        QCOMPARE(fixture.windowProperty("searchField").value<QObject *>(), field);
        QCOMPARE(island->height(), 56.0);
        QCOMPARE(island->width(), 520.0);
        QCOMPARE(island->z(), 10.0);
        const QRectF islandRect = island->mapRectToScene(QRectF(0, 0, island->width(), island->height()));
        const QRectF browserRect = browser->mapRectToScene(QRectF(0, 0, browser->width(), browser->height()));
        QCOMPARE(islandRect.bottom(), browserRect.bottom() - 16);
        // Half a pixel of tolerance, because centring an item of even width in a browser of odd
        // width, such as 520 in 739, does not land on a whole pixel.
        QVERIFY(qAbs(islandRect.center().x() - browserRect.center().x()) <= 0.5);
        QCOMPARE(text(field, "placeholderText"), QStringLiteral("Search assets, folders, or tags..."));

        // One write per keystroke, no write-back.
        QSignalSpy textSpy(&controller, &AppController::searchTextChanged);
        fixture.click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        typeText(fixture, QStringLiteral("bri"));
        // Three keys, three changes. If the controller's value were written back into the field
        // and from there to the controller again, the count would be higher or the cursor would
        // jump.
        QCOMPARE(textSpy.count(), 3);
        QCOMPARE(controller.searchText(), QStringLiteral("bri"));
        QVERIFY(fixture.windowProperty("unifiedSearchMode").toBool());
        QCOMPARE(field->property("cursorPosition").toInt(), 3);
        // An edit in the middle keeps the cursor where the user typed.
        field->setProperty("cursorPosition", 1);
        typeText(fixture, QStringLiteral("x"));
        QCOMPARE(controller.searchText(), QStringLiteral("bxri"));
        // With the cursor after the b, typing x turns "bri" into "bxri" and leaves the cursor at
        // 2. A field that had its whole text set again would have moved it elsewhere.
        QCOMPARE(field->property("cursorPosition").toInt(), 2);
        QCOMPARE(textSpy.count(), 4);

        // Texts written elsewhere show at once.
        controller.setSearchText(QStringLiteral("brick"));
        QCOMPARE(text(field), QStringLiteral("brick"));

        // Escape clears and keeps focus, then gives focus up.
        QTest::keyClick(fixture.window(), Qt::Key_Escape);
        QCOMPARE(controller.searchText(), QString());
        QCOMPARE(text(field), QString());
        // The first Escape only empties the text, so the user can type a new search straight away.
        // With nothing left to clear, the second one gives up the focus.
        QVERIFY(field->hasActiveFocus());
        QVERIFY(!fixture.windowProperty("unifiedSearchMode").toBool());
        QTest::keyClick(fixture.window(), Qt::Key_Escape);
        QVERIFY(!field->hasActiveFocus());

        // Ctrl+K selects the whole text.
        controller.setSearchText(QStringLiteral("rock"));
        QTest::keySequence(fixture.window(), QKeySequence(QStringLiteral("Ctrl+K")));
        QTRY_VERIFY(field->hasActiveFocus());
        QCOMPARE(text(field, "selectedText"), QStringLiteral("rock"));

        // Type-to-search from outside the field appends and focuses, cursor at the end.
        TypeToSearchFilter filter(fixture.window(), &controller);
        // Installed on the application for a single key press and removed right after it, so that
        // the other keys of the test reach the window without this filter.
        qApp->installEventFilter(&filter);
        field->setFocus(false);
        // Puts the focus on something other than the field; with the field focused, the key would
        // be ordinary typing and the filter would not be tested.
        fixture.window()->contentItem()->forceActiveFocus();
        QVERIFY(!field->hasActiveFocus());
        QTest::keyClick(fixture.window(), Qt::Key_S);
        qApp->removeEventFilter(&filter);
        // The letter is added to the existing text. "rock" was left selected by Ctrl+K, so a key
        // typed into that selection would have replaced it and left just "s".
        QCOMPARE(controller.searchText(), QStringLiteral("rocks"));
        QTRY_VERIFY(field->hasActiveFocus());
        QCOMPARE(text(field), QStringLiteral("rocks"));
        QCOMPARE(field->property("cursorPosition").toInt(), 5);
        QCOMPARE(text(field, "selectedText"), QString());

        // Blanks only: unified mode on, no chips.
        controller.setSearchText(QStringLiteral("   "));
        // Three blanks are enough to switch the mode, since the text is not empty, but the chips
        // need something to search for.
        QVERIFY(fixture.windowProperty("unifiedSearchMode").toBool());
        QVERIFY(!visible(fixture.item(QStringLiteral("typeChip_mesh"))));
        QVERIFY(!visible(fixture.item(QStringLiteral("localChip"))));
        controller.setSearchText(QString());
    }

    // Covers the chips under the field: the type chips, of which at most one is selected, the
    // independent local switch, and the separate search text of the online workspace.
    void searchIslandChips()
    {
        MainWindowFixture fixture({QSize(1440, 900), true, true});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QQuickItem *field = fixture.item(QStringLiteral("search"));
        QQuickItem *meshes = fixture.item(QStringLiteral("typeChip_mesh"));
        QQuickItem *materials = fixture.item(QStringLiteral("typeChip_material"));
        QQuickItem *hdris = fixture.item(QStringLiteral("typeChip_hdri"));
        QQuickItem *local = fixture.item(QStringLiteral("localChip"));
        QVERIFY(meshes && materials && hdris && local);
        QVERIFY(!meshes->isVisible() && !local->isVisible());

        fixture.click(field);
        typeText(fixture, QStringLiteral("crate"));
        // The chips appear only once there is text. The frame waited for next gives them their
        // final places before any of them is clicked.
        QTRY_VERIFY(meshes->isVisible() && materials->isVisible() && hdris->isVisible());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(local->isVisible());
        QCOMPARE(text(meshes), QStringLiteral("Meshes"));
        QCOMPARE(text(materials), QStringLiteral("Materials"));
        QCOMPARE(text(hdris), QStringLiteral("HDRIs"));
        QCOMPARE(meshes->height(), 24.0);

        struct Step
        {
            QQuickItem *chip;
            QString filter;
        };
        // The order is deliberate. Mesh to material shows that a new choice replaces the old one,
        // material again shows that a second click clears the filter, and the HDRI step selects
        // from the cleared state.
        const QList<Step> steps{{meshes, QStringLiteral("mesh")},
                                {materials, QStringLiteral("material")},
                                {materials, QString()},
                                {hdris, QStringLiteral("hdri")}};
        for (const Step &step : steps) {
            fixture.click(step.chip);
            QCOMPARE(controller.searchTypeFilter(), step.filter);
            // All three chips are compared after every click, so a chip that stayed lit after
            // another was chosen is caught. For the empty filter each of them must be off.
            QCOMPARE(meshes->property("selected").toBool(), step.filter == QStringLiteral("mesh"));
            QCOMPARE(materials->property("selected").toBool(), step.filter == QStringLiteral("material"));
            QCOMPARE(hdris->property("selected").toBool(), step.filter == QStringLiteral("hdri"));
        }
        fixture.click(local);
        QVERIFY(controller.localSearchOnly());
        QVERIFY(local->property("selected").toBool());
        // Clicking chips must not take the focus from the field, so the user can go on typing.
        QVERIFY(field->hasActiveFocus());
        fixture.hover(materials);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("search-island-focused-chips")).isEmpty());
        fixture.click(local);
        QVERIFY(!controller.localSearchOnly());

        // The online workspace edits its own text; no "Local" chip there.
        controller.setCurrentWorkspace(QStringLiteral("online"));
        QCOMPARE(text(field, "placeholderText"), QStringLiteral("Search online assets..."));
        // The online text starts empty, although "crate" is still the text of the library search.
        // With no text here the chips disappear again.
        QCOMPARE(text(field), QString());
        QVERIFY(!meshes->isVisible());
        field->forceActiveFocus();
        typeText(fixture, QStringLiteral("oak"));
        QCOMPARE(controller.onlineSearchText(), QStringLiteral("oak"));
        // Typing in the online workspace changes its own text alone; the library search keeps
        // "crate" and shows it again once the workspace is changed back.
        QCOMPARE(controller.searchText(), QStringLiteral("crate"));
        QVERIFY(meshes->isVisible());
        QVERIFY(!local->isVisible());
        QTest::keyClick(fixture.window(), Qt::Key_Escape);
        QCOMPARE(controller.onlineSearchText(), QString());
        controller.setCurrentWorkspace(QStringLiteral("library"));
        QCOMPARE(text(field), QStringLiteral("crate"));
        QCOMPARE(text(field, "placeholderText"), QStringLiteral("Search assets, folders, or tags..."));
    }

    // The island is 520 px wide at most and otherwise leaves 16 px on either side of the browser.
    // At the browser's minimum of 420 that makes 420 - 32 = 388, and 552 is the smallest browser
    // width that still allows 520.
    void searchIslandWidth_data()
    {
        QTest::addColumn<int>("inspectorWidth");
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<qreal>("browserWidth");
        QTest::addColumn<qreal>("islandWidth");
        // 1440 - 245 - 442 - 14 = 739: room for the full capsule.
        QTest::newRow("wide") << 442 << 1440 << 739.0 << 520.0;
        // Rail (60) and the widest inspector: the browser at its minimum.
        QTest::newRow("browser minimum") << 560 << 1054 << 420.0 << 388.0;
        // 1240 - 245 - 429 - 14 = 552: just room for the full capsule.
        QTest::newRow("just wide enough") << 429 << 1240 << 552.0 << 520.0;
    }

    // The window width is fixed per row and the inspector set afterwards, so the browser gets what
    // remains. In the row for its minimum that is 1054 - 60 - 560 - 14 = 420.
    void searchIslandWidth()
    {
        QFETCH(int, inspectorWidth);
        QFETCH(int, windowWidth);
        QFETCH(qreal, browserWidth);
        QFETCH(qreal, islandWidth);
        MainWindowFixture fixture({QSize(windowWidth, 760), true, false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        fixture.controller().setInspectorWidth(inspectorWidth);
        QVERIFY(fixture.waitForFrame());
        // Only the browser's width is waited for. The island is bound to follow it, so its own
        // width must be right as soon as the browser's is.
        QTRY_COMPARE(fixture.item(QStringLiteral("browser"))->width(), browserWidth);
        QCOMPARE(fixture.item(QStringLiteral("searchIsland"))->width(), islandWidth);
    }
};

// The test class is declared in this source file rather than in a header, so its moc output has to
// be included after it. Without that its meta-object is not linked and the test slots cannot be
// found.
KOLVEX_MAIN_WINDOW_TEST_MAIN(TestWorkspace)
#include "tst_workspace.moc"
