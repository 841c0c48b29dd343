#pragma once

// X11GlobalHotkeyBackend: holds the Quick Search shortcut system-wide on an
// X11 desktop through passive key grabs on the root windows of the
// application's X connection. A shortcut is grabbed on every key that types
// its symbol, once for each state of Num Lock and Caps Lock, so the lock keys
// never stop it; a grab another client holds (BadAccess) is a conflict, and
// the grabs already taken are released again. Presses reach it through a
// native event filter on the application, which announces the first press of
// each hold and ignores the keyboard's auto-repeat; when the keyboard mapping
// changes, the shortcut moves to the keys that type it then, and says so when
// it cannot (another client holds them, no key types it). Made by
// GlobalHotkeyService only when Qt runs on the xcb platform. GUI thread only.

#include "app/GlobalHotkeyBackend.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QList>
#include <QPointer>

struct xcb_connection_t;

class X11GlobalHotkeyBackend : public GlobalHotkeyBackend, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    static constexpr const char *kConflictError =
        "This shortcut is already used by another application.";
    static constexpr const char *kSystemError = "The system refused this shortcut.";

    // The backend on the application's own X connection, or null when the
    // application does not run on the xcb platform.
    static X11GlobalHotkeyBackend *createForApplication(QObject *parent = nullptr);

    // Grabs through `connection` (not owned; it must outlive the backend or
    // fail first) and listens to the application's native events.
    explicit X11GlobalHotkeyBackend(xcb_connection_t *connection, QObject *parent = nullptr);
    ~X11GlobalHotkeyBackend() override;

    Result registerShortcut(const GlobalShortcut &shortcut) override;
    void unregisterShortcut() override;
    bool nativeEventFilter(const QByteArray &eventType, void *message,
                           qintptr *result) override;

private:
    // One key grab on one root window. In a plan the modifiers are those
    // the key needs without the lock keys; a request sent to the server
    // carries one of the lock variants as well.
    struct KeyGrab
    {
        quint32 root = 0;
        quint8 keycode = 0;
        quint16 modifiers = 0;
        bool operator==(const KeyGrab &) const = default;
    };
    // What a shortcut takes under the current keyboard mapping.
    struct Plan
    {
        QList<KeyGrab> keys;
        quint16 numLockMask = 0;
    };

    X11GlobalHotkeyBackend(xcb_connection_t *connection, bool applicationConnection,
                           QObject *parent);
    bool connectionUsable() const;
    Result planGrabs(const GlobalShortcut &shortcut, Plan *plan) const;
    // Takes every grab of the plan or none.
    Result grab(const Plan &plan);
    // After the keyboard mapping changed: the held shortcut moves to the
    // keys that type it now.
    void followKeyboardMapping();
    QList<KeyGrab> lockVariants(const QList<KeyGrab> &keys, quint16 numLockMask) const;
    void ungrab(const QList<KeyGrab> &requests);
    bool handleKey(bool press, quint32 root, quint32 window, quint8 keycode, quint16 state,
                   quint32 time);

    xcb_connection_t *m_connection = nullptr;
    // Qt closes its own connection with the application: past that, grabs
    // end with the connection and nothing is sent.
    QPointer<QCoreApplication> m_application;
    bool m_applicationConnection = false;
    GlobalShortcut m_shortcut;
    Plan m_plan;
    bool m_mappingChanged = false;
    // The last keyboard change left the shortcut off its keys (reported
    // through followFailed until a later change mends it).
    bool m_followFailed = false;
    // The XKB extension's event code on this connection; 0 without XKB.
    quint8 m_xkbEventType = 0;
    // The press being held and when it (or its last repeat) came; a release
    // and an auto-repeated press that follows it share one server time.
    bool m_held = false;
    quint8 m_heldKeycode = 0;
    quint32 m_heldTime = 0;
    bool m_released = false;
    quint8 m_releasedKeycode = 0;
    quint32 m_releaseTime = 0;
};
