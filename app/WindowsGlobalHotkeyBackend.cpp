/*
 * A backend that does nothing: registering reports failure with an empty error.
 */
#include "app/WindowsGlobalHotkeyBackend.h"

WindowsGlobalHotkeyBackend::WindowsGlobalHotkeyBackend(QObject *parent)
    : QObject(parent)
{
}

WindowsGlobalHotkeyBackend::Result
WindowsGlobalHotkeyBackend::registerShortcut(const GlobalShortcut &)
{
    return {};
}

void WindowsGlobalHotkeyBackend::unregisterShortcut()
{
}

bool WindowsGlobalHotkeyBackend::nativeEventFilter(const QByteArray &, void *, qintptr *)
{
    // False leaves the native event to its normal handling.
    return false;
}
