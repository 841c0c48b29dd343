/*
 * Converts one key combination between Qt's key code with modifier flags and two text forms.
 * Parsing checks only that the text holds one combination, so a caller still has to ask isValid().
 * Both text forms ask it themselves and come back empty for an invalid shortcut.
 */
#include "app/GlobalShortcut.h"

#include <QKeySequence>
#include <QStringList>

GlobalShortcut::GlobalShortcut(QKeyCombination combination)
    : m_key(quint32(combination.key()))
    , m_modifiers(quint32(combination.keyboardModifiers().toInt()))
{
}

GlobalShortcut GlobalShortcut::defaultQuickSearch()
{
    return GlobalShortcut(QKeyCombination(Qt::MetaModifier | Qt::AltModifier, Qt::Key_Space));
}

GlobalShortcut GlobalShortcut::fromPortableText(const QString &text)
{
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    // Empty text counts 0 and "Ctrl+K, Ctrl+C" counts 2: both give the default, invalid shortcut.
    // "A" counts 1 and passes here, but isValid() refuses it for want of a modifier.
    if (sequence.count() != 1)
        return {};
    return GlobalShortcut(sequence[0]);
}

bool GlobalShortcut::isValid() const
{
    // A modifier-only "combination" (Ctrl+Shift) has no key to press.
    switch (m_key) {
    case 0:
    // What a default-constructed shortcut holds.
    case Qt::Key_unknown:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return false;
    default:
        return (m_modifiers & Qt::KeyboardModifierMask) != 0;
    }
}

QString GlobalShortcut::portableText() const
{
    if (!isValid())
        return {};
    const QKeyCombination combination(Qt::KeyboardModifiers::fromInt(int(m_modifiers)),
                                      Qt::Key(m_key));
    return QKeySequence(combination).toString(QKeySequence::PortableText);
}

QString GlobalShortcut::displayText() const
{
    if (!isValid())
        return {};
    QStringList parts;
    if (m_modifiers & Qt::MetaModifier)
        parts << QStringLiteral("Win");
    if (m_modifiers & Qt::ControlModifier)
        parts << QStringLiteral("Ctrl");
    if (m_modifiers & Qt::AltModifier)
        parts << QStringLiteral("Alt");
    if (m_modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("Shift");
    // The key goes in without its modifiers, which are already in `parts`; passing the whole
    // combination would name them twice.
    parts << QKeySequence(int(m_key)).toString(QKeySequence::NativeText);
    return parts.join(QStringLiteral(" + "));
}
