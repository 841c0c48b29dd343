/*
 * Works the settings dialog through the window fixture, polling QML properties because loading and
 * transitions finish asynchronously. The object that open() returns is the scope for every lookup
 * by name. Lookups go through part(), which logs a missing name. Typing goes to the window, so the
 * field must hold focus first.
 */
#include "SettingsDialogDriver.h"

#include "MainWindowFixture.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

QObject *SettingsDialogDriver::open(MainWindowFixture &fixture)
{
    fixture.call("openSettings");
    QObject *dialog = nullptr;
    // The loader's item is read again on each poll, since it stays null until the dialog is
    // loaded; "opened" turns true only after the enter transition.
    const bool opened = QTest::qWaitFor(
        [&] {
            dialog = fixture.object(QStringLiteral("settingsDialogLoader"))->property("item").value<QObject *>();
            return dialog && dialog->property("opened").toBool();
        },
        5000);
    return opened ? dialog : nullptr;
}

bool SettingsDialogDriver::waitClosed(QObject *popup)
{
    return QTest::qWaitFor([popup] { return !popup->property("visible").toBool(); }, 5000);
}

QObject *SettingsDialogDriver::part(MainWindowFixture &fixture, QObject *dialog, const QString &name)
{
    QObject *found = fixture.object(dialog, name);
    if (!found)
        qWarning("No %s in the settings dialog", qPrintable(name));
    return found;
}

QQuickItem *SettingsDialogDriver::item(MainWindowFixture &fixture, QObject *dialog, const QString &name)
{
    // Also null, without a warning, when the part exists but is no item, such as a popup.
    return qobject_cast<QQuickItem *>(part(fixture, dialog, name));
}

QString SettingsDialogDriver::text(MainWindowFixture &fixture, QObject *dialog, const QString &name)
{
    QObject *found = part(fixture, dialog, name);
    return found ? found->property("text").toString() : QString();
}

void SettingsDialogDriver::click(MainWindowFixture &fixture, QObject *dialog, const QString &name)
{
    fixture.click(item(fixture, dialog, name));
}

void SettingsDialogDriver::showTab(MainWindowFixture &fixture, QObject *dialog, const QString &tab)
{
    click(fixture, dialog, tab);
    QVERIFY(fixture.waitForFrame());
}

void SettingsDialogDriver::typeInto(MainWindowFixture &fixture, QQuickItem *field, const QString &text)
{
    fixture.click(field);
    // Key events reach whichever item has focus, so typing must wait for it.
    QTRY_VERIFY(field->hasActiveFocus());
    QMetaObject::invokeMethod(field, "selectAll");
    typeText(fixture.window(), text);
}

void SettingsDialogDriver::typeText(QWindow *window, const QString &text)
{
    for (const QChar character : text) {
        const ushort upper = character.toUpper().unicode();
        // 'a' gives 0x41, Qt::Key_A; a character whose upper case lies beyond Latin-1 gets key 0
        // and is carried by its text alone.
        const auto key = Qt::Key(upper < 0x100 ? upper : 0);
        QTest::sendKeyEvent(QTest::Press, window, key, QString(character), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, window, key, QString(character), Qt::NoModifier);
    }
}

void SettingsDialogDriver::holdHdriTypingPause(QObject *generalPage, bool hold)
{
    // The page's own length, kept on the page while it is held.
    const char *const own = "heldHdriTypingPause";
    if (hold) {
        // A second hold must not save the hour as the page's own length.
        if (!generalPage->property(own).isValid())
            generalPage->setProperty(own, generalPage->property("hdriTypingPause"));
        QVERIFY(generalPage->setProperty("hdriTypingPause", 3600 * 1000));
    } else if (generalPage->property(own).isValid()) {
        QVERIFY(generalPage->setProperty("hdriTypingPause", generalPage->property(own)));
        // An invalid QVariant removes the dynamic property, which marks the page as not held.
        generalPage->setProperty(own, QVariant());
    }
}
