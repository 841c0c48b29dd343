#include "app/GlobalHotkeyService.h"

#include "app/WindowsGlobalHotkeyBackend.h"

GlobalHotkeyService::GlobalHotkeyService(QObject *parent)
    : QObject(parent)
{
}

GlobalHotkeyService::~GlobalHotkeyService()
{
    unregisterShortcut();
    delete m_backend;
}

bool GlobalHotkeyService::registerShortcut(const GlobalShortcut &shortcut)
{
    if (!shortcut.isValid()) {
        setRegistrationState(InvalidShortcut, QString::fromLatin1(kInvalidShortcutError));
        return false;
    }
    unregisterShortcut();
    m_shortcut = shortcut;
    emit shortcutChanged();
    setRegistrationState(PlatformUnavailable, QString::fromLatin1(kPlatformUnavailableError));
    return false;
}

void GlobalHotkeyService::unregisterShortcut()
{
    setRegistrationState(Unregistered, QString());
}

void GlobalHotkeyService::setRegistrationState(RegistrationState state, const QString &error)
{
    if (state == m_state && error == m_error)
        return;
    m_state = state;
    m_error = error;
    emit registrationChanged();
}
