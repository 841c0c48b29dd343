/*
 * Sends keyboard, pointer, grab and keymap requests to an X server over one XCB connection, opened
 * in the constructor and closed in the destructor. Key names become keycodes by reading the
 * server's current mapping, and those codes then go to the XTest or grab calls. Requests sent
 * without a check end in a round trip, while the checked ones wait for their own answer, so a
 * caller can look at the effect as soon as a method returns. Apart from isConnected(), the methods
 * need a connection that succeeded.
 */
#include "X11TestClient.h"

#include <QByteArray>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>

namespace {

// XCB allocates replies and errors with malloc and leaves them to the caller, so they must go
// through free(), not delete.
struct FreeDeleter
{
    void operator()(void *pointer) const { std::free(pointer); }
};
template <typename T>
using XcbPointer = std::unique_ptr<T, FreeDeleter>;

// The server matches a grab's modifiers exactly: a grab on Control alone (0x04) misses the key
// while Num Lock is on (0x14). Hence the four masks 0, 0x02, 0x10 and 0x12.
const quint16 kLockVariants[] = {0, X11TestClient::kCapsLock, X11TestClient::kNumLock,
                                 X11TestClient::kCapsLock | X11TestClient::kNumLock};

} // namespace

X11TestClient::X11TestClient(const QString &display)
{
    const QByteArray name = display.toLocal8Bit();
    // xcb_connect reports failure through the connection's error state, which is why isConnected()
    // asks for it.
    m_connection = xcb_connect(display.isEmpty() ? nullptr : name.constData(), nullptr);
}

X11TestClient::~X11TestClient()
{
    xcb_disconnect(m_connection);
}

bool X11TestClient::isConnected() const
{
    return m_connection && xcb_connection_has_error(m_connection) == 0;
}

quint32 X11TestClient::root() const
{
    return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
}

quint8 X11TestClient::keycode(quint32 keysym) const
{
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    XcbPointer<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        m_connection,
        xcb_get_keyboard_mapping(m_connection, setup->min_keycode,
                                 quint8(setup->max_keycode - setup->min_keycode + 1)),
        nullptr));
    if (!mapping)
        return 0;
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKeycode = mapping->keysyms_per_keycode;
    for (int keycode = setup->min_keycode; keycode <= setup->max_keycode; ++keycode) {
        // The table is flat, perKeycode entries for each key, and column 0 is the unshifted level.
        // With min_keycode 8 and 7 entries per key, keycode 10 starts at index 14.
        if (keysyms[(keycode - setup->min_keycode) * perKeycode] == keysym)
            return quint8(keycode);
    }
    return 0;
}

quint8 X11TestClient::unusedKeycode() const
{
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    XcbPointer<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        m_connection,
        xcb_get_keyboard_mapping(m_connection, setup->min_keycode,
                                 quint8(setup->max_keycode - setup->min_keycode + 1)),
        nullptr));
    if (!mapping)
        return 0;
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKeycode = mapping->keysyms_per_keycode;
    // Searches from the highest keycode down; a key counts as empty only when all its columns are
    // 0.
    for (int keycode = setup->max_keycode; keycode >= setup->min_keycode; --keycode) {
        bool empty = true;
        for (int column = 0; column < perKeycode; ++column)
            empty = empty && keysyms[(keycode - setup->min_keycode) * perKeycode + column] == 0;
        if (empty)
            return quint8(keycode);
    }
    return 0;
}

bool X11TestClient::mapKey(quint8 keycode, quint32 keysym)
{
    const xcb_keysym_t keysyms[2] = {keysym, 0};
    XcbPointer<xcb_generic_error_t> error(xcb_request_check(
        m_connection, xcb_change_keyboard_mapping_checked(m_connection, 1, keycode, 2, keysyms)));
    return !error;
}

void X11TestClient::type(const QList<quint8> &keycodes)
{
    for (const quint8 keycode : keycodes)
        xcb_test_fake_input(m_connection, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0,
                            0, 0);
    // Reverse order keeps a modifier down around its key: {Control, K} releases K first, then
    // Control.
    for (auto it = keycodes.crbegin(); it != keycodes.crend(); ++it)
        xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0,
                            0, 0);
    sync();
}

void X11TestClient::keyDown(quint8 keycode)
{
    xcb_test_fake_input(m_connection, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
    sync();
}

void X11TestClient::keyUp(quint8 keycode)
{
    xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
    sync();
}

void X11TestClient::movePointer(int x, int y)
{
    // Detail 0 makes the motion absolute, in the root window's coordinates.
    xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), qint16(x),
                        qint16(y), 0);
    sync();
}

void X11TestClient::click(quint8 button)
{
    xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
    xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0,
                        0, 0);
    sync();
}

quint16 X11TestClient::lockState() const
{
    XcbPointer<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, root()), nullptr));
    // A failed query also gives 0, the same as no lock being on.
    return pointer ? quint16(pointer->mask & (kCapsLock | kNumLock)) : 0;
}

bool X11TestClient::setLocks(quint16 locks)
{
    const quint16 now = lockState();
    // A press toggles a lock, so only differing ones are pressed: now 0x02 and wanted 0x10 differ
    // in both bits, and both keys are typed.
    if ((now ^ locks) & kCapsLock)
        type({keycode(XK_Caps_Lock)});
    if ((now ^ locks) & kNumLock)
        type({keycode(XK_Num_Lock)});
    // Read again from the server, so a press that changed nothing gives false.
    return lockState() == locks;
}

quint8 X11TestClient::grab(quint8 keycode, quint16 modifiers)
{
    XcbPointer<xcb_generic_error_t> error(xcb_request_check(
        m_connection, xcb_grab_key_checked(m_connection, 0, root(), modifiers, keycode,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    return error ? error->error_code : 0;
}

void X11TestClient::ungrab(quint8 keycode, quint16 modifiers)
{
    xcb_ungrab_key(m_connection, keycode, root(), modifiers);
    sync();
}

bool X11TestClient::canGrabAllLockVariants(quint8 keycode, quint16 modifiers)
{
    bool all = true;
    for (const quint16 lock : kLockVariants) {
        // Each variant is released before the next is tried, and a refusal doesn't end the loop. A
        // grab this client already held on one of them is released too.
        if (grab(keycode, modifiers | lock) == 0)
            ungrab(keycode, modifiers | lock);
        else
            all = false;
    }
    return all;
}

void X11TestClient::sync()
{
    // The server handles a connection's requests in order, so this reply comes after the earlier
    // ones were processed; its content is not used.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}
