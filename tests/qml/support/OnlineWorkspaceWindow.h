#pragma once

// Shows the browser column and the inspector of the module "Kolvex" in a
// window of their own (support/OnlineWorkspaceHarness.qml), bound to an
// OnlineControllerStandIn as "appController", so the online views can be
// driven through every state without network or catalog. Items are found by
// objectName; screenshots go where the main-window tests put theirs.

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class OnlineControllerStandIn;
class QQmlApplicationEngine;
class QQuickItem;
class QQuickWindow;

class OnlineWorkspaceWindow
{
public:
    OnlineWorkspaceWindow();
    ~OnlineWorkspaceWindow();
    OnlineWorkspaceWindow(const OnlineWorkspaceWindow &) = delete;
    OnlineWorkspaceWindow &operator=(const OnlineWorkspaceWindow &) = delete;

    // Set the stand-in's state before start() where the first build matters.
    OnlineControllerStandIn &controller() { return *m_controller; }
    bool start();
    QString error() const { return m_error; }
    // QML warnings printed while the window was loaded and driven.
    QStringList warnings() const { return m_warnings; }

    QQuickWindow *window() const { return m_window; }
    QObject *object(const QString &objectName) const;
    QQuickItem *item(const QString &objectName) const;
    QQuickItem *item(QObject *scope, const QString &objectName) const;

    bool settle() const;
    QPoint windowPoint(QQuickItem *item) const;
    void click(QQuickItem *item) const;
    void hover(QQuickItem *item) const;
    QString saveScreenshot(const QString &name) const;

private:
    std::unique_ptr<OnlineControllerStandIn> m_controller;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QQuickWindow> m_window;
    QString m_error;
    QStringList m_warnings;
};
