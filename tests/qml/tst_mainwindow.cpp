/*
 * Drives the QML main window through a fixture and checks what shows outside it: properties,
 * geometry, focus, pixels and the effect on the library. Each test builds its own
 * MainWindowFixture and needs start() to succeed before it reaches for the window, the controller
 * or a QML object, so tests share nothing but the listing probe that one of them installs and
 * takes out again. Objects are found by object name, and actions go in as synthetic input, as
 * calls to the window's QML functions or through the controller. Results that settle some event
 * loop turns later are polled with the QTRY macros, while a plain check demands that the value is
 * already there. Functions ending in _data supply the rows for the test of the same name.
 */
#include "MainWindowFixture.h"

#include "AnnouncementTestFeed.h"
#include "app/AppController.h"
#include "library/AssetSummary.h"
#include "library/FolderWalker.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSemaphore>
#include <QtTest>

#include <algorithm>

// The main window's shell: attributes, notifications, keyboard gates and
// shortcuts, the title bar and frame, the bell, the dialogs and the asset
// context menu, driven on the real controller and library.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Compares bare names, so the caller needs no parameter list as it would for indexOfMethod().
    // Only signals, slots and invokable methods are in the meta-object; an ordinary C++ member
    // function is not found here.
    static bool hasControllerMethod(AppController &controller, const char *name)
    {
        const QMetaObject *meta = controller.metaObject();
        // Starting at methodOffset() leaves out what the base classes bring along, so a name such
        // as deleteLater does not count as the controller's own.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).name() == name)
                return true;
        }
        return false;
    }

    // A null object gives an empty string, so a failed lookup shows up as a readable mismatch in
    // QCOMPARE instead of a crash. A property that does not exist reads as empty too, so comparing
    // the result with an empty string would prove little.
    static QString text(QObject *object, const char *property = "text")
    {
        return object ? object->property(property).toString() : QString();
    }

    // A stand-in search field handed to the window the way the workspace
    // hands over its own.
    static QQuickItem *installSearchField(MainWindowFixture &fixture)
    {
        QQmlComponent component(&fixture.engine());
        component.setData("import QtQuick\nimport QtQuick.Controls\n"
                          "TextField { objectName: \"testSearchField\"; x: 200; y: 80; width: 300 }",
                          QUrl());
        auto *field = qobject_cast<QQuickItem *>(component.create());
        if (!field)
            return nullptr;
        // A created item has no visual parent yet. Without this it would belong to no window and
        // could not take the active focus that the shortcut test looks for.
        field->setParentItem(fixture.window()->contentItem());
        // The pointer is wrapped as a plain QObject pointer, the form in which a QML object
        // property accepts it.
        fixture.window()->setProperty("searchField", QVariant::fromValue<QObject *>(field));
        return field;
    }

    // Opens one of the things named in gates_data and waits up to 3 seconds for it to show; false
    // means it did not. Three names stand for window functions, and whatever else is passed is
    // taken as the object name of a dialog with an open method.
    static bool openGate(MainWindowFixture &fixture, const QString &gate)
    {
        if (gate == QStringLiteral("settings")) {
            fixture.call("openSettings");
        } else if (gate == QStringLiteral("inbox")) {
            fixture.call("toggleAnnouncementInbox");
        } else if (gate == QStringLiteral("contextMenu")) {
            // Which asset is used does not matter here, but the library must hold at least one, as
            // constFirst() requires a non-empty list.
            const qint64 assetId = fixture.libraryAssets().constFirst().id;
            fixture.call("openAssetContextMenu",
                         {assetId, QVariant::fromValue<QObject *>(fixture.window()->contentItem()),
                          300, 300});
        } else {
            QMetaObject::invokeMethod(fixture.object(gate), "open");
        }
        // The object is looked up again on each poll because a loader has no item until its
        // content is created. Null counts as not yet open.
        return QTest::qWaitFor([&] { return gateObject(fixture, gate)
                                            && gateObject(fixture, gate)->property("visible").toBool(); },
                               3000);
    }

    // Finds the object whose visible property tells whether the gate is open. For the settings and
    // the inbox that is the loader's item, not the loader, and it is null while nothing is loaded;
    // the loader itself must exist, as it is dereferenced at once.
    static QObject *gateObject(MainWindowFixture &fixture, const QString &gate)
    {
        if (gate == QStringLiteral("settings"))
            return fixture.object(QStringLiteral("settingsDialogLoader"))->property("item").value<QObject *>();
        if (gate == QStringLiteral("inbox"))
            return fixture.object(QStringLiteral("announcementInboxLoader"))->property("item").value<QObject *>();
        if (gate == QStringLiteral("contextMenu"))
            return fixture.object(QStringLiteral("assetContextMenu"));
        return fixture.object(gate);
    }

