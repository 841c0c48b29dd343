#include "app/X11GlobalHotkeyBackend.h"

#include "app/X11KeySymbol.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QtGui/qguiapplication_platform.h>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>

namespace {

constexpr quint16 kCoreModifierBits = 0xff;
constexpr quint8 kBadAccess = 10;
// XKB event kinds (the second byte of an XKB event).
constexpr quint8 kXkbNewKeyboardNotify = 0;
constexpr quint8 kXkbMapNotify = 1;
// Auto-repeat runs at tens of presses a second; a press that comes later than
// this after the last one of a hold is a new press whose release was lost.
constexpr quint32 kRepeatWindowMs = 2000;

struct FreeDeleter
{
    void operator()(void *pointer) const { std::free(pointer); }
};
template <typename T>
using XcbPointer = std::unique_ptr<T, FreeDeleter>;

struct KeySymbolsDeleter
{
    void operator()(xcb_key_symbols_t *symbols) const { xcb_key_symbols_free(symbols); }
};

GlobalHotkeyBackend::Result failure(GlobalHotkeyService::RegistrationState state,
                                    const QString &error)
{
    return {false, state, error};
}

GlobalHotkeyBackend::Result systemError(const QString &reason)
{
    return failure(GlobalHotkeyService::SystemError,
                   QString::fromLatin1(X11GlobalHotkeyBackend::kSystemError) + QLatin1Char(' ')
                       + reason);
}

QString connectionLost()
{
    return QStringLiteral("The connection to the X server is lost.");
}

QString xErrorName(quint8 code)
{
    switch (code) {
    case 1:
        return QStringLiteral("BadRequest");
    case 2:
        return QStringLiteral("BadValue");
    case 3:
        return QStringLiteral("BadWindow");
    case 8:
        return QStringLiteral("BadMatch");
    case 10:
        return QStringLiteral("BadAccess");
    case 11:
        return QStringLiteral("BadAlloc");
    case 16:
        return QStringLiteral("BadLength");
    case 17:
        return QStringLiteral("BadImplementation");
    default:
        return QStringLiteral("error %1").arg(code);
    }
}

// The mask of the first of Mod1..Mod5 that a key bearing one of `keysyms`
// sets; 0 when none does. Desktops move Super and Num Lock around, so the
// server's own modifier mapping decides.
quint16 modifierMaskFor(const xcb_get_modifier_mapping_reply_t *mapping,
                        xcb_key_symbols_t *symbols, std::initializer_list<xcb_keysym_t> keysyms)
{
    const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(mapping);
    const int perModifier = mapping->keycodes_per_modifier;
    for (int modifier = 3; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
            if (keycode == 0)
                continue;
            for (int column = 0; column < 2; ++column) {
                const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols, keycode, column);
                for (const xcb_keysym_t wanted : keysyms) {
                    if (keysym == wanted)
                        return quint16(1u << modifier);
                }
            }
        }
    }
    return 0;
}

} // namespace

X11GlobalHotkeyBackend *X11GlobalHotkeyBackend::createForApplication(QObject *parent)
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return nullptr;
    return new X11GlobalHotkeyBackend(x11->connection(), true, parent);
}

X11GlobalHotkeyBackend::X11GlobalHotkeyBackend(xcb_connection_t *connection, QObject *parent)
    : X11GlobalHotkeyBackend(connection, false, parent)
{
}

X11GlobalHotkeyBackend::X11GlobalHotkeyBackend(xcb_connection_t *connection,
                                               bool applicationConnection, QObject *parent)
    : GlobalHotkeyBackend(parent)
    , m_connection(connection)
    , m_application(QCoreApplication::instance())
    , m_applicationConnection(applicationConnection)
{
    // A new keyboard layout (setxkbmap, a desktop's layout switch) reaches an
    // XKB client such as Qt's as an XKB event, not as a core MappingNotify.
    if (connectionUsable()) {
        static const char kXkb[] = "XKEYBOARD";
        XcbPointer<xcb_query_extension_reply_t> xkb(xcb_query_extension_reply(
            m_connection, xcb_query_extension(m_connection, sizeof kXkb - 1, kXkb), nullptr));
        if (xkb && xkb->present)
            m_xkbEventType = xkb->first_event;
    }
    if (m_application)
        m_application->installNativeEventFilter(this);
}

