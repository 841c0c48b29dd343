#pragma once

#include "library/Settings.h"

#include <QString>

class QSettings;

// Reads and writes the Settings record in the platform settings store (the
// application's organisation and name), and normalises the Quick Search
// shortcut. Stateless: every call opens and releases its own store object.
class AppSettings
{
public:
    AppSettings() = delete;

    static Settings load();
    // False (with `error`) when the store could not be written whole (a
    // full or read-only disk): the caller tells the user.
    static bool save(const Settings &settings, QString *error = nullptr);

    // Writes a store's changes to its file and checks that they reached it
    // whole; false (with the text for the user in `error`) otherwise.
    static bool written(QSettings &store, QString *error = nullptr);

    static QString defaultQuickSearchShortcut();
    static QString normalizedQuickSearchShortcut(const QString &text);
    static bool isValidQuickSearchShortcut(const QString &text);
    static QString quickSearchShortcutDisplayName(const QString &text);
};
