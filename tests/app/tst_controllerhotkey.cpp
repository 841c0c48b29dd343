// The Quick Search hotkey through the controller on an X11 desktop: the
// chosen shortcut is registered, stored with the settings and opens Quick
// Search from a key press typed through XTest; a shortcut another client
// holds is refused without losing the one that works. Runs on an X server of
// its own (PrivateXServer).

#include "LibraryFixture.h"
#include "PrivateXServer.h"
#include "X11TestClient.h"
#include "app/AppController.h"

#include <QApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

#include <X11/keysym.h>

#include <memory>

namespace {

// Each test readies a home in init(), builds an AppController and compares three views of the
// hotkey: what the controller reports, what QSettings holds and what the X server lets a second
// client grab. That client, m_client, lives for the whole run; it types the keys, probes
// combinations and occupies them. A failed probe stands for a shortcut the controller holds, a
// successful one for a shortcut it has let go. Where a test needs a stored shortcut, it writes the
// setting before constructing the controller, which takes it up during construction.
const QString kConflictError =
    QStringLiteral("This shortcut is already used by another application.");
// X matches a key grab on its exact modifier mask, so both modifiers belong in one value; Ctrl
// with the key alone would be another combination and would not collide.
constexpr quint16 kControlShift = X11TestClient::kControl | X11TestClient::kShift;
constexpr quint16 kSuperAlt = X11TestClient::kSuper | X11TestClient::kAlt;

// Reads through a new QSettings object, so the answer is what saveSettings() stored and not the
// controller's record in memory. A missing key gives an empty string.
QString storedShortcut()
{
    return QSettings().value(QStringLiteral("ui/quickSearchShortcut")).toString();
}

} // namespace

class TestControllerHotkey : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;
    std::unique_ptr<X11TestClient> m_client;
    // The controller is handed only the raw pointer, so the window has to outlive its use there.
    // Controllers are locals of the test functions and are gone before cleanup() resets this.
    std::unique_ptr<QWindow> m_quickSearch;

    // Looks up each keysym's keycode on the running server and passes the whole list on in one
    // call, in the order given. Callers name the modifiers first, then the key they modify.
    void type(std::initializer_list<quint32> keysyms)
    {
        QList<quint8> keycodes;
        for (const quint32 keysym : keysyms)
            keycodes << m_client->keycode(keysym);
        m_client->type(keycodes);
    }

    // The controller's Quick Search window: a plain frameless window is all
    // its show and hide need.
    void attachQuickSearch(AppController &controller)
    {
        m_quickSearch = std::make_unique<QWindow>();
        m_quickSearch->setFlags(Qt::Window | Qt::FramelessWindowHint);
        controller.setQuickSearchWindow(m_quickSearch.get());
    }

