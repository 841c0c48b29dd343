/*
 * Checks a global shortcut at three levels where no hotkey backend exists: the value parsed from a
 * key text, the service that holds it with its registration state, and the controller that loads,
 * sets and resets it. A registration can only end in an error here, so the checks pin which error
 * appears, what the display shows and whether the stored setting stays as it was. Signal spies
 * count announcements, which tells a change from a repeat. Each test, and each data row, starts in
 * an empty home, so a setting written by one does not reach the next.
 */
#include "app/AppController.h"
#include "app/GlobalHotkeyService.h"
#include "app/GlobalShortcut.h"

#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Both messages are compared as whole strings, so a change of wording in the application has to be
// made here too.
const QString kPlatformError =
    QStringLiteral("Global hotkeys are not implemented on this platform.");
const QString kInvalidError = QStringLiteral("Choose a modified key combination.");

} // namespace

class TestGlobalShortcut : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that init() can swap in a fresh folder; the swap deletes the previous one
    // from disk.
    std::unique_ptr<QTemporaryDir> m_home;

private slots:
    void initTestCase()
    {
        // Without an X11 session there is no hotkey backend: the behaviour
        // below is the whole behaviour (the X11 backend has tests of its own).
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
        // Sends the writable QStandardPaths locations to test folders instead of the user's own.
        QStandardPaths::setTestModeEnabled(true);
        // A QSettings built without arguments derives its file from these two names, so they have
        // to be set before the first one is made.
        QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
        QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    }

    // Qt Test runs this before every test function and again before every data row.
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        // The variables are set in this process itself, so they must be in place before a test
        // builds its controller, which reads its settings while it is constructed.
        qputenv("HOME", m_home->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_home->path() + QStringLiteral("/.config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (m_home->path() + QStringLiteral("/.local/share")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (m_home->path() + QStringLiteral("/.cache")).toLocal8Bit());
        // QSettings keeps the first store path it computed; point it at this home.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_home->path() + QStringLiteral("/.config"));
    }

    void texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("portable");
        QTest::addColumn<QString>("display");
        QTest::newRow("default") << "Meta+Alt+Space" << true << "Meta+Alt+Space"
                                 << "Win + Alt + Space";
        // Shift alone is enough of a modifier: Shift+A passes, while the plain K and Space below
        // do not.
        QTest::newRow("shift and a letter") << "Shift+A" << true << "Shift+A" << "Shift + A";
        QTest::newRow("control, shift, letter")
            << "Ctrl+Shift+K" << true << "Ctrl+Shift+K" << "Ctrl + Shift + K";
        // The order typed does not matter: Shift, Alt, Ctrl, Meta comes back as Meta, Ctrl, Alt,
        // Shift in both texts, and only the display text writes Meta as Win.
        QTest::newRow("every modifier, display order")
            << "Shift+Alt+Ctrl+Meta+F5" << true << "Meta+Ctrl+Alt+Shift+F5"
            << "Win + Ctrl + Alt + Shift + F5";
        // Num survives in the portable text, so the round trip keeps the keypad key, but the
        // display shows just Ctrl + 5.
        QTest::newRow("keypad flag adds no part")
            << "Ctrl+Num+5" << true << "Ctrl+Num+5" << "Ctrl + 5";
        QTest::newRow("letter alone") << "K" << false << "" << "";
        QTest::newRow("space alone") << "Space" << false << "" << "";
        // A key sequence text may list several combinations separated by commas; a global shortcut
        // is exactly one, so the whole text is refused rather than cut to its first part.
        QTest::newRow("two combinations") << "Ctrl+A, Ctrl+B" << false << "" << "";
        QTest::newRow("unknown key") << "Ctrl+Frobnicate" << false << "" << "";
        // Modifiers need a real key beside them.
        QTest::newRow("modifiers only") << "Ctrl+Shift" << false << "" << "";
        QTest::newRow("empty") << "" << false << "" << "";
        QTest::newRow("garbage") << "+++,,," << false << "" << "";
    }

    void texts()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, portable);
        QFETCH(QString, display);
        const GlobalShortcut shortcut = GlobalShortcut::fromPortableText(text);
        QCOMPARE(shortcut.isValid(), valid);
        QCOMPARE(shortcut.portableText(), portable);
        QCOMPARE(shortcut.displayText(), display);
        // Only a valid shortcut can make the round trip; an invalid one has an empty portable
        // text, which parses to nothing usable.
        if (valid)
            QCOMPARE(GlobalShortcut::fromPortableText(portable), shortcut);
    }

    void defaultShortcut()
    {
        const GlobalShortcut shortcut = GlobalShortcut::defaultQuickSearch();
        QCOMPARE(shortcut, GlobalShortcut::fromPortableText(QStringLiteral("Meta+Alt+Space")));
        // Key and modifiers are exposed as plain 32-bit numbers holding Qt's own enum values, not
        // native key codes.
        QCOMPARE(shortcut.key(), quint32(Qt::Key_Space));
        QCOMPARE(shortcut.modifiers(), quint32(Qt::MetaModifier | Qt::AltModifier));
        QVERIFY(!GlobalShortcut().isValid());
        // A default-built shortcut carries Key_unknown rather than zero, so code that tests the
        // key must not compare it with 0.
        QCOMPARE(GlobalShortcut().key(), quint32(Qt::Key_unknown));
    }

    void serviceStates()
    {
        GlobalHotkeyService service;
        // The rest of this test relies on there being no backend; with one, the registration below
        // could succeed.
        QVERIFY(!service.hasBackend());
        QCOMPARE(service.registrationState(), GlobalHotkeyService::Unregistered);
        QCOMPARE(service.registrationError(), QString());
        QCOMPARE(service.shortcut(), QStringLiteral("Meta+Alt+Space"));
        QSignalSpy shortcutChanged(&service, &GlobalHotkeyService::shortcutChanged);
        QSignalSpy registration(&service, &GlobalHotkeyService::registrationChanged);

        // The call returns false, yet the service takes over the new shortcut and announces it: a
        // valid combination is kept even when it cannot be registered.
        QVERIFY(!service.registerShortcut(GlobalShortcut::fromPortableText("Ctrl+Shift+K")));
        QCOMPARE(service.registrationState(), GlobalHotkeyService::PlatformUnavailable);
        QCOMPARE(service.registrationError(), kPlatformError);
        QCOMPARE(service.shortcut(), QStringLiteral("Ctrl+Shift+K"));
        QCOMPARE(service.shortcutDisplay(), QStringLiteral("Ctrl + Shift + K"));
        QVERIFY(!service.isActive());
        QCOMPARE(shortcutChanged.count(), 1);
        // Only a lower bound, so the service is free to pass through an intermediate state on the
        // way to this one.
        QVERIFY(registration.count() >= 1);

        // An invalid one keeps the stored shortcut; a repeat announces nothing.
        registration.clear();
        QVERIFY(!service.registerShortcut(GlobalShortcut::fromPortableText("K")));
        QCOMPARE(service.registrationState(), GlobalHotkeyService::InvalidShortcut);
        QCOMPARE(service.registrationError(), kInvalidError);
        QCOMPARE(service.shortcut(), QStringLiteral("Ctrl+Shift+K"));
        QCOMPARE(registration.count(), 1);
        // Another invalid shortcut leads to the same state and the same error, so the count stays
        // at 1.
        QVERIFY(!service.registerShortcut(GlobalShortcut()));
        QCOMPARE(registration.count(), 1);
        QCOMPARE(shortcutChanged.count(), 1);

        // Unregistering clears state and error but keeps the shortcut. The count goes from 1 to 2,
        // and the second call finds nothing to change and leaves it at 2.
        service.unregisterShortcut();
        QCOMPARE(service.registrationState(), GlobalHotkeyService::Unregistered);
        QCOMPARE(service.registrationError(), QString());
        QCOMPARE(service.shortcut(), QStringLiteral("Ctrl+Shift+K"));
        QCOMPARE(registration.count(), 2);
        service.unregisterShortcut();
        QCOMPARE(registration.count(), 2);

        // Two identical calls add one announcement, 2 to 3, because the signal follows a change of
        // state or error and not the call.
        service.setRegistrationState(GlobalHotkeyService::Conflict, QStringLiteral("taken"));
        service.setRegistrationState(GlobalHotkeyService::Conflict, QStringLiteral("taken"));
        QCOMPARE(registration.count(), 3);
        // Fixes the number that Conflict has when read through the property system, so reordering
        // the enum fails here.
        QCOMPARE(service.property("registrationState").toInt(), 3);
    }

    void controllerRegistersTheStoredShortcut()
    {
        // Nothing is stored in the fresh home, so the default applies. No further call is made:
        // the constructor itself has already tried to register, which is why the error is present.
        AppController controller;
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Win + Alt + Space"));
        QCOMPARE(controller.property("quickSearchShortcut").toString(),
                 controller.quickSearchShortcutDisplay());
        QCOMPARE(controller.property("quickSearchShortcutError").toString(), kPlatformError);
    }

    void controllerKeepsAStoredValidShortcut()
    {
        // Has to be written before the controller exists, since the value is picked up during
        // construction.
        QSettings().setValue(QStringLiteral("ui/quickSearchShortcut"), "Ctrl+Alt+K");
        AppController controller;
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Ctrl + Alt + K"));
        QCOMPARE(controller.quickSearchShortcutError(), kPlatformError);
        QCOMPARE(controller.settings().quickSearchShortcut, QStringLiteral("Ctrl+Alt+K"));
    }

    void controllerGarbageStoredFallsBackToTheDefault()
    {
        QSettings().setValue(QStringLiteral("ui/quickSearchShortcut"), "Ctrl+A, Ctrl+B");
        AppController controller;
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Win + Alt + Space"));
        // Only the presence of an error is checked; the display above already shows that the
        // two-combination text was replaced by the default.
        QVERIFY(!controller.quickSearchShortcutError().isEmpty());
    }

    void controllerSetShortcut()
    {
        AppController controller;
        const QString settingsFile = QSettings().fileName();
        // Remembered after the controller is built, so the later comparison covers only what the
        // failed set does to the file.
        const bool fileExisted = QFile::exists(settingsFile);
        QSignalSpy changed(&controller, &AppController::quickSearchShortcutChanged);
        QSignalSpy errorChanged(&controller, &AppController::quickSearchShortcutErrorChanged);

        QVERIFY(!controller.setQuickSearchShortcut(QStringLiteral("Ctrl+Shift+K")));
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Ctrl + Shift + K"));
        QCOMPARE(controller.quickSearchShortcut(), controller.quickSearchShortcutDisplay());
        QCOMPARE(controller.quickSearchShortcutError(), kPlatformError);
        QVERIFY(changed.count() >= 1);
        // The hotkey does not work here, so the record keeps its old shortcut.
        QCOMPARE(controller.settings().quickSearchShortcut, QStringLiteral("Meta+Alt+Space"));
        QCOMPARE(QFile::exists(settingsFile), fileExisted);

        // Invalid texts: the error always announced, the display unchanged.
        for (const QString &text : {QStringLiteral("K"), QStringLiteral("K"), QString(),
                                    QStringLiteral("Ctrl+A, Ctrl+B"),
                                    QStringLiteral("Alt+Nonsense")}) {
            // Cleared on each pass so the counts belong to one call. K comes twice in the list to
            // show that the controller announces its error again even when the text of it has not
            // changed.
            errorChanged.clear();
            changed.clear();
            QVERIFY(!controller.setQuickSearchShortcut(text));
            QCOMPARE(controller.quickSearchShortcutError(), kInvalidError);
            QCOMPARE(errorChanged.count(), 1);
            QCOMPARE(changed.count(), 0);
            QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Ctrl + Shift + K"));
        }
        QCOMPARE(controller.settings().quickSearchShortcut, QStringLiteral("Meta+Alt+Space"));

        errorChanged.clear();
        // The error goes from the invalid text to the platform one, because the default is a valid
        // combination that is tried and cannot be registered.
        controller.resetQuickSearchShortcut();
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Win + Alt + Space"));
        QCOMPARE(controller.quickSearchShortcutError(), kPlatformError);
        QVERIFY(errorChanged.count() >= 1);
        // Calling by name succeeds only while the method is a slot or marked invokable.
        QVERIFY(QMetaObject::invokeMethod(&controller, "resetQuickSearchShortcut"));
    }

    void shutdownUnregisters()
    {
        AppController controller;
        QSignalSpy errorChanged(&controller, &AppController::quickSearchShortcutErrorChanged);
        // The platform error left by construction is cleared, which gives the one signal; the
        // second shutdown finds it already empty and stays silent.
        controller.shutdown();
        QCOMPARE(controller.quickSearchShortcutError(), QString());
        QCOMPARE(errorChanged.count(), 1);
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Win + Alt + Space"));
        controller.shutdown();
        QCOMPARE(errorChanged.count(), 1);
    }
};

// Creates a GUI application, which the platform name check in initTestCase() needs.
QTEST_MAIN(TestGlobalShortcut)
#include "tst_globalshortcut.moc"
