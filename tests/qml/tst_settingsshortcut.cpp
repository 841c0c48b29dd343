/*
 * Runs the settings dialog's shortcut field inside a started main window and compares what the
 * field, the dialog, the controller, the stored settings and the X server say after a change. A
 * test starts its own fixture, opens the dialog, sends keys or clicks, and reads the results back
 * through object names and properties. Key events sent to the window check which presses are
 * accepted, while a second X client probes which combinations are really held. Shortcuts appear in
 * two spellings that must not be mixed: the stored form, Meta+Alt+Space, and the display form, Win
 * + Alt + Space.
 */
#include "MainWindowFixture.h"

#include "SettingsDialogDriver.h"

#include "X11TestClient.h"
#include "app/AppController.h"

#include <QApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <X11/keysym.h>

// The Quick Search shortcut field of the settings dialog in the main window,
// on the real controller: which key presses become a shortcut handed to the
// controller, which give the usage message, which pass, and what the status
// line shows. Under X the controller registers through the X11 hotkey
// backend on the test's display; a second X client (X11TestClient) holds
// conflicting grabs and types real key presses. The main-window tests never
// run side by side, so no other test grabs keys on that display meanwhile.
class TestSettingsShortcut : public QObject
{
    Q_OBJECT

private:
    // Compared word for word with the status line, so a change to the dialog's wording has to be
    // made here too.
    static inline const QString kUsage = QStringLiteral("Use a shortcut with Win, Ctrl, Alt, or Shift.");
    static inline const QString kConflict =
        QStringLiteral("This shortcut is already used by another application.");
    // Masks for the X client's grabs. They name the same modifiers as the texts "Ctrl+Shift+K" and
    // "Meta+Alt+Space" used in the tests, so a mask and its text must change together.
    static constexpr quint16 kControlShift = X11TestClient::kControl | X11TestClient::kShift;
    static constexpr quint16 kSuperAlt = X11TestClient::kSuper | X11TestClient::kAlt;

    // Reads the settings through a new QSettings object, not through the controller, so a test
    // sees what was saved rather than what is running. A missing key gives an empty string.
    static QString storedShortcut()
    {
        return QSettings().value(QStringLiteral("ui/quickSearchShortcut")).toString();
    }

    // Clicks the field and waits up to 5 seconds for it to get the focus, since key events sent to
    // the window go to the item that has it. A missing field and a timeout both return null, so
    // callers check the result before they send keys.
    static QQuickItem *focusShortcutField(MainWindowFixture &fixture, QObject *dialog)
    {
        QQuickItem *field = fixture.item(dialog, QStringLiteral("quickSearchShortcut"));
        if (!field)
            return nullptr;
        fixture.click(field);
        return QTest::qWaitFor([field] { return field->hasActiveFocus(); }, 5000) ? field : nullptr;
    }

