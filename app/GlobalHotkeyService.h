#pragma once

// GlobalHotkeyService: registers the Quick Search shortcut system-wide. On an
// X11 desktop (Qt's xcb platform) a native backend grabs it; elsewhere
// (Wayland sessions, offscreen) there is no backend, a valid shortcut is kept
// and shown but ends in PlatformUnavailable, and Quick Search opens from the
// tray menu instead. A change the system refuses keeps the shortcut that
// worked before it. GUI thread only.

#include "app/GlobalShortcut.h"

#include <QObject>
#include <QString>

class GlobalHotkeyBackend;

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

    // True only when the shortcut now works system-wide. When the backend
    // refuses it, the shortcut registered before stays registered and
    // current; the state and error tell why the new one failed.
    bool registerShortcut(const GlobalShortcut &shortcut);
    // Keeps the stored shortcut.
    void unregisterShortcut();
    // Whether this platform has a backend (X11); without one every valid
    // shortcut ends in PlatformUnavailable.
    bool hasBackend() const { return m_backend != nullptr; }
    // Whether the current shortcut works system-wide right now: after a
    // refused change the state reports the refusal while the previous
    // shortcut still works.
    bool isActive() const { return m_active; }
    void setRegistrationState(RegistrationState state, const QString &error);

signals:
    void activated();
    void shortcutChanged();
    void registrationChanged();

private:
    GlobalShortcut m_shortcut = GlobalShortcut::defaultQuickSearch();
    RegistrationState m_state = Unregistered;
    QString m_error;
    GlobalHotkeyBackend *m_backend = nullptr; // owned; null without a platform mechanism
    bool m_active = false;
};
