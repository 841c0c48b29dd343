// The X11 global hotkey: registration through key grabs on an X server of
// the test's own, presses typed through XTest as a keyboard would, and the
// grabs seen from a second X client (conflicts, release).

#include "PrivateXServer.h"
#include "X11TestClient.h"
#include "app/GlobalHotkeyService.h"
#include "app/GlobalShortcut.h"
#include "app/X11GlobalHotkeyBackend.h"

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <memory>

namespace {

using Keysyms = QList<quint32>;

// Runs an X tool quietly (xkbcomp warns about every key without symbols).
int runQuietly(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

const QString kConflictError =
    QStringLiteral("This shortcut is already used by another application.");
const QString kNoKeyError =
    QStringLiteral("The system refused this shortcut. The keyboard layout has no key for it.");

GlobalShortcut shortcut(const char *text)
{
    return GlobalShortcut::fromPortableText(QString::fromLatin1(text));
}

} // namespace

class TestX11GlobalHotkey : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<X11TestClient> m_client;
    // A second hotkey that marks a point in the stream of X events: once its
    // press is announced, every key typed before it has been handled.
    std::unique_ptr<GlobalHotkeyService> m_marker;
    std::unique_ptr<QSignalSpy> m_markerSpy;

    QList<quint8> keycodes(const Keysyms &keysyms) const
    {
        QList<quint8> codes;
        for (const quint32 keysym : keysyms)
            codes << m_client->keycode(keysym);
        return codes;
    }

    // Types the keys, then the marker, and waits for the marker's press.
    bool typeAndSettle(const Keysyms &keysyms)
    {
        const qsizetype before = m_markerSpy->count();
        m_client->type(keycodes(keysyms));
        m_client->type(keycodes({XK_Control_L, XK_Shift_L, XK_F12}));
        return QTest::qWaitFor([&] { return m_markerSpy->count() > before; });
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        m_client = std::make_unique<X11TestClient>();
        QVERIFY(m_client->isConnected());
        QVERIFY(m_client->keycode(XK_F12) != 0);
    }

    void init()
    {
        m_marker = std::make_unique<GlobalHotkeyService>();
        QVERIFY(m_marker->hasBackend());
        QVERIFY(m_marker->registerShortcut(shortcut("Ctrl+Shift+F12")));
        m_markerSpy = std::make_unique<QSignalSpy>(m_marker.get(), &GlobalHotkeyService::activated);
    }

    void cleanup()
    {
        m_markerSpy.reset();
        m_marker.reset();
        QVERIFY(m_client->setLocks(0));
    }