    // Reads the text property alone, which has a value even while the line is hidden. Tests that
    // care about visibility check it separately.
    static QString status(MainWindowFixture &fixture, QObject *dialog)
    {
        return fixture.object(dialog, QStringLiteral("shortcutStatus"))->property("text").toString();
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, so without a usable display no test goes
        // on to start a window.
        const QString reason = MainWindowFixture::displaySkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    void capture_data()
    {
        // Presses in order, each with the modifiers held at that moment; the
        // last press carries the text X11 gives it.
        QTest::addColumn<QList<int>>("keys");
        // Runs parallel to "keys": entry i holds the modifiers for key i, so both lists in a row
        // need the same length.
        QTest::addColumn<QList<int>>("modifiers");
        QTest::addColumn<QString>("text");
        // The controller's display form of the handed shortcut, or empty when
        // nothing may reach the controller.
        QTest::addColumn<QString>("handed");
        // Read only when "handed" is empty. It tells a refused press, which shows the usage
        // message, from an ignored one, which leaves the status as it was.
        QTest::addColumn<bool>("usageMessage");

        const int ctrl = Qt::ControlModifier;
        const int shift = Qt::ShiftModifier;
        const int alt = Qt::AltModifier;
        const int meta = Qt::MetaModifier;
        // A modifier pressed by itself may be the start of a combination, so it neither becomes a
        // shortcut nor brings up the usage message.
        QTest::newRow("Shift alone") << QList<int>{Qt::Key_Shift} << QList<int>{shift} << QString()
                                     << QString() << false;
        QTest::newRow("Super alone") << QList<int>{Qt::Key_Super_L} << QList<int>{meta} << QString()
                                     << QString() << false;
        QTest::newRow("AltGr alone") << QList<int>{Qt::Key_AltGr} << QList<int>{0} << QString()
                                     << QString() << false;
        QTest::newRow("K alone") << QList<int>{Qt::Key_K} << QList<int>{0} << "k" << QString() << true;
        // The text is the control character 0x0b, which is 11, as K is the 11th letter. The
        // expected result still names K, so the shortcut has to come from the key code and not
        // from the text.
        QTest::newRow("Ctrl+Shift+K as X11 types it")
            << QList<int>{Qt::Key_Control, Qt::Key_Shift, Qt::Key_K} << QList<int>{ctrl, ctrl | shift, ctrl | shift}
            << "\x0b" << "Ctrl + Shift + K" << false;
        QTest::newRow("Meta, Alt, Space")
            << QList<int>{Qt::Key_Meta, Qt::Key_Alt, Qt::Key_Space} << QList<int>{meta, meta | alt, meta | alt}
            << " " << "Win + Alt + Space" << false;
        // The same combination as in the row above, with Alt pressed first and Super_L in place of
        // Meta. The result is still Win before Alt, so the display order does not follow the order
        // of the presses.
        QTest::newRow("Alt, Super, Space")
            << QList<int>{Qt::Key_Alt, Qt::Key_Super_L, Qt::Key_Space} << QList<int>{alt, meta | alt, meta | alt}
            << " " << "Win + Alt + Space" << false;
        // Here one press has two possible takers. The dialog's field must win, which the checks on
        // focus and visibility at the end of capture() confirm.
        QTest::newRow("Ctrl+K, also the window's search shortcut")
            << QList<int>{Qt::Key_K} << QList<int>{ctrl} << "\x0b" << "Ctrl + K" << false;
        // With Shift held the key arrives as Key_Exclam, not Key_1. Shift stays in the result
        // although it already went into typing the character.
        QTest::newRow("Shift+1 typing !") << QList<int>{Qt::Key_Exclam} << QList<int>{shift} << "!"
                                          << "Shift + !" << false;
        // A modifier is not enough by itself: the arrow key here and the function key below are
        // refused with the usage message although Ctrl or Alt is held.
        QTest::newRow("Ctrl+Left") << QList<int>{Qt::Key_Left} << QList<int>{ctrl} << QString() << QString()
                                   << true;
        QTest::newRow("Alt+F5") << QList<int>{Qt::Key_F5} << QList<int>{alt} << QString() << QString() << true;
    }

    void capture()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QList<int>, modifiers);
        QFETCH(QString, text);
        QFETCH(QString, handed);
        QFETCH(bool, usageMessage);

        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        // The dialog is opened after this change, so its draft starts as Ctrl + Alt + J. The
        // refused rows later expect exactly that value to be still there.
        AppController &controller = fixture.controller();
        // Some other shortcut first, so that every capture changes it.
        controller.setQuickSearchShortcut(QStringLiteral("Ctrl+Alt+J"));
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Ctrl + Alt + J"));
        QObject *dialog = SettingsDialogDriver::open(fixture);
        QVERIFY(dialog);
        QQuickItem *field = focusShortcutField(fixture, dialog);
        QVERIFY(field);
        // The baseline for ignored presses. It is read rather than assumed empty, because the line
        // may already show a registration error when the dialog opens.
        const QString openingStatus = status(fixture, dialog);
        // Both spies start after the setup above, so its own change of the shortcut is not counted
        // and a refused press must leave them at 0.
        QSignalSpy shortcutChanged(&controller, &AppController::quickSearchShortcutChanged);
        QSignalSpy errorChanged(&controller, &AppController::quickSearchShortcutErrorChanged);

        // For Control, Shift, K the first two presses go out with empty text and the third, at i
        // == 2, carries the row's text.
        for (int i = 0; i < keys.size(); ++i)
            QTest::sendKeyEvent(QTest::Press, fixture.window(), Qt::Key(keys.at(i)),
                                i == keys.size() - 1 ? text : QString(),
                                Qt::KeyboardModifiers(modifiers.at(i)));
        // Releases run backwards, so K goes up before Shift and Control. They come before the
        // checks, which also proves that letting go of the keys does not undo or repeat anything.
        for (int i = int(keys.size()) - 1; i >= 0; --i)
            QTest::sendKeyEvent(QTest::Release, fixture.window(), Qt::Key(keys.at(i)), QString(),
                                Qt::KeyboardModifiers(modifiers.at(i)));

