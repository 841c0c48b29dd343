/*
 * Turns a Qt key code and its modifier flags into the X keysym that planGrabs then searches for on
 * the keyboard. The lookup goes from keypad keys to function keys, named keys and Latin-1
 * characters, and the first match wins. The keypad test works on the resulting keysym and spares
 * such keys the added Shift.
 */
#include "app/X11KeySymbol.h"

#include <QChar>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace {

// Several Qt keys may share one keysym: with the keypad flag, Key_Enter and Key_Return both give
// XK_KP_Enter.
struct KeyPair
{
    int key;
    quint32 keysym;
};

// Keys whose Qt code is not their Latin-1 character.
constexpr KeyPair kSpecialKeys[] = {
    {Qt::Key_Escape, XK_Escape},
    {Qt::Key_Tab, XK_Tab},
    {Qt::Key_Backtab, XK_ISO_Left_Tab},
    {Qt::Key_Backspace, XK_BackSpace},
    {Qt::Key_Return, XK_Return},
    {Qt::Key_Enter, XK_KP_Enter},
    {Qt::Key_Insert, XK_Insert},
    {Qt::Key_Delete, XK_Delete},
    {Qt::Key_Pause, XK_Pause},
    {Qt::Key_Print, XK_Print},
    {Qt::Key_SysReq, XK_Sys_Req},
    {Qt::Key_Clear, XK_Clear},
    {Qt::Key_Home, XK_Home},
    {Qt::Key_End, XK_End},
    {Qt::Key_Left, XK_Left},
    {Qt::Key_Up, XK_Up},
    {Qt::Key_Right, XK_Right},
    {Qt::Key_Down, XK_Down},
    {Qt::Key_PageUp, XK_Prior},
    {Qt::Key_PageDown, XK_Next},
    {Qt::Key_Menu, XK_Menu},
    {Qt::Key_Help, XK_Help},
    {Qt::Key_VolumeDown, XF86XK_AudioLowerVolume},
    {Qt::Key_VolumeMute, XF86XK_AudioMute},
    {Qt::Key_VolumeUp, XF86XK_AudioRaiseVolume},
    {Qt::Key_MediaPlay, XF86XK_AudioPlay},
    {Qt::Key_MediaStop, XF86XK_AudioStop},
    {Qt::Key_MediaPrevious, XF86XK_AudioPrev},
    {Qt::Key_MediaNext, XF86XK_AudioNext},
    {Qt::Key_MediaPause, XF86XK_AudioPause},
    {Qt::Key_LaunchMail, XF86XK_Mail},
    {Qt::Key_Calculator, XF86XK_Calculator},
    {Qt::Key_HomePage, XF86XK_HomePage},
    {Qt::Key_Search, XF86XK_Search},
};

// Keys Qt reports with the keypad flag.
constexpr KeyPair kKeypadKeys[] = {
    {Qt::Key_Asterisk, XK_KP_Multiply},
    {Qt::Key_Plus, XK_KP_Add},
    {Qt::Key_Minus, XK_KP_Subtract},
    {Qt::Key_Period, XK_KP_Decimal},
    {Qt::Key_Comma, XK_KP_Separator},
    {Qt::Key_Slash, XK_KP_Divide},
    {Qt::Key_Equal, XK_KP_Equal},
    {Qt::Key_Enter, XK_KP_Enter},
    {Qt::Key_Return, XK_KP_Enter},
    {Qt::Key_Space, XK_KP_Space},
    {Qt::Key_Tab, XK_KP_Tab},
    {Qt::Key_Home, XK_KP_Home},
    {Qt::Key_End, XK_KP_End},
    {Qt::Key_Left, XK_KP_Left},
    {Qt::Key_Up, XK_KP_Up},
    {Qt::Key_Right, XK_KP_Right},
    {Qt::Key_Down, XK_KP_Down},
    {Qt::Key_PageUp, XK_KP_Prior},
    {Qt::Key_PageDown, XK_KP_Next},
    {Qt::Key_Insert, XK_KP_Insert},
    {Qt::Key_Delete, XK_KP_Delete},
    {Qt::Key_Clear, XK_KP_Begin},
};

} // namespace

quint32 X11KeySymbol::fromQtKey(quint32 key, quint32 modifiers)
{
    // The flag must be tested first, since the same Qt code serves both places: Key_Home gives
    // XK_KP_Home here but XK_Home below. A flagged key without a keypad row falls through to the
    // general lookup.
    if (modifiers & Qt::KeypadModifier) {
        // Digits are consecutive on both sides, so Key_7 becomes XK_KP_0 + 7, which is XK_KP_7.
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return XK_KP_0 + (key - Qt::Key_0);
        for (const KeyPair &pair : kKeypadKeys) {
            if (quint32(pair.key) == key)
                return pair.keysym;
        }
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + (key - Qt::Key_F1);
    for (const KeyPair &pair : kSpecialKeys) {
        if (quint32(pair.key) == key)
            return pair.keysym;
    }
    // Latin-1 keys share their code with X's symbol; Qt names letters by
    // their capital, X puts the small one on the key's first level.
    if (key >= 0x20 && key <= 0xff)
        return QChar(char16_t(key)).toLower().unicode();
    // Equals XCB_NO_SYMBOL, which planGrabs reports as a layout without the key.
    return 0;
}

bool X11KeySymbol::isKeypad(quint32 keysym)
{
    // Both ends belong to the range; XK_F1 directly follows XK_KP_Equal, so a wider bound would
    // take in function keys.
    return keysym >= XK_KP_Space && keysym <= XK_KP_Equal;
}
