/*
 * Drives the announcement toast and inbox of the main window and checks that what they show agrees
 * with the state of the announcements service. A test builds its own fixture, serves a feed
 * document, starts the service and then reads items found by objectName, so nothing carries over
 * from one test to the next. Feed times are counted back from the fixture's clock, which is why a
 * test that serves a second feed moves the clock first and computes the new ages afterwards. State
 * the service changes at once is checked directly, while what the window does later, such as
 * loading, fading and rebuilding rows, is waited for. The unreadLooks() and readLooks() helpers
 * hold the visual rules for a row that several tests share.
 */
#include "MainWindowFixture.h"

#include "AnnouncementTestFeed.h"
#include "FakeHttpsServer.h"
#include "announcements/Model.h"
#include "app/ApplicationEntry.h"

#include <QAccessible>
#include <QApplication>
#include <QFont>
#include <QJSEngine>
#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

namespace TestFeed = AnnouncementTestFeed;

// The announcement toast and inbox in the main window, on the real
// announcements service fed by the local HTTPS test server (fixed clock,
// recorded links, temporary store). Dates show in UTC (TZ=UTC).
class TestAnnouncementViews : public QObject
{
    Q_OBJECT

private:
    // Base options for the tests here: the announcement server is on and no library is generated,
    // as none of the checks look at library content. emptyInbox() takes the result and changes it
    // further before building its fixture.
    static MainWindowFixture::Options withServer(const QSize &size = QSize(1440, 900))
    {
        MainWindowFixture::Options options;
        options.windowSize = size;
        options.announcementServer = true;
        options.generateLibrary = false;
        return options;
    }

    // Counts back from the fixture's clock and not from the system time, so ages stay exact
    // however long the test runs. After setAnnouncementClock() the same call gives a later time:
    // ago(fixture, 60) is then one minute before the new clock.
    static QDateTime ago(const MainWindowFixture &fixture, qint64 seconds)
    {
        return fixture.announcementClock().addSecs(-seconds);
    }

    // Returns the inbox once it is visible, fully opaque and laid out, or null when one of those
    // waits runs out, so callers verify the result before using it. Clicks and geometry checks
    // depend on that wait, since an inbox still fading in may not have its final place.
    static QObject *openInbox(MainWindowFixture &fixture)
    {
        // The toggle is called only when there is no visible inbox: the loader is inactive, has no
        // item, or its item is hidden. An inbox that is already open is therefore left alone and
        // simply returned.
        QObject *loader = fixture.object(QStringLiteral("announcementInboxLoader"));
        if (!loader->property("active").toBool() || !loader->property("item").value<QObject *>()
            || !loader->property("item").value<QObject *>()->property("visible").toBool())
            fixture.call("toggleAnnouncementInbox");
        // Read again after the call, because the loader may have had no item before it.
        QObject *inbox = loader->property("item").value<QObject *>();
        if (!inbox || !QTest::qWaitFor([inbox] { return inbox->property("visible").toBool(); }, 5000))
            return nullptr;
        // Opened: its enter transition and layout have run.
        if (!QTest::qWaitFor([inbox] { return inbox->property("opacity").toReal() == 1.0; }, 2000)
            || !fixture.waitForLayout())
            return nullptr;
        return inbox;
    }

    // Rows carry their announcement id as objectName, so the id is the lookup key. A list view
    // builds delegates only around its visible area, so a row far down has to be scrolled to
    // before it can be found.
    static QQuickItem *row(MainWindowFixture &fixture, QObject *inbox, const QString &id)
    {
        return fixture.item(inbox, id);
    }