        // Nothing may have changed on either side: no controller signal, the old draft, and a
        // status that differs from the opening one only when the usage message is due.
        if (handed.isEmpty()) {
            QCOMPARE(shortcutChanged.count(), 0);
            QCOMPARE(errorChanged.count(), 0);
            QCOMPARE(dialog->property("quickSearchShortcutDraft").toString(), QStringLiteral("Ctrl + Alt + J"));
            QCOMPARE(status(fixture, dialog), usageMessage ? kUsage : openingStatus);
        } else {
            // The checks do not retry, so the press must have reached the controller and come back
            // to the field by the time the key events have been sent.
            QVERIFY(shortcutChanged.count() > 0);
            QCOMPARE(controller.quickSearchShortcutDisplay(), handed);
            QCOMPARE(dialog->property("quickSearchShortcutDraft").toString(), handed);
            QCOMPARE(field->property("text").toString(), handed);
            // Compared with the controller's current error instead of a fixed text, so the row
            // holds whether the registration succeeded, with both empty, or failed, with both
            // showing the same message.
            QCOMPARE(status(fixture, dialog), controller.quickSearchShortcutError());
        }
        // The window's own shortcuts did not take the keys.
        QVERIFY(dialog->property("visible").toBool());
        QVERIFY(field->hasActiveFocus());
    }

    // Tab moves on and Escape closes the dialog from the shortcut field.
    void tabAndEscapePass()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QObject *dialog = SettingsDialogDriver::open(fixture);
        QVERIFY(dialog);
        QQuickItem *field = focusShortcutField(fixture, dialog);
        QVERIFY(field);
        const QString openingStatus = status(fixture, dialog);

        // Tab has no modifier, as K alone has none, yet it must not bring up the usage message.
        // The unchanged status below shows that the field let it through.
        QTest::keyClick(fixture.window(), Qt::Key_Tab);
        QTRY_VERIFY(!field->hasActiveFocus());
        QVERIFY(dialog->property("visible").toBool());
        QCOMPARE(status(fixture, dialog), openingStatus);

        // Tab has moved the focus away, so it is brought back first. Otherwise Escape would be
        // tested from some other item.
        QVERIFY(focusShortcutField(fixture, dialog));
        QTest::keyClick(fixture.window(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

    void closingWithoutSavePutsTheShortcutBack_data()
    {
        // "change" selects a branch in the test, where a value other than "capture" or "reset"
        // means Restore defaults. "closeBy" is the object name of the button to click.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("closeBy");
        QTest::newRow("captured, Cancel") << "capture" << "settingsCancelButton";
        QTest::newRow("Reset, close button") << "reset" << "settingsCloseButton";
        QTest::newRow("Restore defaults, Cancel") << "restoreDefaults" << "settingsCancelButton";
    }

    // The shortcut chosen in the dialog runs at once; closing without Save
    // registers the stored one again, so the hotkey that runs is the one the
    // next start takes.
    void closingWithoutSavePutsTheShortcutBack()
    {
        QFETCH(QString, change);
        QFETCH(QString, closeBy);

        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        // A shortcut other than the default is saved first. The three changes below lead to the
        // default, so the running shortcut and the stored one are sure to differ before the dialog
        // closes.
        QVERIFY(controller.setQuickSearchShortcut(QStringLiteral("Ctrl+Shift+K")));
        controller.saveSettings();
        QCOMPARE(storedShortcut(), QStringLiteral("Ctrl+Shift+K"));
        X11TestClient client;
        QVERIFY(client.isConnected());
        const quint8 k = client.keycode(XK_k);
        const quint8 space = client.keycode(XK_space);

        QObject *dialog = SettingsDialogDriver::open(fixture);
        QVERIFY(dialog);
        if (change == QStringLiteral("capture")) {
            QVERIFY(focusShortcutField(fixture, dialog));
            // The captured combination is the default itself, so the same checks below serve the
            // three rows.
            QTest::keyClick(fixture.window(), Qt::Key_Space, Qt::MetaModifier | Qt::AltModifier);
        } else if (change == QStringLiteral("reset")) {
            SettingsDialogDriver::click(fixture, dialog, QStringLiteral("shortcutResetButton"));
        } else {
            SettingsDialogDriver::click(fixture, dialog, QStringLiteral("restoreDefaultsButton"));
        }
        QTRY_COMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Win + Alt + Space"));
        // The X server refuses a grab that another client already holds. That this client can take
        // Ctrl+Shift+K therefore shows that the application has let it go, not just changed its
        // text.
        QVERIFY(client.canGrabAllLockVariants(k, kControlShift));

        SettingsDialogDriver::click(fixture, dialog, closeBy);
        QVERIFY(SettingsDialogDriver::waitClosed(dialog));
        // Read once, without retrying: the old shortcut has to be back by the time the dialog
        // counts as closed.
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Ctrl + Shift + K"));
        QCOMPARE(controller.quickSearchShortcutError(), QString());
        QCOMPARE(storedShortcut(), QStringLiteral("Ctrl+Shift+K"));
        // The mirror image of the state before closing: Ctrl+Shift+K is held again and
        // Win+Alt+Space is free.
        QVERIFY(!client.canGrabAllLockVariants(k, kControlShift));
        QVERIFY(client.canGrabAllLockVariants(space, kSuperAlt));
    }

    // The status line turns "#d88282" only for "could not" and "unavailable"
    // (one window for all texts).
    void statusColour()
    {
        const QColor secondary("#AEAEAE");
        const QColor warning("#d88282");
        // The match depends on case: "Could not register it." stays in the secondary colour, while
        // "could not be registered" in mid-sentence gives the warning colour.
        const QList<QPair<QString, QColor>> cases{
            {QStringLiteral("Global hotkeys are not implemented on this platform."), secondary},
            {QStringLiteral("The shortcut could not be registered."), warning},
            {QStringLiteral("Global hotkeys are unavailable."), warning},
            {QStringLiteral("Could not register it."), secondary},
            {QStringLiteral("This shortcut is already used by another application."), secondary},
            {kUsage, secondary},
            {QStringLiteral("Default restored."), secondary},
        };

        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        QObject *dialog = SettingsDialogDriver::open(fixture);
        QVERIFY(dialog);
        QObject *line = fixture.object(dialog, QStringLiteral("shortcutStatus"));
        // The texts are written straight into the dialog's property, so no registration has to
        // fail for real. An empty text must hide the line.
        dialog->setProperty("quickSearchShortcutStatus", QString());
        QVERIFY(!line->property("visible").toBool());
        // The cases share one dialog, so their order matters a little: a secondary text after the
        // two warnings also checks that the colour changes back.
        for (const auto &[text, colour] : cases) {
            dialog->setProperty("quickSearchShortcutStatus", text);
            QVERIFY2(line->property("visible").toBool(), qPrintable(text));
            QVERIFY2(line->property("color").value<QColor>() == colour, qPrintable(text));
        }
    }

    // A shortcut typed on the X server (Ctrl+K arrives with the text U+000B)
    // is registered at once, kept by Save and registered again at the next
    // start; the one it replaces is released.
    void typedShortcutIsRegisteredAndKept()
    {
        X11TestClient client;
        QVERIFY(client.isConnected());
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        // The default is registered at start.
        QCOMPARE(controller.quickSearchShortcutError(), QString());
        // Grabs work on keycodes, which depend on the keyboard mapping, so they are looked up from
        // the keysyms.
        const quint8 k = client.keycode(XK_k);
        const quint8 space = client.keycode(XK_space);
        // The grab must fail here, which proves that the application holds the default before
        // anything is typed. Without this, the later check that it is free would prove little.
        QVERIFY(!client.canGrabAllLockVariants(space, kSuperAlt));

        QObject *dialog = SettingsDialogDriver::open(fixture);
        QVERIFY(dialog);
        QObject *line = fixture.object(dialog, QStringLiteral("shortcutStatus"));
        QVERIFY(!line->property("visible").toBool());
        QQuickItem *field = focusShortcutField(fixture, dialog);
        QVERIFY(field);
        // These presses travel through the X server to the application, so the result arrives
        // later and the next check has to retry.
        client.type({client.keycode(XK_Control_L), client.keycode(XK_Shift_L), k});
        QTRY_COMPARE(field->property("text").toString(), QStringLiteral("Ctrl + Shift + K"));
        QCOMPARE(controller.quickSearchShortcutError(), QString());
        QVERIFY(!line->property("visible").toBool());
        QVERIFY(!client.canGrabAllLockVariants(k, kControlShift));
        QVERIFY(client.canGrabAllLockVariants(space, kSuperAlt));

        fixture.click(fixture.item(dialog, QStringLiteral("settingsSaveButton")));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(storedShortcut(), QStringLiteral("Ctrl+Shift+K"));
        // A second controller in the same process plays the next start. It is given no shortcut,
        // so the one it shows comes from the settings that Save wrote.
        AppController restarted;
        QCOMPARE(restarted.quickSearchShortcutDisplay(), QStringLiteral("Ctrl + Shift + K"));
        QCOMPARE(restarted.quickSearchShortcutError(), QString());
    }

    // A combination another application holds is refused with the backend's
    // text, and the working shortcut stays, also after Save.
    void conflictKeepsTheWorkingShortcut()
    {
        X11TestClient client;
        QVERIFY(client.isConnected());
        const quint8 k = client.keycode(XK_k);
        // Zero means that the X server reported no error. The grab is taken before the window
        // starts, so the application meets a combination that is already in use.
        QCOMPARE(client.grab(k, kControlShift), quint8(0));
        // A failing check returns from the function at once, so the guard gives the grab back on
        // that path too. It is declared after the client and therefore runs while the client still
        // exists.
        const auto release = qScopeGuard([&] { client.ungrab(k, kControlShift); });

        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QObject *dialog = SettingsDialogDriver::open(fixture);
        QVERIFY(dialog);
        QQuickItem *field = focusShortcutField(fixture, dialog);
        QVERIFY(field);
        // Sent to the window directly, because the X server would deliver a real press of this
        // combination to the client that holds the grab.
        QTest::sendKeyEvent(QTest::Press, fixture.window(), Qt::Key_K, QStringLiteral("\x0b"),
                            Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(status(fixture, dialog), kConflict);
        // The field falls back to the shortcut that still works instead of showing the refused
        // one.
        QCOMPARE(field->property("text").toString(), QStringLiteral("Win + Alt + Space"));
        QCOMPARE(fixture.object(dialog, QStringLiteral("shortcutStatus"))->property("color").value<QColor>(),
                 QColor("#AEAEAE"));
        QVERIFY(!client.canGrabAllLockVariants(client.keycode(XK_space), kSuperAlt));

        fixture.click(fixture.item(dialog, QStringLiteral("settingsSaveButton")));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(controller.quickSearchShortcutDisplay(), QStringLiteral("Win + Alt + Space"));
        // Save must write the working shortcut and not the refused one. The stored form says Meta
        // where the display says Win.
        QCOMPARE(storedShortcut(), QStringLiteral("Meta+Alt+Space"));
    }

    // Reset registers the default again and says so.
    void resetRestoresTheDefault()
    {
        X11TestClient client;
        QVERIFY(client.isConnected());
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        // Starts away from the default, so that Reset has something to change and a grab to give
        // up.
        QVERIFY(controller.setQuickSearchShortcut(QStringLiteral("Ctrl+Alt+J")));
        QObject *dialog = SettingsDialogDriver::open(fixture);
        QVERIFY(dialog);
        QQuickItem *field = fixture.item(dialog, QStringLiteral("quickSearchShortcut"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("Ctrl + Alt + J"));

        fixture.click(fixture.item(dialog, QStringLiteral("shortcutResetButton")));
        QTRY_COMPARE(field->property("text").toString(), QStringLiteral("Win + Alt + Space"));
        QObject *line = fixture.object(dialog, QStringLiteral("shortcutStatus"));
        QCOMPARE(line->property("text").toString(), QStringLiteral("Default restored."));
        QVERIFY(line->property("visible").toBool());
        // Both halves of the switch are checked on the server: the default is held again, and
        // Ctrl+Alt+J, which Reset replaced, is free.
        QVERIFY(!client.canGrabAllLockVariants(client.keycode(XK_space), kSuperAlt));
        QVERIFY(client.canGrabAllLockVariants(client.keycode(XK_j), X11TestClient::kControl | X11TestClient::kAlt));
        // Waits for a frame first, so that the picture can show the state after Reset. An empty
        // result from the screenshot fails the test.
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("settings-shortcut-reset")).isEmpty());
    }
};

KOLVEX_MAIN_WINDOW_TEST_MAIN(TestSettingsShortcut)
#include "tst_settingsshortcut.moc"
