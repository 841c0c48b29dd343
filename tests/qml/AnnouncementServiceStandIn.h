#pragma once

#include <QObject>
#include <QString>

// Stands in for the announcement service in main-window tests until the real
// one exists: the members the window reads, with setters for the test.
class AnnouncementServiceStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY changed)
    Q_PROPERTY(bool toastVisible READ toastVisible NOTIFY changed)
    Q_PROPERTY(QString toastTitle READ toastTitle NOTIFY changed)
    Q_PROPERTY(QString toastBody READ toastBody NOTIFY changed)
    Q_PROPERTY(bool toastCritical READ toastCritical NOTIFY changed)

public:
    using QObject::QObject;

    int unreadCount() const { return m_unreadCount; }
    bool toastVisible() const { return m_toastVisible; }
    QString toastTitle() const { return m_toastTitle; }
    QString toastBody() const { return m_toastBody; }
    bool toastCritical() const { return m_toastCritical; }

    void setUnreadCount(int count);
    void showToast(const QString &title, const QString &body, bool critical = false);
    int dismissCalls() const { return m_dismissCalls; }

    Q_INVOKABLE void dismissToast();

signals:
    void changed();

private:
    int m_unreadCount = 0;
    bool m_toastVisible = false;
    QString m_toastTitle;
    QString m_toastBody;
    bool m_toastCritical = false;
    int m_dismissCalls = 0;
};
