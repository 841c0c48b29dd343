#pragma once

// GlobalHotkeyService: registers the Quick Search shortcut system-wide. This
// build has no platform backend for global hotkeys (X11 grabs and the Wayland
// portal are not wired up), so a valid shortcut is kept and shown but ends in
// PlatformUnavailable; Quick Search opens from the tray menu instead.
// GUI thread only.

#include "app/GlobalShortcut.h"

#include <QObject>
#include <QString>

class WindowsGlobalHotkeyBackend;

class GlobalHotkeyService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString shortcut READ shortcut NOTIFY shortcutChanged)
    Q_PROPERTY(QString shortcutDisplay READ shortcutDisplay NOTIFY shortcutChanged)
    Q_PROPERTY(RegistrationState registrationState READ registrationState
                   NOTIFY registrationChanged)
    Q_PROPERTY(QString registrationError READ registrationError NOTIFY registrationChanged)

public:
    enum RegistrationState {
        Unregistered = 0,
        Registered = 1,
        InvalidShortcut = 2,
        Conflict = 3,
        PlatformUnavailable = 4,
        SystemError = 5,
    };
    Q_ENUM(RegistrationState)

    static constexpr const char *kInvalidShortcutError = "Choose a modified key combination.";
    static constexpr const char *kPlatformUnavailableError =
        "Global hotkeys are not implemented on this platform.";

    explicit GlobalHotkeyService(QObject *parent = nullptr);
    ~GlobalHotkeyService() override;

    GlobalShortcut currentShortcut() const { return m_shortcut; }
    QString shortcut() const { return m_shortcut.portableText(); }
    QString shortcutDisplay() const { return m_shortcut.displayText(); }
    RegistrationState registrationState() const { return m_state; }
    QString registrationError() const { return m_error; }

    // True only when the shortcut now works system-wide (never in this build).
    bool registerShortcut(const GlobalShortcut &shortcut);
    // Keeps the stored shortcut.
    void unregisterShortcut();
    void setRegistrationState(RegistrationState state, const QString &error);

signals:
    void activated();
    void shortcutChanged();
    void registrationChanged();

private:
    GlobalShortcut m_shortcut = GlobalShortcut::defaultQuickSearch();
    RegistrationState m_state = Unregistered;
    QString m_error;
    WindowsGlobalHotkeyBackend *m_backend = nullptr; // owned; none on this platform
};
