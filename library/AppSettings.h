#pragma once

#include "library/Settings.h"

#include <QString>

// Reads and writes the Settings record in the platform settings store (the
// application's organisation and name), and normalises the Quick Search
// shortcut. Stateless: every call opens and releases its own store object.
class AppSettings
{
public:
    AppSettings() = delete;

    static Settings load();
    static void save(const Settings &settings);

    static QString defaultQuickSearchShortcut();
    static QString normalizedQuickSearchShortcut(const QString &text);
    static bool isValidQuickSearchShortcut(const QString &text);
    static QString quickSearchShortcutDisplayName(const QString &text);
};
