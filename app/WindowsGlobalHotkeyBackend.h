#pragma once

// WindowsGlobalHotkeyBackend: the shape a native global-hotkey backend takes
// (register one shortcut, report activation through a native event filter).
// Every operation is empty and the program never creates one; it marks where
// a platform backend would plug into GlobalHotkeyService.

#include "app/GlobalHotkeyService.h"
#include "app/GlobalShortcut.h"

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>

class WindowsGlobalHotkeyBackend : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    struct Result
    {
        bool success = false;
        GlobalHotkeyService::RegistrationState state = GlobalHotkeyService::Unregistered;
        QString error;
    };

    explicit WindowsGlobalHotkeyBackend(QObject *parent = nullptr);

    Result registerShortcut(const GlobalShortcut &shortcut);
    void unregisterShortcut();
    bool nativeEventFilter(const QByteArray &eventType, void *message,
                           qintptr *result) override;

signals:
    void activated();
};