private slots:
    void initTestCase()
    {
        // Grabs and XTest keys mean something only on X11; with another platform plugin the
        // results would prove nothing, so this is checked first.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        LibraryFixture::initApplication();
        m_client = std::make_unique<X11TestClient>();
        // A failure in initTestCase() keeps Qt Test from running the test functions, so none of
        // them has to check the connection again.
        QVERIFY(m_client->isConnected());
    }

    void init() { QVERIFY(m_fixture.makeHome()); }

    void cleanup() { m_quickSearch.reset(); }

    void registeredShortcutOpensQuickSearch()
    {
        AppController controller;
        attachQuickSearch(controller);
        // The default is registered at start.
        QCOMPARE(controller.quickSearchShortcutError(), QString());
        // An empty error text alone would not show that the grab exists; the refused probe shows
        // that the server gave Super+Alt+Space to the controller.
        QVERIFY(!m_client->canGrabAllLockVariants(m_client->keycode(XK_space), kSuperAlt));

        QVERIFY(controller.setQuickSearchShortcut(QStringLiteral("Ctrl+Shift+K")));
        QCOMPARE(controller.quickSearchShortcutError(), QString());
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Ctrl + Shift + K"));
        QCOMPARE(controller.settings().quickSearchShortcut, QStringLiteral("Ctrl+Shift+K"));
        controller.saveSettings();
        QCOMPARE(storedShortcut(), QStringLiteral("Ctrl+Shift+K"));
        // Taking a new shortcut must also give up the old grab, or the default would stay blocked
        // for other applications.
        QVERIFY(m_client->canGrabAllLockVariants(m_client->keycode(XK_space), kSuperAlt));

        type({XK_Control_L, XK_Shift_L, XK_k});
        // The key press comes back through the X server and the event loop, so the result has to
        // be waited for.
        QTRY_VERIFY(controller.quickSearchVisible());
        QVERIFY(m_quickSearch->isVisible());
        // A second press closes it again, as the tray entry does.
        type({XK_Control_L, XK_Shift_L, XK_k});
        QTRY_VERIFY(!controller.quickSearchVisible());
    }

    void refusedChangeKeepsTheWorkingShortcut()
    {
        const quint8 k = m_client->keycode(XK_k);
        // A result of 0 means the grab succeeded: the client owns Ctrl+Shift+K before the
        // controller asks for it.
        QCOMPARE(m_client->grab(k, kControlShift), quint8(0));
        // The client is shared by all tests, so the grab must go even when a failed check returns
        // early; later tests need this combination free.
        const auto release = qScopeGuard([&] { m_client->ungrab(k, kControlShift); });

        AppController controller;
        attachQuickSearch(controller);
        QSignalSpy errorChanged(&controller, &AppController::quickSearchShortcutErrorChanged);
        QVERIFY(!controller.setQuickSearchShortcut(QStringLiteral("Ctrl+Shift+K")));
        QCOMPARE(controller.quickSearchShortcutError(), kConflictError);
        QVERIFY(errorChanged.count() >= 1);
        // The default has three spellings here: Meta in the record, Win in the display text and
        // Super in the typed keys.
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Win + Alt + Space"));
        QCOMPARE(controller.settings().quickSearchShortcut, QStringLiteral("Meta+Alt+Space"));
        // Saving after the refusal shows that the refused text does not reach the settings through
        // the record.
        controller.saveSettings();
        QCOMPARE(storedShortcut(), QStringLiteral("Meta+Alt+Space"));

        type({XK_Super_L, XK_Alt_L, XK_space});
        QTRY_VERIFY(controller.quickSearchVisible());
    }

    // Restoring the defaults replaces the record before the default shortcut
    // is registered; when that is refused, the record follows the shortcut
    // that still works, so saving keeps it for the next start.
    void refusedDefaultKeepsTheRecordInStep()
    {
        QSettings().setValue(QStringLiteral("ui/quickSearchShortcut"),
                             QStringLiteral("Ctrl+Shift+K"));
        const quint8 space = m_client->keycode(XK_space);

        AppController controller;
        // No error means the controller holds the stored Ctrl+Shift+K, which leaves the default
        // combination free for the client to occupy next.
        QCOMPARE(controller.quickSearchShortcutError(), QString());
        QCOMPARE(m_client->grab(space, kSuperAlt), quint8(0));
        const auto release = qScopeGuard([&] { m_client->ungrab(space, kSuperAlt); });

        controller.restoreDefaultSettings();
        QCOMPARE(controller.quickSearchShortcutError(), kConflictError);
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Ctrl + Shift + K"));
        QCOMPARE(controller.settings().quickSearchShortcut, QStringLiteral("Ctrl+Shift+K"));
        controller.saveSettings();
        QCOMPARE(storedShortcut(), QStringLiteral("Ctrl+Shift+K"));
    }

    // Both rows start from a stored Ctrl+Shift+K and differ in what the session moves to:
    // Ctrl+Shift+J in the first, Super+Alt+Space in the second. Cancelling therefore has a
    // different grab to release in each.
    void cancelledEditPutsTheStoredShortcutBack_data()
    {
        QTest::addColumn<bool>("restoreDefaults");
        QTest::newRow("shortcut changed") << false;
        QTest::newRow("defaults restored") << true;
    }

    // A settings session that ends without Save leaves the shortcut that is
    // stored registered, not the one chosen (or restored) meanwhile, which
    // would otherwise run until quit and change back at the next start.
    void cancelledEditPutsTheStoredShortcutBack()
    {
        QFETCH(bool, restoreDefaults);
        QSettings().setValue(QStringLiteral("ui/quickSearchShortcut"),
                             QStringLiteral("Ctrl+Shift+K"));
        const quint8 k = m_client->keycode(XK_k);
        const quint8 j = m_client->keycode(XK_j);
        const quint8 space = m_client->keycode(XK_space);

        AppController controller;
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Ctrl + Shift + K"));
        controller.beginSettingsEdit();
        if (restoreDefaults) {
            controller.restoreDefaultSettings();
            QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Win + Alt + Space"));
            QVERIFY(!m_client->canGrabAllLockVariants(space, kSuperAlt));
        } else {
            QVERIFY(controller.setQuickSearchShortcut(QStringLiteral("Ctrl+Shift+J")));
            QVERIFY(!m_client->canGrabAllLockVariants(j, kControlShift));
        }
        // The probe must not keep its trial grabs, because cancelSettingsEdit() has to take this
        // same combination back next.
        QVERIFY(m_client->canGrabAllLockVariants(k, kControlShift));

        controller.cancelSettingsEdit();
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Ctrl + Shift + K"));
        QCOMPARE(controller.quickSearchShortcutError(), QString());
        QCOMPARE(controller.settings().quickSearchShortcut, storedShortcut());
        QVERIFY(!m_client->canGrabAllLockVariants(k, kControlShift));
        // In each row one of these two was taken during the session and must be free again; the
        // other was not taken at all.
        QVERIFY(m_client->canGrabAllLockVariants(j, kControlShift));
        QVERIFY(m_client->canGrabAllLockVariants(space, kSuperAlt));

        // A session ended by Save keeps what it chose.
        controller.beginSettingsEdit();
        QVERIFY(controller.setQuickSearchShortcut(QStringLiteral("Ctrl+Shift+J")));
        controller.saveSettings();
        // A cancel after the save must not bring back Ctrl+Shift+K, the shortcut stored when the
        // session began.
        controller.cancelSettingsEdit();
        QCOMPARE(storedShortcut(), QStringLiteral("Ctrl+Shift+J"));
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Ctrl + Shift + J"));
        QVERIFY(!m_client->canGrabAllLockVariants(j, kControlShift));
        controller.shutdown();
    }

    void storedShortcutTakenAtStart()
    {
        QSettings().setValue(QStringLiteral("ui/quickSearchShortcut"),
                             QStringLiteral("Ctrl+Shift+K"));
        const quint8 k = m_client->keycode(XK_k);
        QCOMPARE(m_client->grab(k, kControlShift), quint8(0));
        const auto release = qScopeGuard([&] { m_client->ungrab(k, kControlShift); });

        AppController controller;
        // Unlike a refused change, a refusal at start has no working shortcut to fall back on. The
        // stored one stays in the record and the display, with the error beside it, so the user's
        // choice is not overwritten.
        QCOMPARE(controller.quickSearchShortcutError(), kConflictError);
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Ctrl + Shift + K"));
        QCOMPARE(controller.settings().quickSearchShortcut, QStringLiteral("Ctrl+Shift+K"));
    }

    void shutdownReleasesTheShortcut()
    {
        AppController controller;
        QVERIFY(controller.setQuickSearchShortcut(QStringLiteral("Ctrl+Shift+K")));
        const quint8 k = m_client->keycode(XK_k);
        QVERIFY(!m_client->canGrabAllLockVariants(k, kControlShift));
        controller.shutdown();
        QCOMPARE(controller.quickSearchShortcutError(), QString());
        QVERIFY(m_client->canGrabAllLockVariants(k, kControlShift));
        // A repeated shutdown must change nothing: the combination stays free.
        controller.shutdown();
        QVERIFY(m_client->canGrabAllLockVariants(k, kControlShift));
    }
};

KOLVEX_PRIVATE_X_TEST_MAIN(TestControllerHotkey)
#include "tst_controllerhotkey.moc"
