#pragma once

// GlobalHotkeyBackend: what a platform mechanism for system-wide hotkeys
// offers GlobalHotkeyService: hold one shortcut at a time, say why one could
// not be held, and announce each press. GlobalHotkeyService owns the backend
// and makes one only on a platform that has a mechanism. GUI thread only.

#include "app/GlobalHotkeyService.h"
#include "app/GlobalShortcut.h"

#include <QObject>
#include <QString>

class GlobalHotkeyBackend : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        bool success = false;
        GlobalHotkeyService::RegistrationState state = GlobalHotkeyService::Unregistered;
        QString error;
    };

    using QObject::QObject;
    ~GlobalHotkeyBackend() override;

    // Releases whatever the backend held, then takes the shortcut. On failure
    // nothing is held.
    virtual Result registerShortcut(const GlobalShortcut &shortcut) = 0;
    // Releases exactly what the last successful registration took.
    virtual void unregisterShortcut() = 0;

signals:
    // Once per press of the held shortcut, never for the keyboard's repeats.
    void activated();
    // A change of the keyboard left the held shortcut without the keys that
    // type it (`state` and `error` say why); followRestored: it works on its
    // keys again.
    void followFailed(GlobalHotkeyService::RegistrationState state, const QString &error);
    void followRestored();
};
