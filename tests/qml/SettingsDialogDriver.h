#pragma once

// Drives the settings dialog of the main-window harness's window: opens it
// through the window's openSettings(), finds its parts by objectName and
// clicks and types into them as a user does.

#include <QString>

class MainWindowFixture;
class QObject;
class QQuickItem;
class QWindow;

class SettingsDialogDriver
{
public:
    // The opened dialog; null when it did not open within 5 s.
    static QObject *open(MainWindowFixture &fixture);
    static bool waitClosed(QObject *popup);

    // A part of the dialog (or of a popup of its own) by objectName; warns
    // when there is none.
    static QObject *part(MainWindowFixture &fixture, QObject *dialog, const QString &name);
    static QQuickItem *item(MainWindowFixture &fixture, QObject *dialog, const QString &name);
    static QString text(MainWindowFixture &fixture, QObject *dialog, const QString &name);

    static void click(MainWindowFixture &fixture, QObject *dialog, const QString &name);
    // Clicks a tab and waits for the frame that shows its page.
    static void showTab(MainWindowFixture &fixture, QObject *dialog, const QString &tab);
    // Clicks into a text field, selects everything in it and types `text`,
    // as a user replaces a field's text.
    static void typeInto(MainWindowFixture &fixture, QQuickItem *field, const QString &text);
    // QTest types into widgets only: one press and release per character.
    // Events are processed after each key, so a timer may fire in between.
    static void typeText(QWindow *window, const QString &text);
    // Holds the HDRI field's typing pause (the General page's
    // hdriTypingPause) at an hour, or gives it back its own length, which
    // starts a pending pause afresh. Held, no prefix of a path typed applies
    // however slowly the keys arrive.
    static void holdHdriTypingPause(QObject *generalPage, bool hold);
};