X11GlobalHotkeyBackend::~X11GlobalHotkeyBackend()
{
    unregisterShortcut();
    if (m_application)
        m_application->removeNativeEventFilter(this);
}

bool X11GlobalHotkeyBackend::connectionUsable() const
{
    if (!m_connection)
        return false;
    if (m_applicationConnection && !m_application)
        return false;
    return xcb_connection_has_error(m_connection) == 0;
}

GlobalHotkeyBackend::Result X11GlobalHotkeyBackend::registerShortcut(
    const GlobalShortcut &shortcut)
{
    unregisterShortcut();
    Plan plan;
    const Result planned = planGrabs(shortcut, &plan);
    if (!planned.success)
        return planned;
    const Result result = grab(plan);
    if (result.success)
        m_shortcut = shortcut;
    return result;
}

GlobalHotkeyBackend::Result X11GlobalHotkeyBackend::planGrabs(const GlobalShortcut &shortcut,
                                                              Plan *plan) const
{
    if (!shortcut.isValid())
        return failure(GlobalHotkeyService::InvalidShortcut,
                       QString::fromLatin1(GlobalHotkeyService::kInvalidShortcutError));
    const quint32 qtModifiers = shortcut.modifiers();
    // The keypad and group-switch flags alone would grab a plain key from
    // every application.
    if (!(qtModifiers
          & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return systemError(QStringLiteral("It needs Win, Ctrl, Alt or Shift."));
    if (!connectionUsable())
        return systemError(connectionLost());

    const xcb_keysym_t keysym = X11KeySymbol::fromQtKey(shortcut.key(), qtModifiers);
    const QString noKey = QStringLiteral("The keyboard layout has no key for it.");
    if (keysym == XCB_NO_SYMBOL)
        return systemError(noKey);

    // Fetched each time: the keyboard mapping may have changed since.
    std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter> symbols(
        xcb_key_symbols_alloc(m_connection));
    XcbPointer<xcb_get_modifier_mapping_reply_t> mapping(xcb_get_modifier_mapping_reply(
        m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
    if (!symbols || !mapping || !connectionUsable())
        return systemError(connectionLost());

    quint16 altMask = modifierMaskFor(mapping.get(), symbols.get(), {XK_Alt_L, XK_Alt_R});
    quint16 superMask = modifierMaskFor(mapping.get(), symbols.get(), {XK_Super_L, XK_Super_R});
    const quint16 numLockMask = modifierMaskFor(mapping.get(), symbols.get(), {XK_Num_Lock});
    if (!altMask)
        altMask = XCB_MOD_MASK_1;
    if (!superMask)
        superMask = XCB_MOD_MASK_4;

    quint16 modifiers = 0;
    if (qtModifiers & Qt::ShiftModifier)
        modifiers |= XCB_MOD_MASK_SHIFT;
    if (qtModifiers & Qt::ControlModifier)
        modifiers |= XCB_MOD_MASK_CONTROL;
    if (qtModifiers & Qt::AltModifier)
        modifiers |= altMask;
    if (qtModifiers & Qt::MetaModifier)
        modifiers |= superMask;

    // Every key that types the symbol: on its first level as the shortcut
    // says, on its second (Shift) level with Shift added. A keypad key's
    // second level follows Num Lock, whose states are all grabbed anyway.
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    QList<KeyGrab> keys;
    for (int keycode = setup->min_keycode; keycode <= setup->max_keycode; ++keycode) {
        quint16 needed = modifiers;
        if (xcb_key_symbols_get_keysym(symbols.get(), xcb_keycode_t(keycode), 0) == keysym) {
        } else if (xcb_key_symbols_get_keysym(symbols.get(), xcb_keycode_t(keycode), 1)
                   == keysym) {
            if (!X11KeySymbol::isKeypad(keysym))
                needed |= XCB_MOD_MASK_SHIFT;
        } else {
            continue;
        }
        for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup); screen.rem;
             xcb_screen_next(&screen))
            keys.append({screen.data->root, quint8(keycode), needed});
    }
    if (!connectionUsable())
        return systemError(connectionLost());
    if (keys.isEmpty())
        return systemError(noKey);
    plan->keys = keys;
    plan->numLockMask = numLockMask;
    return {true, GlobalHotkeyService::Registered, QString()};
}

GlobalHotkeyBackend::Result X11GlobalHotkeyBackend::grab(const Plan &plan)
{
    // Checked grabs, sent together and then answered one by one.
    const QList<KeyGrab> requests = lockVariants(plan.keys, plan.numLockMask);
    QList<xcb_void_cookie_t> cookies;
    cookies.reserve(requests.size());
    for (const KeyGrab &request : requests)
        cookies.append(xcb_grab_key_checked(m_connection, 0, request.root, request.modifiers,
                                            request.keycode, XCB_GRAB_MODE_ASYNC,
                                            XCB_GRAB_MODE_ASYNC));
    QList<KeyGrab> granted;
    bool conflict = false;
    quint8 otherError = 0;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        XcbPointer<xcb_generic_error_t> error(xcb_request_check(m_connection, cookies.at(i)));
        if (!error)
            granted.append(requests.at(i));
        else if (error->error_code == kBadAccess)
            conflict = true;
        else if (!otherError)
            otherError = error->error_code;
    }
    // A failed connection answers every check with no error.
    if (!connectionUsable())
        return systemError(connectionLost());
    if (conflict || otherError) {
        ungrab(granted);
        if (conflict)
            return failure(GlobalHotkeyService::Conflict, QString::fromLatin1(kConflictError));
        return systemError(
            QStringLiteral("The X server answered %1.").arg(xErrorName(otherError)));
    }
    m_plan = plan;
    return {true, GlobalHotkeyService::Registered, QString()};
}

void X11GlobalHotkeyBackend::followKeyboardMapping()
{
    m_mappingChanged = false;
    if (!m_shortcut.isValid())
        return;
    const bool wasFailing = m_followFailed;
    Plan plan;
    const Result planned = planGrabs(m_shortcut, &plan);
    Result outcome = planned;
    if (planned.success
        && (plan.keys != m_plan.keys || plan.numLockMask != m_plan.numLockMask)) {
        // The old keys keep the hotkey when the new ones cannot be had: they
        // still type something, and a hotkey on them beats none.
        const Plan previous = m_plan;
        const GlobalShortcut shortcut = m_shortcut;
        unregisterShortcut();
        outcome = grab(plan);
        if (!outcome.success && !previous.keys.isEmpty())
            grab(previous);
        m_shortcut = shortcut;
    }
    // It works while every key it holds still types it (a held key the
    // mapping kept); held on keys that type something else, or on none, the
    // press the user makes does nothing: that is said, not hidden.
    bool working = outcome.success;
    if (!working && planned.success && !m_plan.keys.isEmpty()) {
        working = std::all_of(m_plan.keys.cbegin(), m_plan.keys.cend(),
                              [&plan](const KeyGrab &key) { return plan.keys.contains(key); });
    }
    m_followFailed = !working;
    if (!working)
        emit followFailed(outcome.state, outcome.error);
    else if (wasFailing)
        emit followRestored();
}

void X11GlobalHotkeyBackend::unregisterShortcut()
{
    m_followFailed = false;
    m_held = false;
    m_released = false;
    m_shortcut = GlobalShortcut();
    if (m_plan.keys.isEmpty())
        return;
    const QList<KeyGrab> requests = lockVariants(m_plan.keys, m_plan.numLockMask);
    m_plan = Plan();
    ungrab(requests);
}

QList<X11GlobalHotkeyBackend::KeyGrab>
X11GlobalHotkeyBackend::lockVariants(const QList<KeyGrab> &keys, quint16 numLockMask) const
{
    QList<quint16> locks{0, XCB_MOD_MASK_LOCK};
    if (numLockMask && numLockMask != XCB_MOD_MASK_LOCK)
        locks << numLockMask << quint16(numLockMask | XCB_MOD_MASK_LOCK);
    QList<KeyGrab> requests;
    requests.reserve(keys.size() * locks.size());
    for (const KeyGrab &key : keys) {
        for (const quint16 lock : locks)
            requests.append({key.root, key.keycode, quint16(key.modifiers | lock)});
    }
    return requests;
}

void X11GlobalHotkeyBackend::ungrab(const QList<KeyGrab> &requests)
{
    // With the connection gone the server has already dropped the grabs.
    if (requests.isEmpty() || !connectionUsable())
        return;
    for (const KeyGrab &request : requests)
        xcb_ungrab_key(m_connection, request.keycode, request.root, request.modifiers);
    // A round trip: once this returns the server has released the keys, so
    // an application that grabs them next (or a registration that follows)
    // finds them free.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

bool X11GlobalHotkeyBackend::nativeEventFilter(const QByteArray &eventType, void *message,
                                               qintptr *)
{
    // A shortcut whose keys a mapping change took away still listens for
    // the next change, which may give them back.
    if (!m_shortcut.isValid() || !message
        || eventType != QByteArrayLiteral("xcb_generic_event_t"))
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const quint8 type = event->response_type & ~0x80;
    // Another keyboard mapping may put the symbol on other keys: grabbed
    // again from the event loop, once for a burst of changes. Qt needs these
    // events too, so none is consumed.
    bool mappingChanged = false;
    if (type == XCB_MAPPING_NOTIFY) {
        const auto *notify = static_cast<const xcb_mapping_notify_event_t *>(message);
        mappingChanged = notify->request != XCB_MAPPING_POINTER;
    } else if (m_xkbEventType && type == m_xkbEventType) {
        // The XKB event's kind follows the type: a new keyboard or a new map.
        const quint8 xkbType = static_cast<const quint8 *>(message)[1];
        mappingChanged = xkbType == kXkbNewKeyboardNotify || xkbType == kXkbMapNotify;
    }
    if (mappingChanged) {
        if (!m_mappingChanged) {
            m_mappingChanged = true;
            QMetaObject::invokeMethod(this, &X11GlobalHotkeyBackend::followKeyboardMapping,
                                      Qt::QueuedConnection);
        }
        return false;
    }
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // Press and release events share one layout.
    const auto *key = static_cast<const xcb_key_press_event_t *>(message);
    return handleKey(type == XCB_KEY_PRESS, key->root, key->event, key->detail, key->state,
                     key->time);
}

bool X11GlobalHotkeyBackend::handleKey(bool press, quint32 root, quint32 window,
                                       quint8 keycode, quint16 state, quint32 time)
{
    // A grab on the root window reports its keys on the root window; the
    // same key typed into one of the application's windows is not ours.
    if (window != root)
        return false;
    const KeyGrab *grab = nullptr;
    for (const KeyGrab &key : std::as_const(m_plan.keys)) {
        if (key.root == root && key.keycode == keycode) {
            grab = &key;
            break;
        }
    }
    if (!grab)
        return false;

    if (!press) {
        if (m_held && keycode == m_heldKeycode) {
            m_held = false;
            m_released = true;
            m_releasedKeycode = keycode;
            m_releaseTime = time;
        }
        return true;
    }

    const quint16 ignored = XCB_MOD_MASK_LOCK | m_plan.numLockMask;
    if ((state & kCoreModifierBits & ~ignored) != grab->modifiers)
        return false;
    // Auto-repeat: presses without releases (detectable repeat), or a
    // release and a press at the same server time.
    const bool repeat =
        (m_held && keycode == m_heldKeycode && time - m_heldTime < kRepeatWindowMs)
        || (!m_held && m_released && keycode == m_releasedKeycode && time == m_releaseTime);
    m_held = true;
    m_heldKeycode = keycode;
    m_heldTime = time;
    m_released = false;
    if (!repeat) {
        // Announced from the event loop, not from inside Qt's event handling.
        QMetaObject::invokeMethod(this, &GlobalHotkeyBackend::activated, Qt::QueuedConnection);
    }
    return true;
}