    void pressActivatesOnce_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Keysyms>("keys");
        QTest::addColumn<Keysyms>("otherModifiers");
        QTest::addColumn<quint16>("locks");
        struct Row
        {
            const char *name;
            const char *text;
            Keysyms keys;
            Keysyms otherModifiers;
        };
        const Row rows[] = {
            {"default", "Meta+Alt+Space", {XK_Super_L, XK_Alt_L, XK_space},
             {XK_Control_L, XK_Alt_L, XK_space}},
            {"ctrl shift letter", "Ctrl+Shift+K", {XK_Control_L, XK_Shift_L, XK_k},
             {XK_Control_L, XK_k}},
            {"alt function key", "Alt+F5", {XK_Alt_L, XK_F5}, {XK_Control_L, XK_Alt_L, XK_F5}},
            {"shift letter", "Shift+A", {XK_Shift_L, XK_a}, {XK_Super_L, XK_Shift_L, XK_a}},
            // "!" is the second level of the 1 key: typing it takes Shift.
            {"shifted symbol", "Ctrl+!", {XK_Control_L, XK_Shift_L, XK_1}, {XK_Control_L, XK_1}},
            // The keypad's 5 key (KP_Begin, or KP_5 with Num Lock).
            {"keypad digit", "Ctrl+Num+5", {XK_Control_L, XK_KP_Begin},
             {XK_Control_L, XK_Alt_L, XK_KP_Begin}},
        };
        const struct
        {
            const char *name;
            quint16 locks;
        } lockStates[] = {
            {"", 0},
            {", num lock", X11TestClient::kNumLock},
            {", caps lock", X11TestClient::kCapsLock},
            {", both locks", X11TestClient::kNumLock | X11TestClient::kCapsLock},
        };
        for (const Row &row : rows) {
            for (const auto &lock : lockStates) {
                QTest::addRow("%s%s", row.name, lock.name)
                    << QString::fromLatin1(row.text) << row.keys << row.otherModifiers
                    << lock.locks;
            }
        }
    }

    void pressActivatesOnce()
    {
        QFETCH(QString, text);
        QFETCH(Keysyms, keys);
        QFETCH(Keysyms, otherModifiers);
        QFETCH(quint16, locks);

        GlobalHotkeyService service;
        QSignalSpy activated(&service, &GlobalHotkeyService::activated);
        QVERIFY(service.registerShortcut(GlobalShortcut::fromPortableText(text)));
        QCOMPARE(service.registrationState(), GlobalHotkeyService::Registered);
        QCOMPARE(service.registrationError(), QString());
        QCOMPARE(service.shortcut(), text);
        QVERIFY(service.isActive());
        QVERIFY(m_client->setLocks(locks));

        QVERIFY(typeAndSettle(keys));
        QCOMPARE(activated.count(), 1);
        QVERIFY(typeAndSettle(otherModifiers));
        QCOMPARE(activated.count(), 1);
        QVERIFY(typeAndSettle(keys));
        QCOMPARE(activated.count(), 2);
    }

    void heldKeyActivatesOnce()
    {
        GlobalHotkeyService service;
        QSignalSpy activated(&service, &GlobalHotkeyService::activated);
        QVERIFY(service.registerShortcut(shortcut("Ctrl+Shift+K")));
        const quint8 control = m_client->keycode(XK_Control_L);
        const quint8 shift = m_client->keycode(XK_Shift_L);
        const quint8 k = m_client->keycode(XK_k);
        m_client->keyDown(control);
        m_client->keyDown(shift);
        m_client->keyDown(k);
        // Held well past the keyboard's repeat delay (660 ms in Xvfb), so the
        // server sends its repeats.
        QTest::qWait(1500);
        m_client->keyUp(k);
        m_client->keyUp(shift);
        m_client->keyUp(control);
        QVERIFY(typeAndSettle({}));
        QCOMPARE(activated.count(), 1);
    }

    // A new keyboard layout arrives as an XKB event: on a German layout Y
    // and Z swap keys, and the grab goes with the symbol. (Run before any core
    // mapping change, after which the server also sends core notices.)
    void followsANewKeyboardLayout()
    {
        QTemporaryDir saved;
        QVERIFY(saved.isValid());
        const QString keymap = saved.filePath(QStringLiteral("keymap.xkb"));
        const QString display = qEnvironmentVariable("DISPLAY");
        QCOMPARE(runQuietly(QStringLiteral("xkbcomp"),
                                   {QStringLiteral("-xkb"), display, keymap}),
                 0);
        const auto restore = qScopeGuard([&] {
            runQuietly(QStringLiteral("xkbcomp"), {keymap, display});
            typeAndSettle({});
        });
        const quint16 modifiers = X11TestClient::kControl | X11TestClient::kShift;
        const quint8 usY = m_client->keycode(XK_y);
        GlobalHotkeyService service;
        QSignalSpy activated(&service, &GlobalHotkeyService::activated);
        QVERIFY(service.registerShortcut(shortcut("Ctrl+Shift+Y")));

        QCOMPARE(runQuietly(QStringLiteral("setxkbmap"),
                                   {QStringLiteral("-display"), display, QStringLiteral("de")}),
                 0);
        QVERIFY(typeAndSettle({}));
        const quint8 deY = m_client->keycode(XK_y);
        QVERIFY(deY != 0 && deY != usY);
        QVERIFY(m_client->canGrabAllLockVariants(usY, modifiers));
        QVERIFY(!m_client->canGrabAllLockVariants(deY, modifiers));
        QVERIFY(typeAndSettle({XK_Control_L, XK_Shift_L, XK_y}));
        QCOMPARE(activated.count(), 1);
    }

    // Event sequences handed straight to the filter: repeats in both forms
    // X sends them, a lost release, the lock keys, other modifiers, and a key
    // typed into a window rather than reported on the grab's root window.
    void filterSequences_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<int>("activations");
        // p/r: press/release at the time given; "+locks" adds Caps Lock and
        // Num Lock to the state, "+alt" adds Alt, "@window" reports the key
        // on a window other than the root.
        QTest::newRow("one press") << "p10 r20" << 1;
        QTest::newRow("two presses") << "p10 r20 p30 r40" << 2;
        QTest::newRow("repeat as release and press at one time")
            << "p10 r700 p700 r740 p740 r760" << 1;
        QTest::newRow("detectable repeat") << "p10 p700 p740 r760" << 1;
        QTest::newRow("release lost, later press") << "p10 p5000" << 2;
        QTest::newRow("lock keys on") << "p10+locks r20+locks p30+locks r40" << 2;
        QTest::newRow("another modifier held") << "p10+alt r20" << 0;
        QTest::newRow("typed into a window") << "p10@window r20@window" << 0;
        QTest::newRow("release without a press") << "r10 r20" << 0;
    }

    void filterSequences()
    {
        QFETCH(QString, events);
        QFETCH(int, activations);
        auto *backend = X11GlobalHotkeyBackend::createForApplication();
        QVERIFY(backend);
        std::unique_ptr<X11GlobalHotkeyBackend> owner(backend);
        QSignalSpy activated(backend, &GlobalHotkeyBackend::activated);
        QVERIFY(backend->registerShortcut(shortcut("Ctrl+Shift+K")).success);

        const quint32 root = m_client->root();
        for (const QString &token : events.split(QLatin1Char(' '))) {
            xcb_key_press_event_t event{};
            const bool press = token.startsWith(QLatin1Char('p'));
            event.response_type = press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
            event.detail = m_client->keycode(XK_k);
            event.root = root;
            event.event = token.contains(QLatin1Char('@')) ? root + 1 : root;
            event.state = X11TestClient::kControl | X11TestClient::kShift;
            if (token.contains(QLatin1String("+locks")))
                event.state |= X11TestClient::kCapsLock | X11TestClient::kNumLock;
            if (token.contains(QLatin1String("+alt")))
                event.state |= X11TestClient::kAlt;
            event.time = token.mid(1).section(QRegularExpression(QStringLiteral("[+@]")), 0, 0)
                             .toUInt();
            const bool consumed =
                backend->nativeEventFilter(QByteArrayLiteral("xcb_generic_event_t"), &event,
                                           nullptr);
            const bool ours =
                !token.contains(QLatin1Char('@')) && !token.contains(QLatin1String("+alt"));
            QCOMPARE(consumed, ours);
        }
        QCoreApplication::sendPostedEvents();
        QCOMPARE(activated.count(), activations);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        // Xvfb's layout has no key for É.
        QTest::newRow("no key types it") << "Ctrl+\xc3\x89" << kNoKeyError;
        QTest::newRow("keypad flag alone")
            << "Num+5"
            << "The system refused this shortcut. It needs Win, Ctrl, Alt or Shift.";
    }

    void refused()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const GlobalShortcut refusedShortcut = GlobalShortcut::fromPortableText(text);
        QVERIFY(refusedShortcut.isValid());
        GlobalHotkeyService service;
        QVERIFY(!service.registerShortcut(refusedShortcut));
        QCOMPARE(service.registrationState(), GlobalHotkeyService::SystemError);
        QCOMPARE(service.registrationError(), error);
        // Nothing worked before, so the refused shortcut is shown with why.
        QCOMPARE(service.currentShortcut(), refusedShortcut);
        QVERIFY(!service.isActive());
    }

    void keyOnSeveralKeycodes()
    {
        const quint8 second = m_client->unusedKeycode();
        QVERIFY(second != 0);
        QVERIFY(m_client->mapKey(second, XK_k));
        const auto restore = qScopeGuard([&] { m_client->mapKey(second, 0); });

        GlobalHotkeyService service;
        QSignalSpy activated(&service, &GlobalHotkeyService::activated);
        QVERIFY(service.registerShortcut(shortcut("Ctrl+Shift+K")));
        const quint8 control = m_client->keycode(XK_Control_L);
        const quint8 shift = m_client->keycode(XK_Shift_L);
        const quint8 first = m_client->keycode(XK_k);
        QVERIFY(first != second);
        const quint16 modifiers = X11TestClient::kControl | X11TestClient::kShift;
        QVERIFY(!m_client->canGrabAllLockVariants(second, modifiers));

        m_client->type({control, shift, first});
        QTRY_COMPARE(activated.count(), 1);
        m_client->type({control, shift, second});
        QTRY_COMPARE(activated.count(), 2);

        service.unregisterShortcut();
        QVERIFY(m_client->canGrabAllLockVariants(first, modifiers));
        QVERIFY(m_client->canGrabAllLockVariants(second, modifiers));
    }

    // The keyboard mapping changes while the shortcut is held: the grab
    // moves to the keys that type the symbol now.
    void followsTheKeyboardMapping()
    {
        const quint8 second = m_client->unusedKeycode();
        QVERIFY(second != 0);
        const auto restore = qScopeGuard([&] { m_client->mapKey(second, 0); });
        const quint16 modifiers = X11TestClient::kControl | X11TestClient::kShift;
        const quint8 control = m_client->keycode(XK_Control_L);
        const quint8 shift = m_client->keycode(XK_Shift_L);
        GlobalHotkeyService service;
        QSignalSpy activated(&service, &GlobalHotkeyService::activated);
        QVERIFY(service.registerShortcut(shortcut("Ctrl+Shift+K")));
        QVERIFY(m_client->canGrabAllLockVariants(second, modifiers));

        // The marker's press comes after the mapping's change, so the grabs
        // have followed it once the marker is announced.
        QVERIFY(m_client->mapKey(second, XK_k));
        QVERIFY(typeAndSettle({}));
        QVERIFY(!m_client->canGrabAllLockVariants(second, modifiers));
        m_client->type({control, shift, second});
        QTRY_COMPARE(activated.count(), 1);

        QVERIFY(m_client->mapKey(second, 0));
        QVERIFY(typeAndSettle({}));
        QVERIFY(m_client->canGrabAllLockVariants(second, modifiers));
        QVERIFY(typeAndSettle({XK_Control_L, XK_Shift_L, XK_k}));
        QCOMPARE(activated.count(), 2);
        QVERIFY(service.isActive());
    }

    // A keyboard change moves the shortcut's symbol to a key another client
    // holds: the grabs cannot follow, and the service reports it instead of
    // still reading as registered. A later change that frees the way mends
    // it, and says so.
    void lostKeysAfterAMappingChangeAreReported()
    {
        const quint16 modifiers = X11TestClient::kControl | X11TestClient::kShift;
        QCOMPARE(m_client->keycode(XK_F35), quint8(0));
        const quint8 first = m_client->unusedKeycode();
        QVERIFY(first != 0);
        QVERIFY(m_client->mapKey(first, XK_F35));
        const quint8 second = m_client->unusedKeycode();
        QVERIFY(second != 0 && second != first);
        const auto restore = qScopeGuard([&] {
            m_client->mapKey(first, 0);
            m_client->mapKey(second, 0);
        });
        QCOMPARE(m_client->grab(second, modifiers), quint8(0));
        auto release = qScopeGuard([&] { m_client->ungrab(second, modifiers); });
        QVERIFY(typeAndSettle({}));

        GlobalHotkeyService service;
        QSignalSpy activated(&service, &GlobalHotkeyService::activated);
        QVERIFY(service.registerShortcut(shortcut("Ctrl+Shift+F35")));
        QSignalSpy changed(&service, &GlobalHotkeyService::registrationChanged);

        // A second key for it, held elsewhere: the first still types it and
        // keeps the hotkey, which still works.
        QVERIFY(m_client->mapKey(second, XK_F35));
        QVERIFY(typeAndSettle({}));
        QCOMPARE(service.registrationState(), GlobalHotkeyService::Registered);
        QCOMPARE(changed.count(), 0);

        // Now only the held key types it: the user's combination does nothing.
        QVERIFY(m_client->mapKey(first, 0));
        QVERIFY(typeAndSettle({}));
        QCOMPARE(service.registrationState(), GlobalHotkeyService::Conflict);
        QCOMPARE(service.registrationError(), kConflictError);
        QVERIFY(!service.isActive());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(service.shortcut(), QStringLiteral("Ctrl+Shift+F35"));

        // The other client lets go; the next change lets the grabs follow.
        m_client->ungrab(second, modifiers);
        release.dismiss();
        QVERIFY(m_client->mapKey(first, XK_F35));
        QVERIFY(typeAndSettle({}));
        QCOMPARE(service.registrationState(), GlobalHotkeyService::Registered);
        QCOMPARE(service.registrationError(), QString());
        QVERIFY(service.isActive());
        QVERIFY(!m_client->canGrabAllLockVariants(second, modifiers));
        m_client->type({m_client->keycode(XK_Control_L), m_client->keycode(XK_Shift_L), second});
        QTRY_COMPARE(activated.count(), 1);
    }

    // Another client holds one lock variant of the combination: the grabs
    // already made are released, and the hotkey that worked keeps working.
    void conflictKeepsTheWorkingHotkey()
    {
        const quint8 k = m_client->keycode(XK_k);
        const quint16 controlShift = X11TestClient::kControl | X11TestClient::kShift;
        QCOMPARE(m_client->grab(k, controlShift | X11TestClient::kNumLock), quint8(0));
        const auto release = qScopeGuard(
            [&] { m_client->ungrab(k, controlShift | X11TestClient::kNumLock); });

        GlobalHotkeyService service;
        QSignalSpy activated(&service, &GlobalHotkeyService::activated);
        QVERIFY(service.registerShortcut(shortcut("Meta+Alt+Space")));
        QSignalSpy shortcutChanged(&service, &GlobalHotkeyService::shortcutChanged);

        QVERIFY(!service.registerShortcut(shortcut("Ctrl+Shift+K")));
        QCOMPARE(service.registrationState(), GlobalHotkeyService::Conflict);
        QCOMPARE(service.registrationError(), kConflictError);
        QCOMPARE(service.shortcut(), QStringLiteral("Meta+Alt+Space"));
        QCOMPARE(shortcutChanged.count(), 0);
        QVERIFY(service.isActive());
        // The variants granted before the refusal were given back.
        QCOMPARE(m_client->grab(k, controlShift), quint8(0));
        m_client->ungrab(k, controlShift);
        QCOMPARE(m_client->grab(k, controlShift | X11TestClient::kCapsLock), quint8(0));
        m_client->ungrab(k, controlShift | X11TestClient::kCapsLock);

        QVERIFY(typeAndSettle({XK_Super_L, XK_Alt_L, XK_space}));
        QCOMPARE(activated.count(), 1);
        QVERIFY(typeAndSettle({XK_Control_L, XK_Shift_L, XK_k}));
        QCOMPARE(activated.count(), 1);
    }

    void conflictWithoutAWorkingHotkey()
    {
        const quint8 k = m_client->keycode(XK_k);
        const quint16 controlShift = X11TestClient::kControl | X11TestClient::kShift;
        QCOMPARE(m_client->grab(k, controlShift), quint8(0));
        const auto release = qScopeGuard([&] { m_client->ungrab(k, controlShift); });

        GlobalHotkeyService service;
        QVERIFY(!service.registerShortcut(shortcut("Ctrl+Shift+K")));
        QCOMPARE(service.registrationState(), GlobalHotkeyService::Conflict);
        QCOMPARE(service.registrationError(), kConflictError);
        QCOMPARE(service.shortcut(), QStringLiteral("Ctrl+Shift+K"));
        QVERIFY(!service.isActive());
        QVERIFY(m_client->canGrabAllLockVariants(m_client->keycode(XK_space),
                                                 X11TestClient::kSuper | X11TestClient::kAlt));
    }

    void releasesEveryGrab_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("another shortcut") << "reregister";
        QTest::newRow("unregistered") << "unregister";
        QTest::newRow("service destroyed") << "destroy";
        QTest::newRow("many registrations in a row") << "rapid";
    }

    void releasesEveryGrab()
    {
        QFETCH(QString, how);
        const quint8 k = m_client->keycode(XK_k);
        const quint8 f5 = m_client->keycode(XK_F5);
        const quint8 space = m_client->keycode(XK_space);
        const quint16 controlShift = X11TestClient::kControl | X11TestClient::kShift;
        const quint16 superAlt = X11TestClient::kSuper | X11TestClient::kAlt;

        auto service = std::make_unique<GlobalHotkeyService>();
        QSignalSpy activated(service.get(), &GlobalHotkeyService::activated);
        QVERIFY(service->registerShortcut(shortcut("Ctrl+Shift+K")));
        QVERIFY(!m_client->canGrabAllLockVariants(k, controlShift));

        if (how == QLatin1String("reregister")) {
            QVERIFY(service->registerShortcut(shortcut("Alt+F5")));
            QVERIFY(m_client->canGrabAllLockVariants(k, controlShift));
            QVERIFY(!m_client->canGrabAllLockVariants(f5, X11TestClient::kAlt));
        } else if (how == QLatin1String("unregister")) {
            service->unregisterShortcut();
            QCOMPARE(service->registrationState(), GlobalHotkeyService::Unregistered);
            QVERIFY(m_client->canGrabAllLockVariants(k, controlShift));
        } else if (how == QLatin1String("destroy")) {
            service.reset();
            QVERIFY(m_client->canGrabAllLockVariants(k, controlShift));
        } else {
            const char *const texts[] = {"Meta+Alt+Space", "Alt+F5", "Ctrl+Shift+K"};
            for (int i = 0; i < 60; ++i)
                QVERIFY(service->registerShortcut(shortcut(texts[i % 3])));
            QVERIFY(service->registerShortcut(shortcut("Alt+F5")));
            QVERIFY(m_client->canGrabAllLockVariants(k, controlShift));
            QVERIFY(m_client->canGrabAllLockVariants(space, superAlt));
            QVERIFY(!m_client->canGrabAllLockVariants(f5, X11TestClient::kAlt));
            QVERIFY(typeAndSettle({XK_Alt_L, XK_F5}));
            QCOMPARE(activated.count(), 1);
            QVERIFY(typeAndSettle({XK_Control_L, XK_Shift_L, XK_k}));
            QCOMPARE(activated.count(), 1);
        }
    }

    // The X server ends while a shortcut is held: releasing, registering and
    // destroying neither crash nor wait, and a new registration says why it
    // failed.
    void serverGoesAway()
    {
        PrivateXServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        X11TestClient connection(server.display());
        QVERIFY(connection.isConnected());
        auto backend = std::make_unique<X11GlobalHotkeyBackend>(connection.connection());
        QVERIFY(backend->registerShortcut(shortcut("Ctrl+Shift+K")).success);

        server.kill();
        backend->unregisterShortcut();
        const GlobalHotkeyBackend::Result result =
            backend->registerShortcut(shortcut("Meta+Alt+Space"));
        QVERIFY(!result.success);
        QCOMPARE(result.state, GlobalHotkeyService::SystemError);
        QCOMPARE(result.error, QStringLiteral("The system refused this shortcut. The "
                                              "connection to the X server is lost."));
        QVERIFY(!connection.isConnected());
        backend.reset();
    }
};

KOLVEX_PRIVATE_X_TEST_MAIN(TestX11GlobalHotkey)
#include "tst_x11globalhotkey.moc"
