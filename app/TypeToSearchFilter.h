#pragma once

// TypeToSearchFilter: typing anywhere in the main window starts a search. A
// printable key that no text control would take is appended to the current
// workspace's search text and the focus moves to the search field; Escape
// clears that text. Installed on the application object, it acts only on key
// presses addressed to the main window. GUI thread only.
//
// It reaches the controller through its QML properties ("currentWorkspace",
// "searchText", "onlineSearchText"; writes go through their setters) and the
// window through the view's "typeToSearchBlocked" and "focusMainSearch".

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

class AppController;

class TypeToSearchFilter : public QObject
{
    Q_OBJECT

public:
    TypeToSearchFilter(QQuickWindow *mainWindow, AppController *controller,
                       QObject *parent = nullptr);

    bool eventFilter(QObject *watched, QEvent *event) override;

    // True when the item, or an item it sits in, is a control that takes
    // typed text or keys itself (text input and edit, combo box, spin box).
    static bool isInsideTextControl(const QQuickItem *item);

private:
    QPointer<QQuickWindow> m_mainWindow;
    QPointer<AppController> m_controller;
};
