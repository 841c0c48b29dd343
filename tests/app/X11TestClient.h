#pragma once

// A second X client for the hotkey tests: it types through the XTest
// extension (the server treats the keys like a keyboard's), holds key grabs
// the way another application would, and edits the keyboard mapping. The
// modifier masks are those of Xvfb's default keymap (Mod1 Alt, Mod2 Num Lock,
// Mod4 Super).

#include <QList>
#include <QString>
#include <QtGlobal>

struct xcb_connection_t;

class X11TestClient
{
public:
    static constexpr quint16 kShift = 0x01;
    static constexpr quint16 kCapsLock = 0x02;
    static constexpr quint16 kControl = 0x04;
    static constexpr quint16 kAlt = 0x08;
    static constexpr quint16 kNumLock = 0x10;
    static constexpr quint16 kSuper = 0x40;

    // The display of DISPLAY when empty.
    explicit X11TestClient(const QString &display = QString());
    ~X11TestClient();
    X11TestClient(const X11TestClient &) = delete;
    X11TestClient &operator=(const X11TestClient &) = delete;

    bool isConnected() const;
    xcb_connection_t *connection() const { return m_connection; }
    quint32 root() const;

    // The first key that types `keysym` on its first level; 0 when none.
    quint8 keycode(quint32 keysym) const;
    // A key that types nothing.
    quint8 unusedKeycode() const;
    // Puts `keysym` alone on `keycode`, or clears the key with 0.
    bool mapKey(quint8 keycode, quint32 keysym);

    // Presses the keys in order and releases them in reverse.
    void type(const QList<quint8> &keycodes);
    void keyDown(quint8 keycode);
    void keyUp(quint8 keycode);
    // The lock modifiers now on (kCapsLock, kNumLock).
    quint16 lockState() const;
    // Presses Caps Lock and Num Lock until the locks are `locks`.
    bool setLocks(quint16 locks);

    // Grabs `keycode` with `modifiers` on the root window; the X error code,
    // or 0 when the grab is held.
    quint8 grab(quint8 keycode, quint16 modifiers);
    void ungrab(quint8 keycode, quint16 modifiers);
    // Whether every lock variant of the combination can be grabbed, which
    // holds only when no other client grabs any of them. Releases them again.
    bool canGrabAllLockVariants(quint8 keycode, quint16 modifiers);
    // The pointer, as a mouse moves and presses it: to a point of the
    // screen; a button pressed and released (1 left, 3 right, 4 and 5 the
    // wheel turned up and down one step).
    void movePointer(int x, int y);
    void click(quint8 button);

    // A round trip: every request sent before has reached the server.
    void sync();

private:
    xcb_connection_t *m_connection = nullptr;
};
