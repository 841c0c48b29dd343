/*
 * Opens the main window without asking for a size and checks how it fits a 1280x800 screen. The
 * first test compares the window and a set of named controls with the screen's available area in
 * global coordinates. The second works by keyboard alone, opening Settings, closing it and then
 * asking to quit. Both rely on initTestCase having confirmed the screen size, since the expected
 * numbers hold for that screen only.
 */
#include "MainWindowFixture.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

// The main window on a common laptop screen (1280x800): it opens inside the
// screen, so its own title-bar buttons, Settings and the search field can be
// reached, and the keyboard reaches Settings and quitting.
class TestSmallScreen : public QObject
{
    Q_OBJECT

private:
    // Replaces the fixture's window size with an invalid QSize, so that the size checked later is
    // the window's own choice.
    static MainWindowFixture::Options asItOpens()
    {
        MainWindowFixture::Options options;
        options.windowSize = QSize();
        return options;
    }

    // Gives an item's rectangle in global coordinates, rounded outwards: x 10.4 with width 20.2
    // becomes 10 to 31, so a part of a pixel over the edge still counts. A missing or hidden item
    // gives an empty rectangle.
    static QRect screenRect(MainWindowFixture &fixture, const QString &name)
    {
        QQuickItem *item = fixture.item(name);
        if (!item || !item->isVisible())
            return {};
        const QPointF topLeft = item->mapToGlobal(QPointF(0, 0));
        return QRectF(topLeft, QSizeF(item->width(), item->height())).toAlignedRect();
    }

private slots:
    void initTestCase()
    {
        const QString reason = MainWindowFixture::displaySkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        // The available area leaves out space reserved by panels, so this also makes sure that
        // nothing takes room away from the window.
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1280, 800));
    }

    void opensWithinTheScreen()
    {
        MainWindowFixture fixture(asItOpens());
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QQuickWindow *window = fixture.window();
        const QRect available = window->screen()->availableGeometry();
        // Retries because the window system may place or resize the window after it is first
        // shown.
        QTRY_VERIFY2(available.contains(window->geometry()),
                     qPrintable(QStringLiteral("window at %1,%2 %3x%4")
                                    .arg(window->x()).arg(window->y())
                                    .arg(window->width()).arg(window->height())));
        QCOMPARE(window->size(), QSize(1280, 800));
        QCOMPARE(window->minimumSize(), QSize(1050, 680));
        for (const QString &name : {QStringLiteral("closeButton"), QStringLiteral("maximizeButton"),
                                    QStringLiteral("minimizeButton"),
                                    QStringLiteral("announcementBellButton"),
                                    QStringLiteral("settingsButton"), QStringLiteral("search")}) {
            // Emptiness is checked first, because an empty rectangle would fail the next check as
            // well and be reported as off the screen.
            const QRect rect = screenRect(fixture, name);
            QVERIFY2(!rect.isEmpty(), qPrintable(name + QStringLiteral(" is not shown")));
            QVERIFY2(available.contains(rect),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 is off the screen")
                                    .arg(name).arg(rect.x()).arg(rect.y())
                                    .arg(rect.width()).arg(rect.height())));
        }
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("small-screen-1280x800")).isEmpty());
    }

    void keyboardReachesSettingsAndQuit()
    {
        MainWindowFixture fixture(asItOpens());
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QQuickWindow *window = fixture.window();

        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
        QTRY_VERIFY(window->property("settingsVisible").toBool());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("small-screen-settings")).isEmpty());

        // The application would end; the engine's request is what counts here.
        QObject::disconnect(&fixture.engine(), &QQmlEngine::quit, nullptr, nullptr);
        // The spy has to come after the disconnect above, which drops every receiver of the signal
        // and would drop the spy too.
        QSignalSpy quitRequests(&fixture.engine(), &QQmlEngine::quit);
        // Not while Settings is open: its shortcut field takes modified keys.
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        // A fixed wait gives a wrong request time to arrive. A retrying check for 0 would pass at
        // once and prove nothing.
        QTest::qWait(100);
        QCOMPARE(quitRequests.count(), 0);

        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!window->property("settingsVisible").toBool());
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        // Exactly one request: the second press counts, and the one sent while Settings was open
        // has not come through late.
        QTRY_COMPARE(quitRequests.count(), 1);
    }
};

// The screen size here must agree with the numbers in initTestCase and opensWithinTheScreen.
KOLVEX_MAIN_WINDOW_TEST_MAIN_ON_SCREEN(TestSmallScreen, "1280x800x24")
#include "tst_smallscreen.moc"
