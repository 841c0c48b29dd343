#pragma once

// GlobalShortcut: one key combination for a system-wide hotkey, held as a Qt
// key code and the keyboard-modifier flags. It has a portable text form
// ("Meta+Alt+Space", the form stored in the settings) and a display form
// ("Win + Alt + Space"). Meta is the Super key on Linux; the display keeps
// "Win", the name users know from their keyboards.

#include <QKeyCombination>
#include <QString>
#include <QtGlobal>

class GlobalShortcut
{
public:
    GlobalShortcut() = default;
    explicit GlobalShortcut(QKeyCombination combination);

    static GlobalShortcut defaultQuickSearch();
    // Exactly one combination in Qt's portable key-sequence format, else an
    // invalid shortcut.
    static GlobalShortcut fromPortableText(const QString &text);

    quint32 key() const { return m_key; }
    quint32 modifiers() const { return m_modifiers; }
    // A recognised key with at least one modifier (Shift alone suffices).
    bool isValid() const;
    // Empty for an invalid shortcut.
    QString portableText() const;
    QString displayText() const;

    bool operator==(const GlobalShortcut &other) const = default;

private:
    quint32 m_key = Qt::Key_unknown;
    quint32 m_modifiers = 0;
};
