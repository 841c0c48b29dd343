#include "app/AppController.h"

#include "app/GlobalShortcut.h"

void AppController::wireQuickSearchShortcut()
{
    connect(&m_hotkeyService, &GlobalHotkeyService::activated, this,
            &AppController::showQuickSearch);
    connect(&m_hotkeyService, &GlobalHotkeyService::registrationChanged, this,
            &AppController::updateQuickSearchShortcutState);
    setQuickSearchShortcut(m_settings.quickSearchShortcut);
}

bool AppController::setQuickSearchShortcut(const QString &portableText)
{
    const GlobalShortcut shortcut = GlobalShortcut::fromPortableText(portableText);
    if (!shortcut.isValid()) {
        // Announced even when unchanged, so an editor can show it again.
        m_quickSearchShortcutError =
            QString::fromLatin1(GlobalHotkeyService::kInvalidShortcutError);
        emit quickSearchShortcutErrorChanged();
        updateBackgroundActivity();
        return false;
    }
    if (m_hotkeyService.registerShortcut(shortcut)) {
        // Written to the settings store with the next settings save.
        m_settings.quickSearchShortcut = shortcut.portableText();
        updateQuickSearchShortcutState();
        return true;
    }
    // A refused change leaves the previous hotkey working; the record follows
    // it (restoring the defaults has already replaced it), so a save never
    // stores a shortcut that does not work in place of one that does.
    if (m_hotkeyService.isActive())
        m_settings.quickSearchShortcut = m_hotkeyService.shortcut();
    updateQuickSearchShortcutState();
    return false;
}

void AppController::resetQuickSearchShortcut()
{
    setQuickSearchShortcut(GlobalShortcut::defaultQuickSearch().portableText());
}

void AppController::updateQuickSearchShortcutState()
{
    const QString error = m_hotkeyService.registrationError();
    const bool errorChanged = error != m_quickSearchShortcutError;
    m_quickSearchShortcutError = error;
    emit quickSearchShortcutChanged();
    if (errorChanged) {
        emit quickSearchShortcutErrorChanged();
        updateBackgroundActivity();
    }
}
