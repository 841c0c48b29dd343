#include "app/GlobalHotkeyService.h"

#include "app/X11GlobalHotkeyBackend.h"

GlobalHotkeyService::GlobalHotkeyService(QObject *parent)
    : QObject(parent)
    , m_backend(X11GlobalHotkeyBackend::createForApplication())
{
    if (!m_backend)
        return;
    connect(m_backend, &GlobalHotkeyBackend::activated, this, &GlobalHotkeyService::activated);
    // A keyboard change can take the registered shortcut off its keys long
    // after it was registered: the state says so instead of "Registered".
    connect(m_backend, &GlobalHotkeyBackend::followFailed, this,
            [this](RegistrationState state, const QString &error) {
                m_active = false;
                setRegistrationState(state, error);
            });
    connect(m_backend, &GlobalHotkeyBackend::followRestored, this, [this] {
        m_active = true;
        setRegistrationState(Registered, QString());
    });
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
    const bool previousWorked = m_active;
    const GlobalShortcut previous = m_shortcut;
    unregisterShortcut();
    if (!m_backend) {
        m_shortcut = shortcut;
        emit shortcutChanged();
        setRegistrationState(PlatformUnavailable,
                             QString::fromLatin1(kPlatformUnavailableError));
        return false;
    }

    const GlobalHotkeyBackend::Result result = m_backend->registerShortcut(shortcut);
    if (result.success) {
        m_active = true;
        m_shortcut = shortcut;
        emit shortcutChanged();
        setRegistrationState(Registered, QString());
        return true;
    }
    // A refused change must not take away the hotkey that worked: take the
    // previous one back and keep it current. Without one, the refused
    // shortcut is kept so the user sees what failed.
    if (previousWorked && m_backend->registerShortcut(previous).success) {
        m_active = true;
    } else {
        m_shortcut = shortcut;
        emit shortcutChanged();
    }
    setRegistrationState(result.state, result.error);
    return false;
}

void GlobalHotkeyService::unregisterShortcut()
{
    if (m_backend)
        m_backend->unregisterShortcut();
    m_active = false;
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