    // Reads the ids in display order from the delegates and not from the model, so it proves what
    // the list shows. An index whose delegate is not built gives an empty string, which keeps the
    // positions right and makes a comparison fail visibly; a missing list gives an empty result.
    static QStringList rowIds(MainWindowFixture &fixture, QObject *inbox)
    {
        QQuickItem *list = fixture.item(inbox, QStringLiteral("announcementList"));
        QStringList ids;
        const int count = list ? list->property("count").toInt() : 0;
        for (int i = 0; i < count; ++i) {
            QQuickItem *delegate = nullptr;
            // Called by name through the meta-object, as the list view's C++ class is not part of
            // Qt's public API. The delegate stays null when the view has not built that index.
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, delegate), Q_ARG(int, i));
            ids << (delegate ? delegate->objectName() : QString());
        }
        return ids;
    }

    // True only when the dot, the bold title, the hand cursor and the Tab stop are all there. It
    // is not the opposite of readLooks(): a row with a mixture of signs, say a bold title without
    // a dot, fails both, which is why tests check both helpers against the expected state.
    static bool unreadLooks(MainWindowFixture &fixture, QQuickItem *rowItem)
    {
        QQuickItem *dot = fixture.item(rowItem, QStringLiteral("announcementUnreadDot"));
        QQuickItem *title = fixture.item(rowItem, QStringLiteral("announcementTitle"));
        QObject *area = fixture.object(rowItem, QStringLiteral("announcementClickArea"));
        // isVisible() is the effective visibility, so a dot inside a hidden parent counts as not
        // shown.
        const bool dotShown = dot->isVisible();
        const bool bold = title->property("font").value<QFont>().weight() == QFont::DemiBold;
        const bool hand = area->property("cursorShape").toInt() == Qt::PointingHandCursor;
        const bool tabbable = rowItem->activeFocusOnTab();
        // All four follow the read state together.
        if (dotShown != bold || bold != hand || hand != tabbable)
            qWarning("row %s: dot %d, bold %d, hand %d, tab %d", qPrintable(rowItem->objectName()), dotShown,
                     bold, hand, tabbable);
        return dotShown && bold && hand && tabbable;
    }

    // A row read from its keys keeps the focus, and its Tab stop until the
    // focus moves on: `focused` leaves the Tab stop out.
    static bool readLooks(MainWindowFixture &fixture, QQuickItem *rowItem, bool focused = false)
    {
        // The read look is tested by its own values, medium weight and arrow cursor, and not as
        // the absence of the unread ones. A title in some third weight would fail here too.
        QQuickItem *dot = fixture.item(rowItem, QStringLiteral("announcementUnreadDot"));
        QQuickItem *title = fixture.item(rowItem, QStringLiteral("announcementTitle"));
        QObject *area = fixture.object(rowItem, QStringLiteral("announcementClickArea"));
        return !dot->isVisible() && title->property("font").value<QFont>().weight() == QFont::Medium
               && area->property("cursorShape").toInt() == Qt::ArrowCursor
               && (focused || !rowItem->activeFocusOnTab());
    }

    // Takes the item by value, so the caller's object stays as it was and the call can wrap a
    // TestFeed::item() directly. Both url and label go into one nested "action" object, and an
    // action already present is replaced.
    static QJsonObject withAction(QJsonObject item, const QString &url, const QString &label)
    {
        item.insert(QStringLiteral("action"), QJsonObject{{QStringLiteral("url"), url}, {QStringLiteral("label"), label}});
        return item;
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips the whole test class, so without a usable display no test
        // reports a false failure.
        const QString reason = MainWindowFixture::displaySkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        // The time zone has to be set before the process starts; this stops the run early instead
        // of letting the dates in rows and screenshots depend on the machine.
        QCOMPARE(qEnvironmentVariable("TZ"), QStringLiteral("UTC"));
    }

    // Runs before every test function and every data row. It has to, because failOnWarning() holds
    // only until the current test function ends; a single call in initTestCase() would not cover
    // the tests.
    void init()
    {
        // Any script error in the two views fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Announcement(Toast|Inbox)\\.qml")));
    }

    // Covers order, read state, labels, actions, dates and accessibility texts of the rows, then a
    // fetch that arrives while the inbox is open. The texts contain markup, an emoji and
    // right-to-left letters, so that a row which interprets or alters its text is noticed.
    void inboxListsTheServiceItems()
    {
        MainWindowFixture fixture(withServer());
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        FakeHttpsServer &server = *fixture.announcementServer();
        const QString pixel = server.url(QStringLiteral("/pixel.png")).toString();
        // The title names an image on the test server. Were it rendered as rich text, the server
        // would receive a request for the pixel, and the request count further down would no
        // longer be zero.
        const QString markupTitle = QStringLiteral("<b>New</b> &amp; <img src=\"%1\">improved").arg(pixel);
        QJsonObject rtl = TestFeed::item(QStringLiteral("rtl"), ago(fixture, 7200), QStringLiteral("normal"),
                                         QString::fromUtf8("\u05E2\u05D3\u05DB\u05D5\u05DF \u05D7\u05D3\u05E9"));
        rtl.insert(QStringLiteral("body"), QString::fromUtf8("\u062A\u062D\u062F\u064A\u062B \U0001F389 <i>ok</i>"));
        QJsonObject older = TestFeed::item(QStringLiteral("older"), ago(fixture, 30 * 3600));
        older.insert(QStringLiteral("detailsUrl"), QStringLiteral("https://example.com/older"));
        QJsonObject important =
            withAction(TestFeed::item(QStringLiteral("feature"), ago(fixture, 3600), QStringLiteral("important"), markupTitle),
                       QStringLiteral("https://example.com/feature"), QStringLiteral("Read <more> & more"));
        important.insert(QStringLiteral("body"), QStringLiteral("<img src=\"%1\"> Faster thumbnails.").arg(pixel));
        // Served in an order that differs from the one expected, so the sorting is really tested.
        // The alert is seven days old, the oldest of all, yet must come first; the others follow
        // by age: feature 1 hour, rtl 2, plain 3 and older 30.
        fixture.serveAnnouncements(TestFeed::document(
            {TestFeed::item(QStringLiteral("plain"), ago(fixture, 3 * 3600)), older, rtl, important,
             TestFeed::item(QStringLiteral("alert"), ago(fixture, 7 * 86400), QStringLiteral("critical"),
                            QStringLiteral("Service window on Sunday"))},
            fixture.announcementClock()));
        QVERIFY(fixture.startAnnouncements());
        Announcements::Service *service = fixture.announcements();
        // The critical notice came as a toast; out of the way.
        QVERIFY(service->toastVisible());
        // Dismissing the toast does not mark its announcement read: the alert is still expected as
        // unread in the table below.
        service->dismissToast();
        service->markRead(QStringLiteral("older"));
        service->markRead(QStringLiteral("plain"));

        QObject *inbox = openInbox(fixture);
        QVERIFY(inbox);
        // Critical first, then newest first.
        const QStringList order{QStringLiteral("alert"), QStringLiteral("feature"), QStringLiteral("rtl"),
                                QStringLiteral("plain"), QStringLiteral("older")};
        QCOMPARE(rowIds(fixture, inbox), order);

        struct Expected
        {
            QString id;
            bool unread;
            bool important;
            QString action;
        };
        // The feature has the priority "important" but no importance mark, which is kept for
        // critical items. The older item has a detailsUrl and no action of its own, and so gets a
        // button with the default label "Learn more".
        const QList<Expected> rows{
            {QStringLiteral("alert"), true, true, QString()},
            {QStringLiteral("feature"), true, false, QStringLiteral("Read <more> & more")},
            {QStringLiteral("rtl"), true, false, QString()},
            {QStringLiteral("plain"), false, false, QString()},
            {QStringLiteral("older"), false, false, QStringLiteral("Learn more")},
        };
        QJSEngine &js = fixture.engine();
        for (const Expected &expected : rows) {
            QQuickItem *rowItem = row(fixture, inbox, expected.id);
            QVERIFY2(rowItem, qPrintable(expected.id));
            // Both helpers are compared, so a row that is half read and half unread fails one of
            // the two lines whichever state is expected.
            QCOMPARE(unreadLooks(fixture, rowItem), expected.unread);
            QCOMPARE(readLooks(fixture, rowItem), !expected.unread);
            QCOMPARE(fixture.item(rowItem, QStringLiteral("announcementImportant"))->isVisible(), expected.important);
            QQuickItem *action = fixture.item(rowItem, QStringLiteral("announcementAction"));
            QCOMPARE(action->isVisible(), !expected.action.isEmpty());
            if (!expected.action.isEmpty()) {
                QCOMPARE(action->property("text").toString(), expected.action);
                // The label is drawn by the button's content item, so its format has to be checked
                // there. "Read <more> & more" would lose characters if it were taken as markup or
                // if the ampersand were read as a mnemonic.
                QObject *label = action->property("contentItem").value<QObject *>();
                QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
                QCOMPARE(label->property("text").toString(), expected.action);
            }
            // The engine's own conversion of the publication time.
            const int modelRow = service->inbox().indexOfId(expected.id);
            const QDateTime published = service->inbox().items().at(modelRow).publishedAt;
            QQuickItem *date = fixture.item(rowItem, QStringLiteral("announcementDate"));
            QCOMPARE(date->property("text").toString(), js.toScriptValue(published).toString());
            QCOMPARE(date->property("textFormat").toInt(), int(Qt::PlainText));
            // A screen reader should get the unformatted title as the name and the body as the
            // description, the same strings the model holds.
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(rowItem);
            QVERIFY(accessible);
            const int at = service->inbox().indexOfId(expected.id);
            QCOMPARE(accessible->text(QAccessible::Name), service->inbox().items().at(at).title);
            QCOMPARE(accessible->text(QAccessible::Description), service->inbox().items().at(at).body);
        }

        // Markup is drawn as its characters, and nothing it names is fetched.
        QQuickItem *featureTitle = fixture.item(row(fixture, inbox, QStringLiteral("feature")),
                                                QStringLiteral("announcementTitle"));
        QCOMPARE(featureTitle->property("text").toString(), markupTitle);
        QCOMPARE(featureTitle->property("textFormat").toInt(), int(Qt::PlainText));
        // Waits for a frame so that the requests are counted after the texts have been drawn, not
        // before a fetch could have begun.
        QVERIFY(fixture.waitForFrame());
        QCOMPARE(server.requestCount(QStringLiteral("/pixel.png")), 0);

        // A fetch while the inbox is open brings its new row in place.
        fixture.setAnnouncementClock(fixture.announcementClock().addSecs(86400));
        // The new document holds nothing but the fresh item, yet six rows are expected: the five
        // from before stay in the inbox although the feed no longer lists them. The clock was
        // moved a day ahead first, so "fresh" is newer than all of them.
        fixture.serveAnnouncements(TestFeed::document(
            {TestFeed::item(QStringLiteral("fresh"), ago(fixture, 60))}, fixture.announcementClock()));
        service->periodicUpdate();
        QTRY_VERIFY(!service->fetchInFlight());
        QTRY_COMPARE(rowIds(fixture, inbox).size(), 6);
        // Position 1 is directly below the critical alert, which keeps the top although "fresh" is
        // newer.
        QCOMPARE(rowIds(fixture, inbox).at(1), QStringLiteral("fresh"));
        QVERIFY(inbox->property("visible").toBool());
        service->dismissToast();
        service->markRead(QStringLiteral("fresh"));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("announcement-inbox")).isEmpty());
    }

    // Checks which inputs mark a row read: a left click, Return, Enter and Space do, another key
    // or the right button does not. It also checks that the service reports a change only when the
    // state really changed.
    void rowClicksAndKeys()
    {
        MainWindowFixture fixture(withServer());
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        struct Case
        {
            QString how;
            bool startsRead;
            bool endsRead;
        };
        // A case acts on the row with its own index, k0 to k7, so one case cannot change the start
        // of another. A case with equal start and end values expects no change signal, be it an
        // ignored input on an unread row or a second click on a read one.
        const QList<Case> cases{
            {QStringLiteral("click"), false, true},     {QStringLiteral("click"), true, true},
            {QStringLiteral("Return"), false, true},    {QStringLiteral("Enter"), false, true},
            {QStringLiteral("Space"), false, true},     {QStringLiteral("A"), false, false},
            {QStringLiteral("Return"), true, true},     {QStringLiteral("right click"), false, false},
        };
        QJsonArray items;
        // Ages grow with the index, 60 seconds for k0 up to 480 for k7, so the newest-first order
        // puts row k followed by i at list position i. The scrolling below relies on that.
        for (int i = 0; i < cases.size(); ++i)
            items.append(TestFeed::item(QStringLiteral("k%1").arg(i), ago(fixture, 60 * (i + 1))));
        fixture.serveAnnouncements(TestFeed::document(items, fixture.announcementClock()));
        QVERIFY(fixture.startAnnouncements());
        Announcements::Service *service = fixture.announcements();
        for (int i = 0; i < cases.size(); ++i) {
            if (cases.at(i).startsRead)
                service->markRead(QStringLiteral("k%1").arg(i));
        }
        QObject *inbox = openInbox(fixture);
        QVERIFY(inbox);

        for (int i = 0; i < cases.size(); ++i) {
            const Case &c = cases.at(i);
            const QString id = QStringLiteral("k%1").arg(i);
            const QString label = id + QLatin1Char(' ') + c.how;
            QQuickItem *list = fixture.item(inbox, QStringLiteral("announcementList"));
            // Scrolls to the row first, since row() can find it only once the list has built its
            // delegate.
            QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, i), Q_ARG(int, 2 /* Contain */));
            QQuickItem *rowItem = row(fixture, inbox, id);
            QVERIFY2(rowItem && rowItem->isVisible(), qPrintable(label));
            // Made anew for every case and before the input, so it counts neither the markRead()
            // calls of the setup nor the signals of earlier cases.
            QSignalSpy changed(service, &Announcements::Service::changed);
            if (c.how == QLatin1String("click")) {
                fixture.click(rowItem);
            } else if (c.how == QLatin1String("right click")) {
                fixture.click(rowItem, Qt::RightButton);
            } else {
                // Focus is forced, not reached with Tab, because the case that starts read has no
                // Tab stop and could not be reached that way.
                rowItem->forceActiveFocus(Qt::TabFocusReason);
                QTRY_VERIFY2(rowItem->hasActiveFocus(), qPrintable(label));
                const Qt::Key key = c.how == QLatin1String("Return") ? Qt::Key_Return
                                    : c.how == QLatin1String("Enter") ? Qt::Key_Enter
                                    : c.how == QLatin1String("Space") ? Qt::Key_Space
                                                                      : Qt::Key_A;
                QTest::keyClick(fixture.window(), key);
            }
            const int modelRow = service->inbox().indexOfId(id);
            // The model holds the unread flag, so it is inverted before the comparison with
            // endsRead.
            const bool read = !service->inbox().data(service->inbox().index(modelRow), Announcements::Model::UnreadRole).toBool();
            QVERIFY2(read == c.endsRead, qPrintable(label));
            // Case 0, a click on an unread row, must emit exactly one change. Case 1, a click on a
            // read row, and case 5, the A key, must emit none.
            QVERIFY2(changed.size() == (c.startsRead == c.endsRead ? 0 : 1), qPrintable(label));
            // The focus is read after the input and passed on, because a focused row that has just
            // become read keeps its Tab stop for the moment. Without it readLooks() would reject
            // the Return, Enter and Space cases.
            const bool focused = rowItem->hasActiveFocus();
            QVERIFY2(c.endsRead ? readLooks(fixture, rowItem, focused) : unreadLooks(fixture, rowItem),
                     qPrintable(label));
            if (focused) {
                // Once the focus moves on, a read row is no Tab stop.
                fixture.item(inbox, QStringLiteral("announcementCloseButton"))->forceActiveFocus();
                QVERIFY2(!rowItem->hasActiveFocus(), qPrintable(label));
                QVERIFY2(rowItem->activeFocusOnTab() == !c.endsRead, qPrintable(label));
            }
            // The inbox stays open whatever the row did.
            QVERIFY2(inbox->property("visible").toBool(), qPrintable(label));
        }
    }

    // Walks the focus with real Tab presses instead of reading the activeFocusOnTab flag, so it
    // shows what a keyboard user reaches: t0, t2 and t4, but not the read rows t1 and t3 between
    // them.
    void tabVisitsUnreadRowsOnly()
    {
        MainWindowFixture fixture(withServer());
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QJsonArray items;
        for (int i = 0; i < 5; ++i)
            items.append(TestFeed::item(QStringLiteral("t%1").arg(i), ago(fixture, 60 * (i + 1))));
        fixture.serveAnnouncements(TestFeed::document(items, fixture.announcementClock()));
        QVERIFY(fixture.startAnnouncements());
        fixture.announcements()->markRead(QStringLiteral("t1"));
        fixture.announcements()->markRead(QStringLiteral("t3"));
        QObject *inbox = openInbox(fixture);
        QVERIFY(inbox);

        QSet<QString> visited;
        // Sixteen presses are far more than the three unread rows need, leaving room for the
        // buttons of the inbox. Going round more than once does no harm, as the names are kept in
        // a set.
        for (int press = 0; press < 16; ++press) {
            QTest::keyClick(fixture.window(), Qt::Key_Tab);
            // May be null while nothing has the focus; such a press is just not recorded.
            QQuickItem *focused = fixture.window()->activeFocusItem();
            if (focused)
                visited.insert(focused->objectName());
        }
        QVERIFY2(visited.contains(QStringLiteral("t0")), qPrintable(QStringList(visited.values()).join(',')));
        QVERIFY(visited.contains(QStringLiteral("t2")));
        QVERIFY(visited.contains(QStringLiteral("t4")));
        QVERIFY(!visited.contains(QStringLiteral("t1")));
        QVERIFY(!visited.contains(QStringLiteral("t3")));
        QVERIFY(inbox->property("visible").toBool());
    }

    // The action button must mark its row read first and open the link second. The order is
    // observed from the change signal, since looking only at the end result could not tell the two
    // apart.
    void actionButtonMarksBeforeOpening()
    {
        MainWindowFixture fixture(withServer());
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        fixture.serveAnnouncements(TestFeed::document(
            {withAction(TestFeed::item(QStringLiteral("unread"), ago(fixture, 60)),
                        QStringLiteral("https://example.com/unread"), QStringLiteral("Open")),
             withAction(TestFeed::item(QStringLiteral("read"), ago(fixture, 120)),
                        QStringLiteral("https://example.com/read"), QStringLiteral("Open"))},
            fixture.announcementClock()));
        QVERIFY(fixture.startAnnouncements());
        Announcements::Service *service = fixture.announcements();
        service->markRead(QStringLiteral("read"));
        QObject *inbox = openInbox(fixture);
        QVERIFY(inbox);

        // Each change notes how many links were open at that moment.
        QList<int> openedAtChange;
        // The signal is delivered directly, in the middle of the click handling, so the number
        // recorded is that of links opened up to then. Marking first gives 0; opening first would
        // give 1.
        QObject::connect(service, &Announcements::Service::changed, service,
                         [&] { openedAtChange.append(int(fixture.openedUrls().size())); });

        fixture.click(fixture.item(row(fixture, inbox, QStringLiteral("unread")), QStringLiteral("announcementAction")));
        QCOMPARE(fixture.openedUrls(), QList<QUrl>{QUrl(QStringLiteral("https://example.com/unread"))});
        // A list with the single entry 0 proves two things: there was one change, and it came
        // before the link was opened.
        QCOMPARE(openedAtChange, QList<int>{0});
        QCOMPARE(service->unreadCount(), 0);

        openedAtChange.clear();
        fixture.click(fixture.item(row(fixture, inbox, QStringLiteral("read")), QStringLiteral("announcementAction")));
        QCOMPARE(fixture.openedUrls().size(), 2);
        QCOMPARE(fixture.openedUrls().last(), QUrl(QStringLiteral("https://example.com/read")));
        // The row was read already, so its link opens without another change signal.
        QVERIFY(openedAtChange.isEmpty());
    }

    // Follows the read state through three places: the service, the rows with their button, and
    // the dot outside the inbox. It then replaces the service to show that the state comes from
    // the store and not from memory.
    void markAllReadSurvivesARestart()
    {
        MainWindowFixture fixture(withServer());
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        fixture.serveAnnouncements(TestFeed::document(
            {TestFeed::item(QStringLiteral("a"), ago(fixture, 60)), TestFeed::item(QStringLiteral("b"), ago(fixture, 120))},
            fixture.announcementClock()));
        QVERIFY(fixture.startAnnouncements());
        QObject *inbox = openInbox(fixture);
        QVERIFY(inbox);
        QQuickItem *markAll = fixture.item(inbox, QStringLiteral("announcementMarkAllRead"));
        // Searched for in the whole window and not in the inbox; this is a different item from the
        // announcementUnreadDot of a row.
        QQuickItem *dot = fixture.item(QStringLiteral("unreadDot"));
        QVERIFY(markAll->isVisible());
        QVERIFY(dot->isVisible());
        fixture.click(markAll);
        QCOMPARE(fixture.announcements()->unreadCount(), 0);
        QVERIFY(!markAll->isVisible());
        QVERIFY(!dot->isVisible());
        QVERIFY(readLooks(fixture, row(fixture, inbox, QStringLiteral("a"))));

        // A new service on the same store: still read, the inbox follows it.
        QVERIFY(fixture.restartAnnouncements());
        // The service is asked for again after the restart, because a pointer taken earlier would
        // belong to the service that was replaced. The open inbox has to have switched to the new
        // one as well.
        QCOMPARE(inbox->property("announcementService").value<QObject *>(), fixture.announcements());
        QCOMPARE(fixture.announcements()->unreadCount(), 0);
        // The rows may be rebuilt a little after the service is exchanged, hence the wait. The
        // order is newest first again: a is 60 seconds old, b 120.
        QTRY_COMPARE(rowIds(fixture, inbox), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QVERIFY(!markAll->isVisible());
        QVERIFY(!dot->isVisible());
        QVERIFY(readLooks(fixture, row(fixture, inbox, QStringLiteral("b"))));

        // The close button closes.
        fixture.click(fixture.item(inbox, QStringLiteral("announcementCloseButton")));
        QTRY_VERIFY(!inbox->property("visible").toBool());
    }

    // The rows vary the reason for an empty inbox, and the text has to tell those reasons apart.
    // Without a service the other two flags have no effect on the text.
    void emptyInbox_data()
    {
        QTest::addColumn<bool>("withService");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("text");
        const QString caughtUp = QStringLiteral("You're all caught up.");
        QTest::newRow("service without items") << true << true << true << caughtUp;
        QTest::newRow("no service") << false << true << true << caughtUp;
        // Nothing cached and the fetch failed: nothing is known, which the
        // inbox says instead of calling it caught up.
        QTest::newRow("feed unreachable")
            << true << false << true
            << QStringLiteral("The announcements feed could not be reached. It is tried again later.");
        // No feed at all is not a feed that could not be reached.
        QTest::newRow("no feed configured")
            << true << false << false << QStringLiteral("No announcements feed is configured.");
    }

    // Opens an inbox with no items for each of these reasons and checks the message, the fixed
    // size and that the close button works even when there is no service behind it.
    void emptyInbox()
    {
        QFETCH(bool, withService);
        QFETCH(bool, reachable);
        QFETCH(bool, configured);
        QFETCH(QString, text);
        // Options have to be complete before the fixture is built from them, so all three flags
        // are applied first.
        MainWindowFixture::Options options = withServer(QSize(1100, 720));
        options.announcementService = withService;
        // Without a server the feed address is a closed local port.
        options.announcementServer = withService && reachable;
        options.announcementFeedConfigured = configured;
        MainWindowFixture fixture(options);
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        // Skipped without a service, as there is nothing to start, and without a configured feed,
        // as there is nothing to fetch.
        if (withService && configured) {
            if (reachable)
                fixture.serveAnnouncements(TestFeed::document({}, fixture.announcementClock()));
            QVERIFY(fixture.startAnnouncements());
            // startAnnouncements() is expected to succeed even when the feed cannot be reached;
            // the failed fetch shows in this flag, which the message depends on.
            QCOMPARE(fixture.announcements()->feedUnreachable(), !reachable);
        }
        // Without a service the bell is disabled; the window's own function
        // still creates the inbox.
        QObject *inbox = openInbox(fixture);
        QVERIFY(inbox);
        QQuickItem *list = fixture.item(inbox, QStringLiteral("announcementList"));
        QCOMPARE(list->property("count").toInt(), 0);
        // With no service the model may be undefined or a null object; either one is accepted, but
        // not a leftover model.
        if (!withService)
            QVERIFY(!list->property("model").isValid() || list->property("model").value<QObject *>() == nullptr);
        QQuickItem *empty = fixture.item(inbox, QStringLiteral("announcementEmptyState"));
        QVERIFY(empty->isVisible());
        QCOMPARE(empty->property("text").toString(), text);
        QVERIFY(!fixture.item(inbox, QStringLiteral("announcementMarkAllRead"))->isVisible());
        // The inbox is smaller than the 1100 by 720 window, so this is its full size and not one
        // squeezed by the window.
        QCOMPARE(inbox->property("width").toReal(), 440.0);
        QCOMPARE(inbox->property("height").toReal(), 560.0);
        // There is no picture for the case without a service, because it shows the same message as
        // the service without items.
        if (withService) {
            QVERIFY(fixture.waitForFrame());
            QVERIFY(!fixture.saveScreenshot(!configured ? QStringLiteral("announcement-inbox-no-feed")
                                            : reachable ? QStringLiteral("announcement-inbox-empty")
                                                        : QStringLiteral("announcement-inbox-unreachable"))
                         .isEmpty());
        }
        // Mark all read is absent; the close button still works.
        fixture.click(fixture.item(inbox, QStringLiteral("announcementCloseButton")));
        QTRY_VERIFY(!inbox->property("visible").toBool());
    }

    // Checks two limits of the layout: a title and a body without a single space to break at, and
    // a list with many rows that has to scroll to its very end.
    void unbrokenWordStaysInItsRow()
    {
        MainWindowFixture fixture(withServer(QSize(1100, 720)));
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QJsonObject item = TestFeed::item(QStringLiteral("word"), ago(fixture, 60), QStringLiteral("normal"),
                                          QStringLiteral("https://example.com/") + QString(120, QLatin1Char('p')));
        item.insert(QStringLiteral("body"), QString(3000, QLatin1Char('w')));
        // Fifty items in all, the most a feed holds.
        QJsonArray items{item};
        // The long item is 60 seconds old and these start at 120, so it is the first row and is
        // built without scrolling. The last one, n49, is 5880 seconds old and ends the list.
        for (int i = 1; i < 50; ++i)
            items.append(TestFeed::item(QStringLiteral("n%1").arg(i), ago(fixture, 120 * i)));
        fixture.serveAnnouncements(TestFeed::document(items, fixture.announcementClock()));
        QVERIFY(fixture.startAnnouncements());
        QObject *inbox = openInbox(fixture);
        QVERIFY(inbox);
        QQuickItem *rowItem = row(fixture, inbox, QStringLiteral("word"));
        QVERIFY(rowItem);
        for (const char *name : {"announcementBody", "announcementTitle"}) {
            QQuickItem *text = fixture.item(rowItem, QLatin1String(name));
            QCOMPARE(text->property("wrapMode").toInt(), 4); // Text.Wrap: anywhere when a word is too long
            // The drawn text must fit the item's own width; half a pixel is allowed for fractional
            // text metrics. The item in turn must end inside the row, which the mapped rectangle
            // checks next.
            QVERIFY2(text->property("contentWidth").toReal() <= text->width() + 0.5, name);
            const QRectF onScreen = text->mapRectToItem(rowItem, QRectF(0, 0, text->width(), text->height()));
            QVERIFY2(onScreen.right() <= rowItem->width(), name);
        }
        // More than twenty lines show that the 3000 letters were really wrapped and not cut down
        // to a few lines, which would pass the width checks as well.
        QVERIFY(fixture.item(rowItem, QStringLiteral("announcementBody"))->property("lineCount").toInt() > 20);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("announcement-inbox-long-word")).isEmpty());

        QQuickItem *list = fixture.item(inbox, QStringLiteral("announcementList"));
        QCOMPARE(list->property("count").toInt(), 50);
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        // The row is looked up until it exists, as its delegate is built only after the list has
        // moved. The null check comes first, so isVisible() is not called too early.
        QTRY_VERIFY(row(fixture, inbox, QStringLiteral("n49")) && row(fixture, inbox, QStringLiteral("n49"))->isVisible());
        QQuickItem *last = row(fixture, inbox, QStringLiteral("n49"));
        // The last row ends inside the list.
        const QRectF lastInList = last->mapRectToItem(list, QRectF(0, 0, last->width(), last->height()));
        QVERIFY(lastInList.bottom() <= list->height() + 0.5);
    }

    // Takes one window through the life of two toasts: a critical one closed with its button, and
    // days later a normal one that leads to the inbox. The same loader serves both, so it must
    // become inactive in between.
    void toastsFromTheService()
    {
        MainWindowFixture fixture(withServer(QSize(1100, 720)));
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        Announcements::Service *service = fixture.announcements();
        QObject *loader = fixture.object(QStringLiteral("announcementToastLoader"));

        // The first feed: the critical notice at once, the backlog listed.
        QJsonObject critical = TestFeed::item(QStringLiteral("alert"), ago(fixture, 600), QStringLiteral("critical"),
                                              QStringLiteral("Scheduled maintenance tonight"));
        critical.insert(QStringLiteral("body"),
                        QStringLiteral("Online downloads pause from 22:00 to 23:00 UTC while the catalog moves."));
        // Both items are new to the service, but just the critical one is shown as a toast; the
        // day-old normal item goes to the inbox without interrupting.
        fixture.serveAnnouncements(TestFeed::document(
            {critical, TestFeed::item(QStringLiteral("backlog"), ago(fixture, 86400))}, fixture.announcementClock()));
        QVERIFY(fixture.startAnnouncements());
        QVERIFY(service->toastVisible());
        QVERIFY(service->toastCritical());
        QTRY_VERIFY(loader->property("active").toBool());
        QQuickItem *toast = loader->property("item").value<QQuickItem *>();
        QVERIFY(toast);
        QCOMPARE(toast->property("critical").toBool(), true);
        // Position and size are measured once the entry animation is over, since a toast still
        // moving would give other numbers.
        QTRY_COMPARE(toast->property("opacity").toReal(), 1.0);
        const QRectF area = toast->mapRectToScene(QRectF(0, 0, toast->width(), toast->height()));
        QCOMPARE(area.top(), 130.0);
        QCOMPARE(area.width(), 480.0);
        // Centred in the window: (1100 - 480) / 2 puts the left edge at 310.
        QCOMPARE(area.left(), (1100.0 - 480.0) / 2);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("announcement-toast-critical")).isEmpty());

        // The close button asks the service, which removes it.
        fixture.click(fixture.item(toast, QStringLiteral("announcementDismissButton")));
        // The service drops the toast at once, while the loader may take a little longer to let go
        // of its item, so only the second check waits.
        QVERIFY(!service->toastVisible());
        QTRY_VERIFY(!loader->property("active").toBool());

        // Three days on, a new normal notice: a normal toast.
        fixture.setAnnouncementClock(fixture.announcementClock().addSecs(73 * 3600));
        // Built after the clock was moved by 73 hours, three days and one hour, so the notice is
        // ten minutes old by the new time.
        QJsonObject normal = TestFeed::item(QStringLiteral("feature"), ago(fixture, 600), QStringLiteral("normal"),
                                            QStringLiteral("Folder thumbnails are faster"));
        normal.insert(QStringLiteral("body"),
                      QStringLiteral("Large texture sets now render their first thumbnail in about half the time."));
        fixture.serveAnnouncements(TestFeed::document({normal}, fixture.announcementClock()));
        service->periodicUpdate();
        QTRY_VERIFY(!service->fetchInFlight());
        QVERIFY(service->toastVisible());
        QVERIFY(!service->toastCritical());
        QTRY_VERIFY(loader->property("active").toBool());
        // Fetched again from the loader: the first item was destroyed when the loader became
        // inactive, and the old pointer must not be used.
        toast = loader->property("item").value<QQuickItem *>();
        QCOMPARE(toast->property("title").toString(), QStringLiteral("Folder thumbnails are faster"));
        QTRY_COMPARE(toast->property("opacity").toReal(), 1.0);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("announcement-toast-normal")).isEmpty());

        // "See what's new" removes it and opens the inbox.
        fixture.click(fixture.item(toast, QStringLiteral("announcementInboxButton")));
        QVERIFY(!service->toastVisible());
        QTRY_VERIFY(!loader->property("active").toBool());
        // Read straight from the loader and not with openInbox(), which would open the inbox
        // itself and hide a button that does nothing.
        QObject *inbox = fixture.object(QStringLiteral("announcementInboxLoader"))->property("item").value<QObject *>();
        QVERIFY(inbox);
        QTRY_VERIFY(inbox->property("visible").toBool());
    }

    // Removes a toast between its creation and the start of its entry animation. The loader must
    // end up inactive and stay so, without a late animation step bringing the toast back.
    void toastWithdrawnDuringItsEntry()
    {
        MainWindowFixture fixture(withServer(QSize(1100, 720)));
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        fixture.serveAnnouncements(TestFeed::document(
            {TestFeed::item(QStringLiteral("alert"), ago(fixture, 60), QStringLiteral("critical"))},
            fixture.announcementClock()));
        Announcements::Service *service = fixture.announcements();
        QObject *loader = fixture.object(QStringLiteral("announcementToastLoader"));
        // Withdrawn in the same turn the window made the toast: its entry
        // is still to come.
        bool withdrawnEntering = false;
        // Acts on the first change that finds a toast visible and notes whether the item exists
        // but has not entered yet. Should dismissing emit another change from inside this handler,
        // the early return ends it, so the noted value is not overwritten.
        QObject::connect(service, &Announcements::Service::changed, service, [&] {
            if (!service->toastVisible())
                return;
            QObject *toast = loader->property("item").value<QObject *>();
            withdrawnEntering = toast && !toast->property("entered").toBool();
            service->dismissToast();
        });
        QVERIFY(fixture.startAnnouncements());
        // Guards the test itself: without this, a toast that was never created, or that had
        // already entered, would let the remaining checks pass for the wrong reason.
        QVERIFY(withdrawnEntering);
        QVERIFY(!loader->property("active").toBool());
        // Two frames give anything still queued for the entry time to run before the loader is
        // checked again.
        QVERIFY(fixture.waitForFrame());
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!loader->property("active").toBool());
    }

    // While the window is hidden a toast would go unseen, so the service must hold it back and
    // present it when the window returns. The notice is critical, the kind that is otherwise shown
    // at once.
    void hiddenWindowHoldsToastsBack()
    {
        MainWindowFixture fixture(withServer(QSize(1100, 720)));
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        Announcements::Service *service = fixture.announcements();
        QVERIFY(service->presentationAllowed());
        fixture.window()->hide();
        // Waited for before the feed is served; otherwise the fetch could finish while toasts are
        // still allowed.
        QTRY_VERIFY(!service->presentationAllowed());

        fixture.serveAnnouncements(TestFeed::document(
            {TestFeed::item(QStringLiteral("alert"), ago(fixture, 60), QStringLiteral("critical"))},
            fixture.announcementClock()));
        QVERIFY(fixture.startAnnouncements());
        QVERIFY(!service->toastVisible());
        // The notice did arrive and counts as unread, so the missing toast is due to the hidden
        // window and not to a failed fetch.
        QCOMPARE(service->unreadCount(), 1);

        fixture.window()->show();
        QTRY_VERIFY(service->presentationAllowed());
        // The held toast appears with the permission alone, without another fetch; the window's
        // loader then follows.
        QVERIFY(service->toastVisible());
        QTRY_VERIFY(fixture.object(QStringLiteral("announcementToastLoader"))->property("active").toBool());
    }
};

// The include after this line is needed because the Q_OBJECT class is defined in a .cpp, so its
// generated meta-object code has to be compiled here.
KOLVEX_MAIN_WINDOW_TEST_MAIN(TestAnnouncementViews)
#include "tst_announcementviews.moc"