private slots:
    // A skip in initTestCase() applies to the whole class, so without a usable display the tests
    // are reported as skipped, with the reason, instead of failing one by one.
    void initTestCase()
    {
        const QString reason = MainWindowFixture::displaySkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    // Goes through three sizes in order: the starting size, the minimum size, and a width at which
    // the sidebar is unfolded again. Each image is grabbed anew after its resize.
    void windowAndScreenshots()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QQuickWindow *window = fixture.window();
        QCOMPARE(window->title(), QStringLiteral("Zarnith"));
        QCOMPARE(window->minimumSize(), QSize(1050, 680));
        QVERIFY(window->flags() & Qt::FramelessWindowHint);
        QCOMPARE(window->size(), QSize(1440, 900));
        QCOMPARE(fixture.item(QStringLiteral("windowChrome"))->height(), 42.0);

        QImage image = fixture.grab();
        QVERIFY(!image.isNull());
        // Title bar in the panel colour, the browser column below in the workspace colour
        // (sampled under the one row of tiles of the small library).
        QCOMPARE(MainWindowFixture::averageColor(image, QRect(500, 10, 200, 20)), QColor("#161616"));
        QCOMPARE(MainWindowFixture::averageColor(image, QRect(500, 450, 100, 100)), QColor("#101010"));
        // The product label draws light text left in the bar.
        QVERIFY(MainWindowFixture::countPixels(image, QRect(40, 10, 80, 24), QColor("#F2F2F2"), 40) > 10);
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("main-window-1440x900")).isEmpty());

        QVERIFY(fixture.resizeWindow(QSize(1050, 680)));
        image = fixture.grab();
        // A grab is in device pixels while the window is measured in logical ones. At a ratio of
        // 1.5 the image is 1575 x 1020, and the division brings it back to 1050 x 680.
        QCOMPARE(image.size() / window->devicePixelRatio(), QSize(1050, 680));
        // The close button stays at the right edge.
        QQuickItem *close = fixture.item(QStringLiteral("closeButton"));
        // Mapping the point at x = width gives the button's right edge in window coordinates;
        // rounding absorbs a fractional position.
        QCOMPARE(qRound(close->mapToScene(QPointF(close->width(), 0)).x()), 1050);
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("main-window-1050x680")).isEmpty());

        // The sidebar folds by itself below 245 + 420 + inspector + 14 pixels.
        QVERIFY(fixture.windowProperty("autoCollapseSidebar").toBool());
        // The two widths bracket the threshold. The fixed parts add up to 245 + 420 + 14 = 679, so
        // folding at 1050 means an inspector wider than 371, and unfolding at 1121 means one of at
        // most 442.
        QVERIFY(fixture.resizeWindow(QSize(1121, 700)));
        QVERIFY(!fixture.windowProperty("autoCollapseSidebar").toBool());
        // Only the relation is checked, so the card width may change while the 36 pixels added to
        // it stay the same.
        QCOMPARE(fixture.windowProperty("gridCardHeight").toInt(),
                 fixture.windowProperty("gridCardWidth").toInt() + 36);
    }

    // A library folder that stops answering stays named in the header for
    // as long as it is silent, below any passing text and after that text
    // has gone, and is no longer named once it answers.
    void silentFolderStaysInTheHeader()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        const QString stalled = fixture.libraryPath() + QStringLiteral("/Silent");
        // One call creates both levels. The folder must exist before the rescan, so that the walk
        // reaches it and asks for its listing.
        QVERIFY(QDir().mkpath(stalled + QStringLiteral("/inner")));
        // Starts with no permits, so the probe blocks until the test releases some.
        QSemaphore answer;
        // Holds up the one folder and lets the others through at once. The probe has to run off
        // the GUI thread, or the polling below would stand still with it. The 60 second limit ends
        // the wait even if no permit is ever released.
        FolderWalker::setListingProbe([&](const QString &folder) {
            if (folder == stalled)
                answer.tryAcquire(1, 60000);
        });
        // A failed check returns from the function at that point, so the clean-up sits in a guard.
        // It frees the blocked walk, waits for it to finish and only then removes the probe, whose
        // lambda refers to local variables. Being declared after the fixture and the semaphore,
        // the guard runs before either is destroyed.
        auto removeProbe = qScopeGuard([&] {
            answer.release(100);
            fixture.waitForIdle(30000);
            FolderWalker::setListingProbe({});
        });
        // A short limit lets the notice appear soon; it is set before the rescan so that it is in
        // force when the walk begins.
        controller.setListingStallNotice(std::chrono::milliseconds(300));
        controller.rescanFolder(fixture.libraryFolderId());
        // The header shows the path with the platform's own separators, so on Windows the slashes
        // become backslashes here as well.
        const QString notice = QStringLiteral("%1 is not answering; its assets are kept.")
                                   .arg(QDir::toNativeSeparators(stalled));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.windowProperty("standingNotice").toString(), notice,
                                  20000);
        // A passing text is put above the standing notice, not in its place: the label's text
        // becomes "Settings saved.", a line break and then the notice. The trailing line break in
        // the comparison shows that something follows.
        controller.setStatus(QStringLiteral("Settings saved."));
        QTRY_VERIFY_WITH_TIMEOUT(fixture.windowProperty("shownNotification")
                                     .toString()
                                     .startsWith(QStringLiteral("Settings saved.\n")),
                                 20000);
        // The passing texts have gone; the folder is still named.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.windowProperty("notificationText").toString(), QString(),
                                  20000);
        QQuickItem *label = fixture.item(QStringLiteral("notificationLabel"));
        QVERIFY(label);
        QVERIFY(label->isVisible());
        QCOMPARE(label->property("text").toString(), notice);
        // The image is taken only after a frame has been drawn with the text just checked.
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("main-window-silent-folder")).isEmpty());

        // Far more permits than one listing takes, so a repeated visit to the folder passes
        // without waiting again.
        answer.release(100);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.windowProperty("standingNotice").toString(), QString(),
                                  20000);
        // Checks only that the notice is gone, since the finished scan may have left a passing
        // text of its own in the label.
        QTRY_VERIFY(!label->property("text").toString().contains(notice));
    }

    void notificationsFollowStatusTexts()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();

        controller.setStatus(QStringLiteral("Library folder removed."));
        QCOMPARE(fixture.windowProperty("notificationText").toString(),
                 QStringLiteral("Library folder removed."));
        // With the first text shown at 0 ms and the second at 2000 ms, the check after another
        // 1600 ms falls at 3600 ms. That is past the first text's end at 3000 and before the
        // second's at 5000, so a timer that was not restarted would be caught.
        QTest::qWait(2000);
        controller.setStatus(QStringLiteral("Removed Crate from Zarnith."));
        QCOMPARE(fixture.windowProperty("notificationText").toString(),
                 QStringLiteral("Removed Crate from Zarnith."));
        // The newer message gets its own full 3000 ms.
        QTest::qWait(1600);
        QCOMPARE(fixture.windowProperty("notificationText").toString(),
                 QStringLiteral("Removed Crate from Zarnith."));
        // About 1400 ms of the second text's time are left at this point, well within the limit of
        // 2500.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.windowProperty("notificationText").toString(), QString(),
                                  2500);

        controller.setStatus(QStringLiteral("Scan finished."));
        // An empty status does not wipe the text on show; that one stays until its own time runs
        // out.
        controller.setStatus(QString());
        QCOMPARE(fixture.windowProperty("notificationText").toString(), QStringLiteral("Scan finished."));
        // Goes straight to the window's function, past the controller, so the rule for empty texts
        // is checked there too.
        fixture.call("showNotification", {QString()});
        QCOMPARE(fixture.windowProperty("notificationText").toString(), QStringLiteral("Scan finished."));

        // Online status outside the online workspace is not shown.
        controller.setOnlineStatus(QStringLiteral("Catalog updated."));
        QCOMPARE(fixture.windowProperty("notificationText").toString(), QStringLiteral("Scan finished."));

        // Markup in a status text stays text in the header's notification panel.
        controller.setStatus(QStringLiteral("<b>bold</b> name"));
        QQuickItem *label = fixture.item(QStringLiteral("notificationLabel"));
        QVERIFY(label && label->isVisible());
        QCOMPARE(label->property("text").toString(), QStringLiteral("<b>bold</b> name"));
        // Both halves are needed: the text must arrive with its tags unchanged, and the label must
        // not interpret them.
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(fixture.item(QStringLiteral("notificationPanel"))->isVisible());
    }

    void onlineStatusInOnlineWorkspace()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        // Without the property, setProperty() below would merely add a dynamic one that the window
        // knows nothing of. The next check is then expected to fail, and Abort ends the test
        // there.
        if (controller.metaObject()->indexOfProperty("currentWorkspace") < 0)
            QEXPECT_FAIL("", "The controller has no currentWorkspace yet.", Abort);
        controller.setProperty("currentWorkspace", QStringLiteral("online"));
        QVERIFY(fixture.windowProperty("onlineMode").toBool());
        controller.setOnlineStatus(QStringLiteral("Catalog updated."));
        QCOMPARE(fixture.windowProperty("notificationText").toString(), QStringLiteral("Catalog updated."));
    }

    // The first flag says whether typing is kept from starting a search while the thing is open,
    // the second whether the arrow keys are kept from moving through the assets.
    void gates_data()
    {
        QTest::addColumn<QString>("gate");
        QTest::addColumn<bool>("blocksTyping");
        QTest::addColumn<bool>("blocksArrows");
        QTest::newRow("settings dialog") << QStringLiteral("settings") << true << true;
        QTest::newRow("announcement inbox") << QStringLiteral("inbox") << true << true;
        // The one row in which the two flags differ: the folder chooser stops typing but leaves
        // keyboardNavigationAllowed at true.
        QTest::newRow("folder chooser") << QStringLiteral("folderDialog") << true << false;
        QTest::newRow("remove folder") << QStringLiteral("removeDialog") << true << true;
        QTest::newRow("remove asset") << QStringLiteral("removeAssetDialog") << true << true;
        QTest::newRow("context menu") << QStringLiteral("contextMenu") << true << true;
    }

    void gates()
    {
        QFETCH(QString, gate);
        QFETCH(bool, blocksTyping);
        QFETCH(bool, blocksArrows);
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        // With nothing open both ways must be free, otherwise the values after opening would prove
        // nothing about the gate.
        QVERIFY(!fixture.windowProperty("typeToSearchBlocked").toBool());
        QVERIFY(fixture.call("keyboardNavigationAllowed").toBool());

        QVERIFY(openGate(fixture, gate));
        QCOMPARE(fixture.windowProperty("typeToSearchBlocked").toBool(), blocksTyping);
        // The window reports what is allowed while the column says what is blocked, hence the
        // negation.
        QCOMPARE(fixture.call("keyboardNavigationAllowed").toBool(), !blocksArrows);

        // Closing must undo the block as well. The state is polled because a popup may still run
        // its exit transition after close().
        QMetaObject::invokeMethod(gateObject(fixture, gate), "close");
        QTRY_VERIFY(!gateObject(fixture, gate)->property("visible").toBool());
        QTRY_VERIFY(!fixture.windowProperty("typeToSearchBlocked").toBool());
        QVERIFY(fixture.call("keyboardNavigationAllowed").toBool());
    }

    void searchShortcuts()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QQuickItem *field = installSearchField(fixture);
        QVERIFY(field);
        field->setProperty("text", QStringLiteral("brick"));
        // Shortcuts reach only the active window, and an item's active focus depends on it too, so
        // the test waits for activation before sending keys.
        fixture.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(fixture.window()));

        const QList<QKeySequence> sequences{QKeySequence(QStringLiteral("Ctrl+K")),
                                            QKeySequence(QStringLiteral("Ctrl+F"))};
        for (const QKeySequence &sequence : sequences) {
            // Focus is taken away before each sequence, so that finding it again shows this
            // sequence put it there.
            field->setFocus(false);
            QVERIFY(!field->hasActiveFocus());
            QTest::keySequence(fixture.window(), sequence);
            QTRY_VERIFY(field->hasActiveFocus());
            // The shortcut selects the whole text, so that the next typed letter replaces the old
            // search. focusMainSearch, tested below, leaves the text unselected.
            QCOMPARE(field->property("selectedText").toString(), QStringLiteral("brick"));
            // The search field's focus stops the arrow keys.
            QVERIFY(!fixture.call("keyboardNavigationAllowed").toBool());
        }

        // focusMainSearch puts the cursor at the end, nothing selected.
        field->setFocus(false);
        fixture.call("focusMainSearch");
        QVERIFY(field->hasActiveFocus());
        // 5 is the length of "brick", the position behind the last letter.
        QCOMPARE(field->property("cursorPosition").toInt(), 5);
        QCOMPARE(field->property("selectedText").toString(), QString());

        // With the inbox open the shortcuts do nothing.
        QVERIFY(openGate(fixture, QStringLiteral("inbox")));
        field->setFocus(false);
        QTest::keySequence(fixture.window(), QKeySequence(QStringLiteral("Ctrl+K")));
        // Something that must not happen cannot be polled for, so the shortcut gets 50 ms in which
        // it could still take effect.
        QTest::qWait(50);
        QVERIFY(!field->hasActiveFocus());
    }

    void titleBarMovesTheWindow()
    {
        MainWindowFixture fixture({QSize(1100, 720), true, false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QQuickWindow *window = fixture.window();
        // The window system chooses the first position, so a known one is set and awaited; the
        // results below are absolute.
        window->setPosition(100, 100);
        QTRY_COMPARE(window->position(), QPoint(100, 100));

        // The press lands on a label, which must let the title bar have it. Moving by (40, 30)
        // takes the window from (100, 100) to (140, 130), and the second drag by (-20, -10) takes
        // it on to (120, 120).
        fixture.drag(fixture.windowPoint(fixture.item(QStringLiteral("locationLabel"))), QPoint(40, 30));
        QTRY_COMPARE(window->position(), QPoint(140, 130));
        QCOMPARE(window->size(), QSize(1100, 720));

        fixture.drag(fixture.windowPoint(fixture.item(QStringLiteral("productLabel"))), QPoint(-20, -10));
        QTRY_COMPARE(window->position(), QPoint(120, 120));

        // A button takes the press: no move, and releasing outside clicks nothing.
        fixture.drag(fixture.windowPoint(fixture.item(QStringLiteral("announcementBellButton"))),
                     QPoint(-60, 40));
        QTest::qWait(50);
        QCOMPARE(window->position(), QPoint(120, 120));
        // The loader becomes active with the first click on the bell, so its staying inactive
        // shows that no click was counted.
        QVERIFY(!fixture.object(QStringLiteral("announcementInboxLoader"))->property("active").toBool());
    }

    // Dragging the right or bottom edge changes only the size. Dragging the left or top edge moves
    // the origin and changes the size the opposite way, so the far edge stays put: in the "left"
    // row x goes from 100 to 130 and the width from 1100 to 1070, which leaves the right edge at
    // 1200.
    void edgesAndCornersResize_data()
    {
        QTest::addColumn<QString>("area");
        QTest::addColumn<QPoint>("pressAt");  // relative to the window's size, see below
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QRect>("expected");  // from a 1100 x 720 window at (100, 100)
        QTest::newRow("right") << "resizeRight" << QPoint(-2, 300) << QPoint(60, 0)
                               << QRect(100, 100, 1160, 720);
        QTest::newRow("left") << "resizeLeft" << QPoint(1, 300) << QPoint(30, 0)
                              << QRect(130, 100, 1070, 720);
        QTest::newRow("bottom") << "resizeBottom" << QPoint(500, -2) << QPoint(0, 25)
                                << QRect(100, 100, 1100, 745);
        // The press at y = 1 lies inside the title bar, where a drag would otherwise move the
        // window; the resize strip has to win. The next row asks the same of the corner above the
        // close button.
        QTest::newRow("top strip of the title bar")
            << "resizeTop" << QPoint(500, 1) << QPoint(0, -20) << QRect(100, 80, 1100, 740);
        QTest::newRow("top-right corner over close")
            << "resizeTopRight" << QPoint(-2, 1) << QPoint(30, -20) << QRect(100, 80, 1130, 740);
        QTest::newRow("bottom-left corner")
            << "resizeBottomLeft" << QPoint(1, -2) << QPoint(-10, 10) << QRect(90, 100, 1110, 730);
        // The drag alone would give 800 x 520. The size stops at the minimum of 1050 x 680, and
        // the origin does not move.
        QTest::newRow("not below the minimum")
            << "resizeBottomRight" << QPoint(-2, -2) << QPoint(-300, -200) << QRect(100, 100, 1050, 680);
    }

    void edgesAndCornersResize()
    {
        QFETCH(QString, area);
        QFETCH(QPoint, pressAt);
        QFETCH(QPoint, delta);
        QFETCH(QRect, expected);
        MainWindowFixture fixture({QSize(1100, 720), true, false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QQuickWindow *window = fixture.window();
        window->setPosition(100, 100);
        QTRY_COMPARE(window->position(), QPoint(100, 100));
        // The press below goes by coordinates, so this line only makes sure that an item of that
        // name exists.
        QVERIFY(fixture.item(area));

        // Negative coordinates count from the right or bottom edge.
        const QPoint press(pressAt.x() < 0 ? window->width() + pressAt.x() : pressAt.x(),
                           pressAt.y() < 0 ? window->height() + pressAt.y() : pressAt.y());
        // In the "right" row, pressAt (-2, 300) becomes (1098, 300) in the 1100 pixel wide window.
        fixture.drag(press, delta);
        QTRY_COMPARE(window->geometry(), expected);
    }

    // Glyph and tooltip name what the next click will do, not the present state: "Maximize" while
    // the window is normal, "Restore" while it is maximised.
    void maximiseGlyphAndTooltip()
    {
        MainWindowFixture fixture({QSize(1100, 720), true, false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QQuickItem *button = fixture.item(QStringLiteral("maximizeButton"));
        QCOMPARE(text(button, "toolTipText"), QStringLiteral("Maximize"));
        QVERIFY(fixture.item(QStringLiteral("maximizeGlyph"))->isVisible());
        QVERIFY(!fixture.item(QStringLiteral("restoreGlyphBack"))->isVisible());

        fixture.click(button);
        // Maximising is up to the window system, so the button's state is polled. Once it has
        // changed, tooltip and glyphs must agree at once, hence the plain checks.
        QTRY_VERIFY(button->property("maximized").toBool());
        QCOMPARE(text(button, "toolTipText"), QStringLiteral("Restore"));
        QVERIFY(!fixture.item(QStringLiteral("maximizeGlyph"))->isVisible());
        QVERIFY(fixture.item(QStringLiteral("restoreGlyphBack"))->isVisible());
        QVERIFY(fixture.item(QStringLiteral("restoreGlyphFront"))->isVisible());

        fixture.click(button);
        QTRY_VERIFY(!button->property("maximized").toBool());
        QCOMPARE(text(button, "toolTipText"), QStringLiteral("Maximize"));
        QVERIFY(fixture.item(QStringLiteral("maximizeGlyph"))->isVisible());
    }

    void bellAndUnreadDot()
    {
        MainWindowFixture fixture({QSize(1100, 720), true, false, true});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QQuickItem *bell = fixture.item(QStringLiteral("announcementBellButton"));
        QQuickItem *glyph = fixture.item(QStringLiteral("bellGlyph"));
        QQuickItem *dot = fixture.item(QStringLiteral("unreadDot"));
        QVERIFY(bell && glyph && dot);
        QVERIFY(bell->isEnabled());

        QCOMPARE(glyph->property("strokeColor").value<QColor>(), QColor("#AEAEAE"));
        fixture.hover(bell);
        QTRY_COMPARE(glyph->property("strokeColor").value<QColor>(), QColor("#F2F2F2"));
        // Moves the pointer to a spot over the content, away from the bell, to end the hover.
        QTest::mouseMove(fixture.window(), QPoint(500, 400));
        QTRY_COMPARE(glyph->property("strokeColor").value<QColor>(), QColor("#AEAEAE"));

        QVERIFY(!dot->isVisible());
        // The item is dated one minute before the fixture's own clock, so it is already due when
        // the service reads it, whatever the real time is. The feed has to be in place before
        // startAnnouncements().
        fixture.serveAnnouncements(AnnouncementTestFeed::document(
            {AnnouncementTestFeed::item(QStringLiteral("news"), fixture.announcementClock().addSecs(-60))},
            fixture.announcementClock()));
        QVERIFY(fixture.startAnnouncements());
        QCOMPARE(fixture.announcements()->unreadCount(), 1);
        QVERIFY(dot->isVisible());
        // At the bell's upper right: right edge 8 px right of the centre, top 8 px above it.
        const QPointF centre = bell->mapToScene(QPointF(bell->width() / 2, bell->height() / 2));
        const QPointF dotTopRight = dot->mapToScene(QPointF(dot->width(), 0));
        // y grows downwards, so -8 means above. With the bell's centre at (900, 21) the dot's top
        // right corner would be at (908, 13).
        QCOMPARE(dotTopRight - centre, QPointF(8, -8));
        QVERIFY(fixture.waitForFrame());
        const QImage image = fixture.grab();
        const QRect dotRect = dot->mapRectToScene(QRectF(0, 0, dot->width(), dot->height())).toRect();
        QVERIFY(MainWindowFixture::countPixels(image, dotRect, QColor("#DCDCDC"), 40) >= 9);
        fixture.announcements()->markAllRead();
        QVERIFY(!dot->isVisible());
    }

    void bellWithoutAnnouncementService()
    {
        // The second option is false here where the other tests of this window size pass true, and
        // the window then reports that it has no announcement API.
        MainWindowFixture fixture({QSize(1100, 720), false, false});
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QVERIFY(!fixture.windowProperty("announcementApiAvailable").toBool());
        QQuickItem *bell = fixture.item(QStringLiteral("announcementBellButton"));
        QVERIFY(!bell->isEnabled());
        QVERIFY(!fixture.item(QStringLiteral("unreadDot"))->isVisible());
        fixture.click(bell);
        QTest::qWait(50);
        // An inactive loader means that the click on the disabled bell did not even create an
        // inbox.
        QVERIFY(!fixture.object(QStringLiteral("announcementInboxLoader"))->property("active").toBool());
        // The other buttons still work.
        fixture.click(fixture.item(QStringLiteral("maximizeButton")));
        QTRY_VERIFY(fixture.item(QStringLiteral("maximizeButton"))->property("maximized").toBool());
    }

    void inboxAndToast()
    {
        MainWindowFixture::Options options;
        options.announcementServer = true;
        MainWindowFixture fixture(options);
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QObject *loader = fixture.object(QStringLiteral("announcementInboxLoader"));
        QQuickItem *bell = fixture.item(QStringLiteral("announcementBellButton"));
        QVERIFY(!loader->property("active").toBool());

        // First click creates the inbox and opens it a turn later.
        fixture.click(bell);
        // The inbox object exists right after the click, while its becoming visible takes longer
        // and is polled below.
        QVERIFY(loader->property("active").toBool());
        QObject *inbox = loader->property("item").value<QObject *>();
        QVERIFY(inbox);
        QTRY_VERIFY(inbox->property("visible").toBool());
        QCOMPARE(inbox->property("announcementService").value<QObject *>(), fixture.announcements());
        // The inbox starts 8 pixels below the title bar, which is 42 pixels high.
        QCOMPARE(inbox->property("y").toReal(), 50.0);
        QCOMPARE(inbox->property("width").toReal(), 440.0);
        fixture.click(bell);
        QTRY_VERIFY(!inbox->property("visible").toBool());
        fixture.click(bell);
        QTRY_VERIFY(inbox->property("visible").toBool());
        // Opening again must show the same object; the loader keeps the inbox after it closes
        // instead of building a new one.
        QCOMPARE(loader->property("item").value<QObject *>(), inbox);
        // The inbox must be closed before the toast part, since the last check of this test relies
        // on the toast's button to open it.
        QMetaObject::invokeMethod(inbox, "close");
        QTRY_VERIFY(!inbox->property("visible").toBool());

        // A toast shows the service's texts as plain text and goes with it.
        QObject *toastLoader = fixture.object(QStringLiteral("announcementToastLoader"));
        QVERIFY(!toastLoader->property("active").toBool());
        // A critical notice is shown at once, even from the first feed.
        fixture.serveAnnouncements(AnnouncementTestFeed::document(
            {AnnouncementTestFeed::item(QStringLiteral("alert"), fixture.announcementClock().addSecs(-60),
                                        QStringLiteral("critical"), QStringLiteral("<img src=x>Update"))},
            fixture.announcementClock()));
        QVERIFY(fixture.startAnnouncements());
        QVERIFY(toastLoader->property("active").toBool());
        QObject *toast = toastLoader->property("item").value<QObject *>();
        QVERIFY(toast);
        QCOMPARE(toast->property("title").toString(), QStringLiteral("<img src=x>Update"));
        QCOMPARE(qobject_cast<QQuickItem *>(toast)->width(), 480.0);
        // Taken once the entry has run: its fade and slide end together, so
        // a fully opaque toast stands in its place.
        QTRY_COMPARE(toast->property("opacity").toReal(), 1.0);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("announcement-toast")).isEmpty());

        // Searched for inside the toast, so an item of the same name elsewhere in the window
        // cannot be picked.
        QQuickItem *whatsNew = fixture.item(toast, QStringLiteral("announcementInboxButton"));
        QVERIFY(whatsNew);
        fixture.click(whatsNew);
        // The service drops the toast with the click itself; the loader lets go of the item only
        // later, so that is polled.
        QVERIFY(!fixture.announcements()->toastVisible());
        QTRY_VERIFY(!toastLoader->property("active").toBool());
        QTRY_VERIFY(inbox->property("visible").toBool());
    }

    void contextMenu()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        const QList<AssetSummary> assets = fixture.libraryAssets();
        QVERIFY(!assets.isEmpty());
        const qint64 assetId = assets.constFirst().id;
        QObject *menu = fixture.object(QStringLiteral("assetContextMenu"));
        // Positions passed to openAssetContextMenu are relative to the source item. With the
        // content item as source they equal window coordinates, so the menu's position can be
        // compared directly.
        QQuickItem *content = fixture.window()->contentItem();

        // No id or no source: nothing.
        fixture.call("openAssetContextMenu", {0, QVariant::fromValue<QObject *>(content), 10, 10});
        fixture.call("openAssetContextMenu", {assetId, QVariant(), 10, 10});
        QVERIFY(!menu->property("visible").toBool());

        // Near the bottom-right corner the menu stays 8 px inside.
        fixture.call("openAssetContextMenu",
                     {assetId, QVariant::fromValue<QObject *>(content), content->width() - 3,
                      content->height() - 3});
        // A popup counts as opened only when its enter transition is over, so position and size
        // are final when they are read below.
        QTRY_VERIFY(menu->property("opened").toBool());
        QCOMPARE(menu->property("contextAssetId").toLongLong(), assetId);
        // The menu is 200 wide and keeps a margin of 8: in a content 1440 wide it starts at x =
        // 1232 instead of 1437, where the click was. The height depends on the entries and is
        // therefore read from the menu.
        QCOMPARE(menu->property("x").toReal(), content->width() - 200 - 8);
        QCOMPARE(menu->property("y").toReal(),
                 content->height() - menu->property("implicitHeight").toReal() - 8);
        QTest::keyClick(fixture.window(), Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("visible").toBool());
        // Closing sets the id back to 0, the same value that opens nothing above, so a closed menu
        // refers to no asset.
        QCOMPARE(menu->property("contextAssetId").toLongLong(), 0);

        // At a free spot it opens at the click point.
        fixture.call("openAssetContextMenu",
                     {assetId, QVariant::fromValue<QObject *>(content), 420, 260});
        QTRY_VERIFY(menu->property("opened").toBool());
        QCOMPARE(menu->property("x").toReal(), 420.0);
        QCOMPARE(menu->property("y").toReal(), 260.0);
        QCOMPARE(text(fixture.object(QStringLiteral("favoriteEntry"))), QStringLiteral("Favorite"));
        QCOMPARE(text(fixture.object(QStringLiteral("favoriteEntry")), "glyph"), QStringLiteral("\u2606"));
        QVERIFY(fixture.item(QStringLiteral("favoriteEntry"))->isEnabled());
        QVERIFY(fixture.item(QStringLiteral("removeAssetEntry"))->isEnabled());
        QCOMPARE(text(fixture.object(QStringLiteral("removeAssetEntry")), "helpText"),
                 QStringLiteral("Removes this asset from Zarnith. Source files are not deleted."));
        QCOMPARE(text(fixture.object(QStringLiteral("openFolderEntry"))), QStringLiteral("Open Folder"));
        QCOMPARE(text(fixture.object(QStringLiteral("regenerateThumbnailEntry"))),
                 QStringLiteral("Regenerate Thumbnail"));
        fixture.hover(fixture.item(QStringLiteral("removeAssetEntry")));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("asset-context-menu")).isEmpty());

        // A press outside closes it without action.
        fixture.clickAt(QPoint(900, 700));
        // The menu covers x from 420 to 620, so the press at x = 900 is outside it.
        QTRY_VERIFY(!menu->property("visible").toBool());
        QCOMPARE(menu->property("contextAssetId").toLongLong(), 0);
        // The remove entry was hovered just before, so this also shows that closing does not
        // trigger the highlighted entry.
        QVERIFY(!fixture.object(QStringLiteral("removeAssetDialog"))->property("visible").toBool());
        QCOMPARE(fixture.libraryAssets().size(), assets.size());

        // "Regenerate Thumbnail" follows the answer of a look at the mesh
        // asset's files, taken on a worker once the menu asked.
        const auto crate = std::find_if(assets.cbegin(), assets.cend(), [](const AssetSummary &asset) {
            return asset.hasMesh && asset.name.contains(QStringLiteral("crate"), Qt::CaseInsensitive);
        });
        // Must hold before crate is dereferenced; the small library needs a mesh asset with
        // "crate" in its name.
        QVERIFY(crate != assets.cend());
        fixture.call("openAssetContextMenu", {crate->id, QVariant::fromValue<QObject *>(content), 420, 260});
        QTRY_VERIFY(menu->property("opened").toBool());
        // Polled apart from the menu's opening, as the menu does not wait for the worker's answer
        // before it shows.
        QTRY_VERIFY(fixture.item(QStringLiteral("regenerateThumbnailEntry"))->isEnabled());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("asset-context-menu-mesh")).isEmpty());
        QTest::keyClick(fixture.window(), Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("visible").toBool());
    }

    void removeAssetConfirmation()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        const QList<AssetSummary> assets = fixture.libraryAssets();
        const qint64 assetId = assets.constFirst().id;
        QObject *menu = fixture.object(QStringLiteral("assetContextMenu"));
        QObject *dialog = fixture.object(QStringLiteral("removeAssetDialog"));
        QQuickItem *content = fixture.window()->contentItem();

        fixture.call("openAssetContextMenu",
                     {assetId, QVariant::fromValue<QObject *>(content), 420, 260});
        QTRY_VERIFY(menu->property("opened").toBool());
        // The menu's column places its entries when the next frame is prepared.
        QVERIFY(fixture.waitForFrame());
        fixture.click(fixture.item(QStringLiteral("removeAssetEntry")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QVERIFY(!menu->property("visible").toBool());
        // The menu clears its own id when it closes, so the dialog has to have taken the id over
        // before that.
        QCOMPARE(dialog->property("assetId").toLongLong(), assetId);
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Remove asset?"));
        // The name comes from the selection; without one it reads "the asset".
        const QString name = dialog->property("assetName").toString();
        QCOMPARE(dialog->property("bodyText").toString(),
                 QStringLiteral("This removes %1 from Zarnith.\nSource files will not be deleted.")
                     .arg(name.isEmpty() ? QStringLiteral("the asset") : name));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("remove-asset-confirmation")).isEmpty());

        // Cancel changes nothing.
        fixture.click(fixture.item(dialog, QStringLiteral("cancelButton")));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(fixture.libraryAssets().size(), assets.size());

        // "Remove Asset" acts once, even when clicked twice.
        QMetaObject::invokeMethod(dialog, "open");
        // Opened directly this time, without the menu, so the dialog acts on the asset id it kept
        // from the first opening.
        QTRY_VERIFY(dialog->property("opened").toBool());
        // Looked up within this dialog, because the dialog for removing a folder has a button of
        // the same name.
        QQuickItem *action = fixture.item(dialog, QStringLiteral("actionButton"));
        QVERIFY(action);
        // A double click delivers two full press and release pairs, so the second one arrives when
        // the dialog has already acted on the first.
        QTest::mouseDClick(fixture.window(), Qt::LeftButton, Qt::NoModifier, fixture.windowPoint(action));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // The expected failure applies to the next check, the one on the library's size, and Abort
        // ends the test there.
        if (!hasControllerMethod(fixture.controller(), "removeAsset"))
            QEXPECT_FAIL("", "The controller has no removeAsset yet.", Abort);
        QTRY_COMPARE(fixture.libraryAssets().size(), assets.size() - 1);
        // Gives a second removal time to reach the library if the double click had started one;
        // the count must still be down by exactly one.
        QTest::qWait(100);
        QCOMPARE(fixture.libraryAssets().size(), assets.size() - 1);
    }

    void removeFolderConfirmation()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QObject *dialog = fixture.object(QStringLiteral("removeDialog"));
        // The dialog does not find out the folder by itself; whoever opens it has to set the id
        // first.
        dialog->setProperty("folderId", fixture.libraryFolderId());
        QMetaObject::invokeMethod(dialog, "open");
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Remove library folder"));
        QCOMPARE(dialog->property("width").toReal(), 390.0);
        QCOMPARE(dialog->property("bodyText").toString(),
                 QStringLiteral("Remove this folder from the index? Source files will not be deleted."));
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("remove-folder-confirmation")).isEmpty());
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Read after the dialog was closed without its action: the assets must still be there, and
        // the zero at the end means something only if there were some before.
        const int before = fixture.libraryAssets().size();
        QVERIFY(before > 0);

        QMetaObject::invokeMethod(dialog, "open");
        QTRY_VERIFY(dialog->property("opened").toBool());
        QQuickItem *action = fixture.item(dialog, QStringLiteral("actionButton"));
        QVERIFY(action);
        QTest::mouseDClick(fixture.window(), Qt::LeftButton, Qt::NoModifier, fixture.windowPoint(action));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        if (!hasControllerMethod(fixture.controller(), "removeLibraryFolder"))
            QEXPECT_FAIL("", "The controller has no removeLibraryFolder yet.", Abort);
        // The status text is the signal that the removal is done. The asset count is then read
        // without polling, so the index must already be empty when the text appears.
        QTRY_COMPARE(fixture.controller().statusMessage(), QStringLiteral("Library folder removed."));
        QCOMPARE(fixture.libraryAssets().size(), 0);
    }
};

// The macro supplies the program's entry point for this class. The moc include after it is needed
// because a class with Q_OBJECT is defined in a source file, not in a header.
KOLVEX_MAIN_WINDOW_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
