#include "MainWindowFixture.h"

#include "SettingsDialogDriver.h"

#include "app/AppController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QtTest>

// The settings dialog's shortcut field where no hotkey backend exists (the
// offscreen platform, as on Wayland): every registration fails, so Reset
// shows the failure, never a success that did not happen.
class TestSettingsShortcutOffscreen : public QObject
{
    Q_OBJECT

private:
    static inline const QString kUnavailable =
        QStringLiteral("Global hotkeys are not implemented on this platform.");

private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen")); }

    void resetShowsTheFailure()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QObject *dialog = SettingsDialogDriver::open(fixture);
        QVERIFY(dialog);
        QObject *line = fixture.object(dialog, QStringLiteral("shortcutStatus"));
        QCOMPARE(line->property("text").toString(), kUnavailable);

        // A captured shortcut is shown but not kept.
        QQuickItem *field = fixture.item(dialog, QStringLiteral("quickSearchShortcut"));
        fixture.click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::sendKeyEvent(QTest::Press, fixture.window(), Qt::Key_K, QStringLiteral("\x0b"),
                            Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(field->property("text").toString(), QStringLiteral("Ctrl + Shift + K"));
        QCOMPARE(line->property("text").toString(), kUnavailable);
        QCOMPARE(controller.settings().quickSearchShortcut, QStringLiteral("Meta+Alt+Space"));

        fixture.click(fixture.item(dialog, QStringLiteral("shortcutResetButton")));
        QTRY_COMPARE(field->property("text").toString(), QStringLiteral("Win + Alt + Space"));
        QCOMPARE(line->property("text").toString(), kUnavailable);
        QVERIFY(line->property("visible").toBool());
        QCOMPARE(line->property("color").value<QColor>(), QColor("#AEAEAE"));
    }
};

int main(int argc, char **argv)
{
    MainWindowFixture::prepareProcess();
    // No hotkey backend on this platform, whatever display the suite has.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MainWindowFixture::prepareApplication();
    TestSettingsShortcutOffscreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingsshortcutoffscreen.moc"
