#pragma once

// X11KeySymbol: the X key symbol that types a Qt key, for grabbing a global
// shortcut on X11. Letters map to their lower-case symbol (the one on a key's
// first level); keys Qt flags as keypad keys map to the keypad's symbols.
// Pure functions, any thread.

#include <QtGlobal>

class X11KeySymbol
{
public:
    // 0 (NoSymbol) when X has no symbol for the key.
    static quint32 fromQtKey(quint32 key, quint32 modifiers);
    // The keypad's symbols; a keypad key's second level follows Num Lock,
    // not Shift.
    static bool isKeypad(quint32 keysym);
};
